#include "cli/console_input.h"

#include <QCoroSignal>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The terminal settings to restore while echo is off; only touched on this thread.
std::optional<termios> savedTerminal;
} // namespace

void ConsoleInput::hideEcho() {
    termios settings = {};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0)
        return;
    savedTerminal = settings;
    settings.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void ConsoleInput::restoreTerminal() {
    if (savedTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &*savedTerminal);
        savedTerminal.reset();
    }
}

QCoro::Task<bool> ConsoleInput::readMore() {
    if (m_atEnd || ::fcntl(STDIN_FILENO, F_GETFD) == -1) {
        m_atEnd = true;
        co_return false;
    }
    // Wait until a read cannot block; a file or a closed pipe is readable at once.
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, &ConsoleInput::readable);
    co_await qCoro(this, &ConsoleInput::readable);
    notifier.setEnabled(false);
    char chunk[4096];
    ssize_t count = 0;
    do {
        count = ::read(STDIN_FILENO, chunk, sizeof chunk);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        m_atEnd = true;
        co_return false;
    }
    m_buffer.append(chunk, count);
    co_return true;
}
