#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

class FleetOperations;
class QWidget;
class UpdateHistory;

// Closing the window while miners are being updated would cut their transfers with nothing said and
// nothing recorded, and a staged rollout that waits (halted, or for its start, pause or window) would
// be gone. The guard asks first; when the operator goes on, it stops the fleet's operation, lets the
// miners' outcomes reach the history, and only then lets the window close.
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
    static QCoro::Task<> stopThenClose(QPointer<CloseGuard> self);

    QWidget &m_window;
    FleetOperations &m_operations;
    UpdateHistory &m_history;
    bool m_asking = false;
    bool m_leaving = false;
    bool m_closeNow = false;
};
