#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class FleetOperations;
class QWidget;
class UpdateHistory;

// Closing the window while miners are being updated would cut their transfers with nothing said and
// nothing recorded. The guard asks first; when the operator goes on, it stops the fleet's operation,
// lets the miners' outcomes reach the history, and only then lets the window close. A staged rollout
// that waits (halted, or for its start, a pause or its window) has nothing to cut: the guard asks too,
// and says that closing leaves it as it stands, to be resumed after the next start.
class CloseGuard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CloseGuard)

public:
    // How long the guard waits for the cut updates to end and for the history to write them.
    static constexpr std::chrono::milliseconds EndWait{10000};

    CloseGuard(QWidget &window, FleetOperations &operations, UpdateHistory &history, QObject *parent = nullptr);

    // Whether a close now would cut something.
    bool wouldCut() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ask();
    // A rollout waits between waves: closing leaves it to be resumed.
    bool isWaiting() const;
    static QCoro::Task<> stopThenClose(QPointer<CloseGuard> self);
    static QCoro::Task<> leaveThenClose(QPointer<CloseGuard> self);

    QWidget &m_window;
    FleetOperations &m_operations;
    UpdateHistory &m_history;
    bool m_asking = false;
    bool m_leaving = false;
    bool m_closeNow = false;
};
