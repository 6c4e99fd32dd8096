/*
 * Opens a file only when it is a regular one and otherwise says what the path is. On Unix, open
 * inspects the descriptor it already holds, so the check and the later access concern the same
 * file; it then truncates if asked, returns to blocking mode and passes the descriptor to QFile.
 * There whatElse only helps to word an error, while on other platforms its answer decides whether
 * QFile opens the path.
 */
#include "core/files/regular_file.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString Link = QStringLiteral("a symbolic link");
const QString Folder = QStringLiteral("a folder");
const QString Special = QStringLiteral("not a regular file");
#ifdef Q_OS_UNIX
const QString Fifo = QStringLiteral("a named pipe (FIFO)");
const QString Device = QStringLiteral("a device");
const QString Socket = QStringLiteral("a socket");
#else
const QString Junction = QStringLiteral("a junction");
#endif

QString refusalText(const QString &what) {
    return QStringLiteral("it is %1").arg(what);
}

#ifdef Q_OS_UNIX
// Nothing for a regular file, otherwise the words for the error.
std::optional<QString> kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return std::nullopt;
    if (S_ISLNK(mode))
        return Link;
    if (S_ISFIFO(mode))
        return Fifo;
    if (S_ISDIR(mode))
        return Folder;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Device;
    if (S_ISSOCK(mode))
        return Socket;
    return Special;
}

int flagsOf(QIODevice::OpenMode mode) {
    const bool reads = mode.testFlag(QIODevice::ReadOnly);
    // Append counts as writing even when given without WriteOnly: alone it yields O_WRONLY with
    // O_CREAT and O_APPEND.
    const bool writes = mode.testFlag(QIODevice::WriteOnly) || mode.testFlag(QIODevice::Append);
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    // Not following the last link and not waiting for a FIFO's other end are the point of this class.
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (writes && !mode.testFlag(QIODevice::ExistingOnly))
        flags |= O_CREAT;
    // O_EXCL makes the open fail when the path already exists.
    if (mode.testFlag(QIODevice::NewOnly))
        flags |= O_CREAT | O_EXCL;
    if (mode.testFlag(QIODevice::Append))
        flags |= O_APPEND;
    if (mode.testFlag(QIODevice::Truncate))
        flags |= O_TRUNC;
    return flags;
}
#endif

} // namespace

std::optional<QString> RegularFile::whatElse(const QString &path) {
#ifdef Q_OS_UNIX
    struct stat info {};
    // lstat describes a link itself rather than its target. A path that cannot be examined, such
    // as a missing one, gives nothing, and open then reports the system's error.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return kindOf(info.st_mode);
#else
    const QFileInfo info(path);
    // Links come first, because isFile and isDir answer for the target of a link.
    if (info.isSymLink())
        return Link;
    if (info.isJunction())
        return Junction;
    // A missing path is no obstacle, so a mode that creates the file can go on.
    if (!info.exists() || info.isFile())
        return std::nullopt;
    return info.isDir() ? Folder : Special;
#endif
}

bool RegularFile::open(QFile &file, QIODevice::OpenMode mode, QString &error) {
#ifdef Q_OS_UNIX
    // Truncation waits until the file is known to be regular.
    const int flags = flagsOf(mode) & ~O_TRUNC;
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(), flags, 0666);
    if (fd < 0) {
        // Saved at once: the lstat in whatElse may overwrite errno.
        const int code = errno;
        // A link (ELOOP), a FIFO without a reader (ENXIO), a folder (EISDIR): say what the path is
        // rather than the system's riddle.
        const std::optional<QString> other = whatElse(file.fileName());
        error = other ? refusalText(*other) : QString::fromLocal8Bit(std::strerror(code));
        return false;
    }
    struct stat info {};
    // A successful open does not prove the type: a folder opens for reading, and so does a FIFO
    // without a writer under O_NONBLOCK.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = refusalText(kindOf(info.st_mode).value_or(Special));
        ::close(fd);
        return false;
    }
    // O_NONBLOCK was needed only for the opening; it is cleared while the other status flags are
    // kept. Truncation comes after the type check above.
    if ((mode.testFlag(QIODevice::Truncate) && ::ftruncate(fd, 0) != 0) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        // The text is made before close, which can change errno.
        error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // With AutoCloseHandle the QFile closes the descriptor when it is closed itself; by default it
    // would leave it open.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#else
    if (const std::optional<QString> other = whatElse(file.fileName())) {
        error = refusalText(*other);
        return false;
    }
    if (!file.open(mode)) {
        error = file.errorString();
        return false;
    }
    return true;
#endif
}
