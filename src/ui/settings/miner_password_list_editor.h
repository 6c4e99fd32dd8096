#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class Settings;

// The list of named miner passwords on the settings page: add, change, rename, remove and move up or
// down. Every change is stored at once (a value goes to the credential storage and is not kept here);
// values are typed into hidden fields and never shown. The default password, edited by the page's
// password field, stays first.
class MinerPasswordListEditor final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerPasswordListEditor)

public:
    MinerPasswordListEditor(std::shared_ptr<Settings> settings, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    void retranslate();

signals:
    // A change could not be stored; the message says why.
    void failed(const QString &message);
    // A change ended (stored or not) and the list shows the stored names again.
    void changed();

private:
    // Starts the change on the settings, which outlive it: the task that awaits it holds them.
    using Change = std::function<QCoro::Task<>(Settings &)>;
    static QCoro::Task<> apply(QPointer<MinerPasswordListEditor> self, std::shared_ptr<Settings> settings,
                               Change change, QString selectName);

    QString selectedName() const;
    void reload(const QString &selectName);
    void updateButtons();
    void run(Change change, const QString &selectName);
    void askAdd();
    void askChange();
    void askRename();
    void askRemove();
    void move(int offset);
    QPushButton *addButton(const QString &objectName);

    std::shared_ptr<Settings> m_settings;
    bool m_busy = false;
    QLabel *m_title;
    QListWidget *m_list;
    QPushButton *m_add;
    QPushButton *m_change;
    QPushButton *m_rename;
    QPushButton *m_remove;
    QPushButton *m_up;
    QPushButton *m_down;
};
