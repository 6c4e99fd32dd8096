#include "console.h"

#include <QByteArray>

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
FILE *fileOf(Console::Stream stream) {
    return stream == Console::Stream::Out ? stdout : stderr;
}
int descriptorOf(Console::Stream stream) {
    return stream == Console::Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}
} // namespace

void Console::write(Stream stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    FILE *file = fileOf(stream);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

void Console::error(const QString &message) {
    err(QStringLiteral("tavro-cli: ") + message + QLatin1Char('\n'));
}

bool Console::isTerminal(Stream stream) {
    return ::isatty(descriptorOf(stream)) == 1;
}

bool Console::isInputTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

int Console::width(Stream stream) {
    winsize size = {};
    if (::ioctl(descriptorOf(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool Console::colorAllowed(Stream stream, bool noColorOption) {
    return !noColorOption && qEnvironmentVariableIsEmpty("NO_COLOR") && isTerminal(stream);
}

QString Console::printable(const QString &text) {
    QString result = text;
    for (QChar &c : result) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            c = QChar(0xFFFD);
    }
    return result;
}
