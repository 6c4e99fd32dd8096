#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class HistoryFilter;
class HistoryModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;
class UpdateHistory;

// The update history page: every recorded update attempt, newest first, narrowed by miner, rollout
// and outcome. It reads the history when it is shown and again, at most a few times a second, while
// attempts of this process are being recorded, and says how many attempts could not be recorded.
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

    QPointer<UpdateHistory> m_history;
    HistoryModel *m_model;
    HistoryFilter *m_filter;
    QLineEdit *m_miner = nullptr;
    QLineEdit *m_rollout = nullptr;
    QComboBox *m_outcome = nullptr;
    QToolButton *m_reload = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_problem = nullptr;
    QLabel *m_notRecorded = nullptr;
    QTableView *m_table;
    QTimer m_reloadTimer;
};
