/*
 * Answers questions about the standard streams through isatty and ioctl on their file descriptors,
 * holding no state.
 */
#include "cli/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int descriptorOf(Terminal::Stream stream) {
    switch (stream) {
    case Terminal::Stream::In:
        return STDIN_FILENO;
    case Terminal::Stream::Out:
        return STDOUT_FILENO;
    case Terminal::Stream::Err:
        break;
    }
    return STDERR_FILENO;
}
} // namespace

// The caller writes the UTF-8 bytes itself.
bool Terminal::writeToConsole(Stream, const QString &) {
    return false;
}

bool Terminal::isTerminal(Stream stream) {
    return ::isatty(descriptorOf(stream)) == 1;
}

int Terminal::columns(Stream stream) {
    winsize size = {};
    // The call fails for a file or a pipe, which gives 0.
    if (::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) == 0)
        return size.ws_col;
    return 0;
}

bool Terminal::supportsEscapes(Stream stream) {
    return isTerminal(stream);
}
