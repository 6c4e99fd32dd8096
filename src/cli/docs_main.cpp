// tavro-cli-docs: writes tavro-cli's manual page and bash completion from its help tables. The build
// runs it, so the installed page and completion say what --help says.

#include "cli/cli_help.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {

// Rewrites a file only when its text changes, so that an unchanged page does not make the build redo
// what depends on it.
bool write(const QString &path, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
        return true;
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "tavro-cli-docs: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: tavro-cli-docs MANUAL_PAGE BASH_COMPLETION VERSION\n");
        return 2;
    }
    const bool written = write(QString::fromLocal8Bit(argv[1]), CliHelp::manPage(QString::fromLocal8Bit(argv[3]))) &&
                         write(QString::fromLocal8Bit(argv[2]), CliHelp::bashCompletion());
    return written ? 0 : 1;
}
