#pragma once

#include "core/miner/miner_scan_range_by_intervals.h"
#include "core/settings/settings_validator.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class MinerPasswordListEditor;
class OutlinedField;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedLayout;
class Settings;

// The network settings page: the settings in one form, checked when the save button is pressed
// and then written together. Built afresh each time it is shown, so it starts from the stored values.
class SettingsView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsView)

public:
    static inline const QString LoadedMessage = QStringLiteral("Settings loaded.");
    static inline const QString SavedMessage = QStringLiteral("Settings saved.");
    // Followed by the reason the credential storage gave.
    static inline const QString PasswordUnreadablePrefix = QStringLiteral("The miner password cannot be read: ");

    explicit SettingsView(QWidget *parent = nullptr);
    ~SettingsView() override;

    bool isLoaded() const { return m_settings != nullptr; }
    bool isSaving() const { return m_saving; }

protected:
    void changeEvent(QEvent *event) override;

private:
    static QCoro::Task<> loadSettings(QPointer<SettingsView> self);
    static QCoro::Task<> save(QPointer<SettingsView> self, std::shared_ptr<Settings> settings, SettingsValues values);

    void showForm(const QString &password);
    OutlinedField *buildIpRangeField(const QString &fieldName, const QString &address);
    OutlinedField *buildPasswordField(const QString &password);
    OutlinedField *buildSoftwareChannelField(const QString &channel);
    OutlinedField *buildSelfRefreshIntervalField(qint64 seconds);
    OutlinedField *buildMaxParallelUpdatesField(int limit);
    OutlinedField *buildTextField(const QString &fieldName, const QString &iconName, const QString &text);
    QPushButton *buildSaveButton();
    QLabel *buildPasswordNotice();
    void restylePasswordNotice();
    void retranslate();
    void onSavePressed();
    void setSaving(bool saving);
    QString chosenChannel() const;
    void showSettingsSavedDialog();
    void showSaveFailedDialog(const QString &message);
    void confirmLargeRange(SettingsValues values, quint64 addresses, const QHostAddress &lowest,
                           const QHostAddress &highest);
    // The addresses the form's ranges hold together, from the entries that are ranges; none when
    // the first range is not there yet.
    std::optional<MinerScanRangeByIntervals> formRange(const QString &first, const QString &last,
                                                       const QStringList &more) const;
    void updateRangeTotal();

    std::shared_ptr<Settings> m_settings;
    bool m_saving = false;
    QString m_storedChannel;
    // Why the stored miner password could not be read; none when it was.
    std::optional<QString> m_passwordUnreadable;
    QLabel *m_passwordNotice = nullptr;
    QStackedLayout *m_stack;
    QHash<QString, OutlinedField *> m_fields;
    QHash<QString, QLineEdit *> m_editors;
    QRadioButton *m_latest = nullptr;
    QRadioButton *m_stable = nullptr;
    QPushButton *m_saveButton = nullptr;
    MinerPasswordListEditor *m_passwords = nullptr;
    QLabel *m_rangeTotal = nullptr;
};
