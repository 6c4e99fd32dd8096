/*
 * Re-indents JSON by walking over its characters instead of printing the parsed document, which
 * would lose member order and number spelling. The text is parsed first, and the walk relies on
 * that check: brackets match and strings are closed, so it does no error handling of its own. For
 * example, {"a":[1,2]} puts "a": [ at four spaces, 1 and 2 at eight, and the closing ] back at
 * four.
 */
#include "ui/debug/json_layout.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {
constexpr int IndentWidth = 4;

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The next character after position that is not a blank, or a null character at the end.
QChar nextToken(const QString &text, qsizetype position) {
    for (qsizetype i = position + 1; i < text.size(); ++i) {
        if (!isBlank(text.at(i)))
            return text.at(i);
    }
    return {};
}
} // namespace

std::optional<QString> JsonLayout::indented(const QString &text) {
    // The parser only decides whether the text is JSON; what is shown is the text itself.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;

    QString out;
    // The doubled size is a guess that saves reallocations; the string still grows when needed.
    out.reserve(text.size() * 2);
    int depth = 0;
    const auto newLine = [&out, &depth] {
        out += QLatin1Char('\n');
        out += QString(qsizetype{depth} * IndentWidth, QLatin1Char(' '));
    };
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside a string everything is copied, blanks and brackets included. The escaped flag
        // covers one character: in \" the quote does not end the string, while in \\" the second
        // backslash uses up the flag and the quote does.
        if (inString) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (isBlank(c))
            continue;
        switch (c.unicode()) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[': {
            out += c;
            const QChar closing = c == QLatin1Char('{') ? QLatin1Char('}') : QLatin1Char(']');
            // The lookahead has already found the closing bracket, so the loop below passes over
            // blanks alone and stops within the text. It also moves i onto the bracket, so depth
            // is never touched for an empty pair.
            if (nextToken(text, i) == closing) {
                // An empty object or array stays on its line.
                while (text.at(++i) != closing) {
                }
                out += closing;
            } else {
                ++depth;
                newLine();
            }
            break;
        }
        case '}':
        case ']':
            // The depth drops before the line break, so the bracket lines up with the line that
            // opened it.
            --depth;
            newLine();
            out += c;
            break;
        case ',':
            out += c;
            newLine();
            break;
        case ':':
            out += QStringLiteral(": ");
            break;
        default:
            out += c;
        }
    }
    return out;
}
