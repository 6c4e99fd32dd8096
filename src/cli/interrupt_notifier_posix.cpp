#include "cli/interrupt_notifier.h"

#include "cli/exit_code.h"
#include "core/async/failure.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};

void onInterrupt(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
    errno = savedErrno;
}

// Once nobody watches any more the program is ending: a Ctrl-C then ends it at once, with the same
// exit code as every other interrupted run (not a death by the signal, which a script sees as a
// crash).
void endAtOnce(int) {
    std::_Exit(ExitCode::Interrupted);
}

void setHandler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A service stop and a closed terminal ask the same as Ctrl-C: end soon, but never cut an
    // upload without need.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0)
        throw Failure::withMessage(QStringLiteral("Cannot set up the handling of Ctrl-C"));
    // Neither end may block: the handler must return at once, and draining stops when empty.
    for (const int socket : signalSockets)
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    auto notifier = std::make_unique<QSocketNotifier>(signalSockets[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t count = 0;
        while ((count = ::read(signalSockets[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                emit interrupted();
        }
    });
    m_watcher = std::move(notifier);
    setHandler(&onInterrupt);
}

InterruptNotifier::~InterruptNotifier() {
    setHandler(&endAtOnce);
    m_watcher.reset();
    for (int &socket : signalSockets) {
        ::close(socket);
        socket = -1;
    }
}
