#pragma once

#include <QString>

// What the command line asks of the terminal behind its standard streams. One implementation per
// operating system: terminal_posix.cpp (isatty, ioctl) and terminal_windows.cpp (the console API).
class Terminal final {
public:
    enum class Stream { In, Out, Err };

    Terminal() = delete;

    // Writes text straight to the console behind stream and returns true, where the system needs
    // that to show every character (a Windows console takes UTF-16, whatever its code page); returns
    // false for the caller to write the UTF-8 bytes itself.
    static bool writeToConsole(Stream stream, const QString &text);
    static bool isTerminal(Stream stream);
    // Columns of the terminal behind stream; 0 when it does not say.
    static int columns(Stream stream);
    // Whether escape sequences (colours, cursor moves) written to stream take effect instead of
    // showing as text. A Windows console is switched to virtual-terminal processing for it.
    static bool supportsEscapes(Stream stream);
};
