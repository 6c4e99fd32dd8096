#pragma once

#include <QString>

// The program's two output streams and what it needs to know about the terminal behind them.
// Results go to Out, messages and errors to Err; every write is flushed at once.
class Console final {
public:
    enum class Stream { Out, Err };

    Console() = delete;

    static void write(Stream stream, const QString &text);
    static void out(const QString &text) { write(Stream::Out, text); }
    static void err(const QString &text) { write(Stream::Err, text); }
    // "tavro-cli: " + message, on its own line on stderr.
    static void error(const QString &message);

    static bool isTerminal(Stream stream);
    static bool isInputTerminal();
    // A terminal that obeys cursor moves, so that a live view can redraw itself in place.
    static bool canRedraw(Stream stream);
    // Columns of the terminal behind stream; 80 when it does not say.
    static int width(Stream stream);
    // Colours only on a terminal, and neither with --no-color nor with a non-empty NO_COLOR.
    static bool colorAllowed(Stream stream, bool noColorOption);

    // Replaces control characters (terminal escapes among them) by U+FFFD and drops bidirectional
    // embeddings, overrides and isolates: texts from the network are shown, never obeyed by the
    // terminal, and cannot reorder what is printed after them.
    static QString printable(const QString &text);
};
