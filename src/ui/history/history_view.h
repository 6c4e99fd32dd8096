#pragma once

#include "core/fleet/staged_rollout.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class HistoryFilter;
class HistoryModel;
class MinerManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RollbackPlan;
class Settings;
class QTableView;
class QToolButton;
class UpdateHistory;

// The update history page: every recorded update attempt, newest first, narrowed by miner, rollout
// and outcome. It reads the history when it is shown and again, at most a few times a second, while
// attempts of this process are being recorded, and says how many attempts could not be recorded.
// The rollout of the chosen row can be rolled back from here on the application's fleet.
class HistoryView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryView)

public:
    static constexpr int ReloadDelayMs = 200;

    // The application's history, from the objects the root provides.
    explicit HistoryView(QWidget *parent = nullptr);
    HistoryView(UpdateHistory &history, QWidget *parent);

    HistoryModel *model() const { return m_model; }
    HistoryFilter *filter() const { return m_filter; }
    // Reads the history again now.
    void reload();
    // The fleet whose miners a roll-back updates; the application's when built from its objects.
    void setFleet(MinerManager *fleet);
    // The rollout of the current row; empty when it has none.
    QString currentRollout() const;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildToolBar();
    void retranslate();
    void showCount();
    void showProblem(const QString &problem);
    void showNotRecorded();
    void scheduleReload();
    void showRollbackAction();
    void onRollbackPressed();
    static QCoro::Task<> planRollback(QPointer<HistoryView> self, QString rolloutId);
    void confirmRollback(const RollbackPlan &plan, const std::shared_ptr<Settings> &settings);
    static QCoro::Task<> startRollback(QPointer<HistoryView> self, QPointer<MinerManager> fleet, UpdatePlan plan,
                                       std::shared_ptr<Settings> settings);
    void showRollbackRefusal(const QString &text);

    QPointer<UpdateHistory> m_history;
    HistoryModel *m_model;
    HistoryFilter *m_filter;
    QLineEdit *m_miner = nullptr;
    QLineEdit *m_rollout = nullptr;
    QComboBox *m_outcome = nullptr;
    QToolButton *m_reload = nullptr;
    QPushButton *m_rollback = nullptr;
    QPointer<MinerManager> m_fleet;
    QLabel *m_count = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_notRecorded = nullptr;
    QTableView *m_table;
    QTimer m_reloadTimer;
};
