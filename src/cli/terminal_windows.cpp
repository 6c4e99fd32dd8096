#include "cli/terminal.h"

#include <windows.h>

namespace {
HANDLE handleOf(Terminal::Stream stream) {
    switch (stream) {
    case Terminal::Stream::In:
        return ::GetStdHandle(STD_INPUT_HANDLE);
    case Terminal::Stream::Out:
        return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case Terminal::Stream::Err:
        break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}
} // namespace

// Setting the console's code page to UTF-8 instead would outlast the program and change how other
// programs' output shows in the same console.
bool Terminal::writeToConsole(Stream stream, const QString &text) {
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (stream == Stream::In || !::GetConsoleMode(handle, &mode))
        return false;
    const auto *characters = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleW(handle, characters, static_cast<DWORD>(left), &written, nullptr) || written == 0)
            break;
        characters += written;
        left -= written;
    }
    return true;
}

bool Terminal::isTerminal(Stream stream) {
    // _isatty() also says yes for the NUL device; only a console has a console mode.
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

int Terminal::columns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool Terminal::supportsEscapes(Stream stream) {
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Consoles before Windows 10 refuse the mode: no colours then, rather than raw escapes on screen.
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
