/*
 * Sends text to standard output or standard error and reports what those streams can do, turning
 * one stream choice into both a C FILE and its Terminal counterpart. Text is offered to the
 * console first and goes out as UTF-8 bytes only if that is declined. Neither write() nor error()
 * calls printable(), so callers apply it beforehand.
 */
#include "cli/console.h"

#include "cli/terminal.h"
#include "core/miner/fleet_csv.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace {
FILE *fileOf(Console::Stream stream) {
    return stream == Console::Stream::Out ? stdout : stderr;
}
Terminal::Stream terminalOf(Console::Stream stream) {
    return stream == Console::Stream::Out ? Terminal::Stream::Out : Terminal::Stream::Err;
}
} // namespace

void Console::write(Stream stream, const QString &text) {
    if (Terminal::writeToConsole(terminalOf(stream), text))
        return;
    const QByteArray bytes = text.toUtf8();
    FILE *file = fileOf(stream);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    // Flushing on each write keeps text sent to the two streams in the order it was written.
    std::fflush(file);
}

void Console::error(const QString &message) {
    err(QStringLiteral("tavro-cli: ") + message + QLatin1Char('\n'));
}

bool Console::isTerminal(Stream stream) {
    return Terminal::isTerminal(terminalOf(stream));
}

bool Console::isInputTerminal() {
    return Terminal::isTerminal(Terminal::Stream::In);
}

bool Console::canRedraw(Stream stream) {
    return Terminal::supportsEscapes(terminalOf(stream));
}

int Console::width(Stream stream) {
    const int columns = Terminal::columns(terminalOf(stream));
    return columns > 0 ? columns : 80;
}

// NO_COLOR set to an empty string counts as unset; a value of "0" still turns colour off.
bool Console::colorAllowed(Stream stream, bool noColorOption) {
    return !noColorOption && qEnvironmentVariableIsEmpty("NO_COLOR") && Terminal::supportsEscapes(terminalOf(stream));
}

// Tab and newline count as controls too: "a\tb" becomes a, U+FFFD, b.
QString Console::printable(const QString &text) {
    const auto control = [](QChar c) {
        const char16_t code = c.unicode();
        return code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0);
    };
    // Most texts are printable as they are: shared, not copied.
    if (std::none_of(text.cbegin(), text.cend(),
                     [&control](QChar c) { return control(c) || FleetCsv::isBidiControl(c); }))
        return text;
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // Bidi controls vanish without a mark, so the result can be shorter than the input but
        // never longer.
        if (!FleetCsv::isBidiControl(c))
            result += control(c) ? QChar(0xFFFD) : c;
    }
    return result;
}
