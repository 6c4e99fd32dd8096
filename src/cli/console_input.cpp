/*
 * Assembles lines of standard input from raw bytes and builds yes/no questions on top of them.
 * readLine() looks for a complete line in m_buffer through takeLine() and, while there is none,
 * awaits readMore(), which appends to the same buffer or reports the end of input. One read may
 * thus serve several calls.
 */
#include "cli/console_input.h"

#include "cli/console.h"

#include "core/async/failure.h"

ConsoleInput::ConsoleInput(QObject *parent) : QObject(parent) {}

ConsoleInput::~ConsoleInput() {
    restoreTerminal();
}

QCoro::Task<std::optional<QString>> ConsoleInput::readLine(bool hideInput, QString prompt) {
    const bool hidden = hideInput && Console::isInputTerminal();
    if (hidden)
        hideEcho();
    // The Windows readMore() echoes keys itself and checks this flag, so it is set before the
    // first wait.
    m_echoHidden = hidden;
    if (!prompt.isEmpty() && Console::isInputTerminal())
        Console::err(prompt);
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
        // Input that stops without a line end still yields its last piece; the call after that
        // returns none.
        if (!line && !m_buffer.isEmpty()) {
            line = QString::fromUtf8(m_buffer);
            m_buffer.clear();
            m_searched = 0;
        }
    } catch (...) {
        // An overlong line throws out of takeLine(), and the terminal needs its echo back before
        // the error leaves.
        if (hidden) {
            m_echoHidden = false;
            restoreTerminal();
        }
        throw;
    }
    if (hidden) {
        m_echoHidden = false;
        restoreTerminal();
        // The Enter that ended the line was not echoed either.
        Console::err(QStringLiteral("\n"));
    }
    co_return line;
}

QCoro::Task<bool> ConsoleInput::askYesNo(QString question) {
    Console::err(question);
    const std::optional<QString> answer = co_await readLine(false);
    // End of input counts as an empty answer, and so as no.
    const QString text = answer.value_or(QString()).trimmed().toLower();
    co_return text == QLatin1String("y") || text == QLatin1String("yes");
}

std::optional<QString> ConsoleInput::takeLine() {
    // Only what arrived since the last look is searched, so a long line costs linear time.
    const qsizetype end = m_buffer.indexOf('\n', m_searched);
    if (end < 0) {
        m_searched = m_buffer.size();
        // Checked without waiting for a line end, since input that has none would otherwise grow
        // the buffer without limit.
        if (m_buffer.size() > MaxLineBytes)
            throw Failure::withMessage(
                QStringLiteral("a line of standard input is longer than %1 bytes").arg(MaxLineBytes),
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
