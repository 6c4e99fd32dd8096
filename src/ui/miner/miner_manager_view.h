#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class BusyButton;
class CycleCheckBox;
class MinerListModel;
class MinerListView;
class MinerManager;
class QLabel;
class QPushButton;
class QStackedLayout;
class Settings;

// The fleet screen, the home page: the miners of the application's one manager, the scan of the
// configured range, the selection and the bulk update of the selected miners. It keeps no fleet data
// of its own, so a screen built afresh shows the fleet, the selection and the numbers as they are.
class MinerKorvelOSView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerKorvelOSView)

public:
    static inline const QString LoadingText = QStringLiteral("Loading...");
    static inline const QString PasswordFailureTitle = QStringLiteral("The miner password could not be read");

    explicit MinerKorvelOSView(QWidget *parent = nullptr);
    ~MinerKorvelOSView() override;

    bool isLoaded() const { return m_settings != nullptr; }
    bool isScanning() const { return m_scanning; }
    // The bulk update is the manager's: it outlives any one page.
    bool isUpdating() const;
    void setScanning(bool scanning);

protected:
    void changeEvent(QEvent *event) override;

private:
    static QCoro::Task<> loadSettings(QPointer<MinerKorvelOSView> self);
    static QCoro::Task<> scan(QPointer<MinerKorvelOSView> self, QPointer<MinerManager> manager,
                              std::shared_ptr<Settings> settings);
    static QCoro::Task<> updateSelected(QPointer<MinerKorvelOSView> self, QPointer<MinerManager> manager,
                                        std::shared_ptr<Settings> settings);
    void showPasswordFailure(const QString &reason);

    QWidget *buildLoading();
    void showFleet();
    QWidget *buildToolRow();
    void redraw();
    void retranslate();
    void onScanPressed();
    void onUpdatePressed();
    void onSelectAllClicked();
    void onRowToggled(int row);
    void onTitleClicked(int row);

    MinerManager &m_manager;
    std::shared_ptr<Settings> m_settings;
    bool m_scanning = false;
    QStackedLayout *m_stack;
    MinerListModel *m_model = nullptr;
    MinerListView *m_list = nullptr;
    BusyButton *m_scanButton = nullptr;
    QPushButton *m_updateButton = nullptr;
    QLabel *m_counter = nullptr;
    CycleCheckBox *m_selectAll = nullptr;
};
