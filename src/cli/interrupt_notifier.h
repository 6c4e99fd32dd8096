#pragma once

#include <QObject>

#include <memory>

// Brings Ctrl-C into the event loop: `interrupted` is emitted on the event-loop thread, once per
// Ctrl-C (and on POSIX systems per SIGTERM or SIGHUP). There a signal handler only writes a byte to a socket pair that
// a notifier watches (interrupt_notifier_posix.cpp); on Windows the console's control handler, which the system calls
// on a thread of its own, only posts the signal to this object (interrupt_notifier_windows.cpp). One instance at a
// time; once it is destroyed, a Ctrl-C ends the program at once (on POSIX systems with the interrupted
// exit code).
class InterruptNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InterruptNotifier)

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

signals:
    void interrupted();

private:
    // What watches for the platform's notice, where it needs one.
    std::unique_ptr<QObject> m_watcher;
};
