#include "cli/console_input.h"

#include "cli/console.h"
#include "core/async/delay.h"

#include <QCoroSignal>
#include <QWinEventNotifier>

#include <windows.h>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

// How often a pipe is asked whether bytes arrived: an anonymous pipe has no handle to wait on.
constexpr auto PipePollInterval = 20ms;

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The console's input records that are there now, without blocking.
std::vector<INPUT_RECORD> pendingRecords(HANDLE console) {
    DWORD count = 0;
    if (!::GetNumberOfConsoleInputEvents(console, &count) || count == 0)
        return {};
    std::vector<INPUT_RECORD> records(count);
    DWORD read = 0;
    if (!::ReadConsoleInputW(console, records.data(), count, &read))
        return {};
    records.resize(read);
    return records;
}

} // namespace

void ConsoleInput::hideEcho() {
    // Nothing to switch: readMore() reads the console's raw key events and echoes them itself.
}

void ConsoleInput::restoreTerminal() {}

// A console is read key by key from its input records, which its handle signals, so the event loop
// (and with it Ctrl-C) stays live while a line is typed; a line-mode read would block until Enter.
// A pipe is polled while it can be, a file read at once.
QCoro::Task<bool> ConsoleInput::readMore() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (m_atEnd || !usable(input)) {
        m_atEnd = true;
        co_return false;
    }

    DWORD mode = 0;
    if (::GetConsoleMode(input, &mode)) {
        QString line;
        QWinEventNotifier notifier(input);
        for (;;) {
            co_await qCoro(&notifier, &QWinEventNotifier::activated);
            for (const INPUT_RECORD &record : pendingRecords(input)) {
                if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
                    continue;
                const QChar c(record.Event.KeyEvent.uChar.UnicodeChar);
                for (WORD i = 0; i < record.Event.KeyEvent.wRepeatCount; ++i) {
                    if (c == QLatin1Char('\r')) {
                        if (!m_echoHidden)
                            Console::err(QStringLiteral("\n"));
                        m_buffer.append(line.toUtf8()).append('\n');
                        co_return true;
                    }
                    // Ctrl-Z on an empty line is the end of input, as for any console program.
                    if (c == QChar(0x1A) && line.isEmpty()) {
                        m_atEnd = true;
                        co_return false;
                    }
                    if (c == QLatin1Char('\b')) {
                        if (line.isEmpty())
                            continue;
                        line.chop(line.size() > 1 && line.back().isLowSurrogate() ? 2 : 1);
                        if (!m_echoHidden)
                            Console::err(QStringLiteral("\b \b"));
                    } else if (c.unicode() >= 0x20 || c == QLatin1Char('\t')) {
                        line.append(c);
                        if (!m_echoHidden && !c.isHighSurrogate())
                            Console::err(c.isLowSurrogate() ? line.right(2) : QString(c));
                    }
                }
            }
        }
    }

    if (::GetFileType(input) == FILE_TYPE_PIPE) {
        for (;;) {
            DWORD available = 0;
            // A look that fails leaves the verdict to the read below: the writer has closed the pipe
            // (the read says so), or the pipe cannot be looked into (Wine's handle for a pipe from the
            // host system), and then the read waits for its bytes like any plain program's.
            if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                break;
            co_await delay(PipePollInterval);
        }
    }
    char chunk[4096];
    DWORD count = 0;
    if (!::ReadFile(input, chunk, sizeof chunk, &count, nullptr) || count == 0) {
        m_atEnd = true;
        co_return false;
    }
    m_buffer.append(chunk, static_cast<qsizetype>(count));
    co_return true;
}
