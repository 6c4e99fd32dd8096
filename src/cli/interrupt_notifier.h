#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Brings SIGINT into the event loop: the signal handler only writes a byte to a socket pair, and
// `interrupted` is emitted on the event-loop thread, once per Ctrl-C. One instance at a time;
// destroying it restores the default action.
class InterruptNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InterruptNotifier)

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

signals:
    void interrupted();

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
