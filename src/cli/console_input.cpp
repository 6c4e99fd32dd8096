#include "console_input.h"

#include "console.h"

#include "async/failure.h"

#include <QCoroSignal>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal settings to restore while echo is off; only touched on this thread.
std::optional<termios> savedTerminal;

void hideEcho() {
    termios settings = {};
    if (::tcgetattr(STDIN_FILENO, &settings) != 0)
        return;
    savedTerminal = settings;
    settings.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

} // namespace

ConsoleInput::ConsoleInput(QObject *parent) : QObject(parent) {}

ConsoleInput::~ConsoleInput() {
    restoreTerminal();
}

void ConsoleInput::restoreTerminal() {
    if (savedTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &*savedTerminal);
        savedTerminal.reset();
    }
}

QCoro::Task<std::optional<QString>> ConsoleInput::readLine(bool hideInput) {
    const bool hidden = hideInput && Console::isInputTerminal();
    if (hidden)
        hideEcho();
    std::optional<QString> line;
    try {
        line = takeLine();
        // No co_await in the right operand of && here: GCC 12 then runs the awaited call one time too many.
        while (!line) {
            const bool more = co_await readMore();
            if (!more)
                break;
            line = takeLine();
        }
        if (!line && !m_buffer.isEmpty()) {
            line = QString::fromUtf8(m_buffer);
            m_buffer.clear();
            m_searched = 0;
        }
    } catch (...) {
        if (hidden)
            restoreTerminal();
        throw;
    }
    if (hidden) {
        restoreTerminal();
        // The Enter that ended the line was not echoed either.
        Console::err(QStringLiteral("\n"));
    }
    co_return line;
}

std::optional<QString> ConsoleInput::takeLine() {
    // Only what arrived since the last look is searched, so a long line costs linear time.
    const qsizetype end = m_buffer.indexOf('\n', m_searched);
    if (end < 0) {
        m_searched = m_buffer.size();
        if (m_buffer.size() > MaxLineBytes)
            throw Failure::withMessage(QStringLiteral("a line of standard input is longer than %1 bytes")
                                           .arg(MaxLineBytes),
                                       Failure::Kind::InvalidData);
        return std::nullopt;
    }
    m_searched = 0;
    if (end > MaxLineBytes)
        throw Failure::withMessage(QStringLiteral("a line of standard input is longer than %1 bytes").arg(MaxLineBytes),
                                   Failure::Kind::InvalidData);
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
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
