#pragma once

// What the command line asks of the terminal behind its standard streams. One implementation per
// operating system: terminal_posix.cpp (isatty, ioctl) and terminal_windows.cpp (the console API).
class Terminal final {
public:
    enum class Stream { In, Out, Err };

    Terminal() = delete;

    // Called once at start, before any output: a Windows console shows the UTF-8 we write as text.
    static void prepare();
    static bool isTerminal(Stream stream);
    // Columns of the terminal behind stream; 0 when it does not say.
    static int columns(Stream stream);
    // Whether escape sequences (colours, cursor moves) written to stream take effect instead of
    // showing as text. A Windows console is switched to virtual-terminal processing for it.
    static bool supportsEscapes(Stream stream);
};
