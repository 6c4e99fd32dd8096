#include "terminal.h"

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

void Terminal::prepare() {
    // The console would otherwise read our UTF-8 bytes in the system's legacy code page.
    ::SetConsoleOutputCP(CP_UTF8);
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
