#include "core/korvel/korvel_cache_folder.h"

#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/digest/sha256_digest.h"
#include "core/files/regular_file.h"
#include "core/korvel/korvel_image_writer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace std::chrono_literals;

namespace {
const QString PartMarker = QStringLiteral(".part-");
// The lock is held for a read and a write of a small file: one older than this was left by a
// process that hung or died holding it.
constexpr auto StaleLockTime = 10s;
constexpr auto LockRetry = 20ms;
constexpr auto LockPatience = 30s;
// A partial download this old goes whoever owns it: a live download writes all the time.
constexpr qint64 AbandonedPartSeconds = qint64{24} * 3600;
// Pieces small enough to be hashed while still in the processor's cache.
constexpr qint64 VerifyPiece = qint64{256} * 1024;
constexpr qint64 VerifyBreakEvery = qint64{8} * 1024 * 1024;

Failure storageFailure(const QString &text) {
    return Failure::plain(text, Failure::Kind::Storage);
}

// The parts this process is writing, whatever cache object writes them.
QSet<QString> &partsOfThisProcess() {
    static QSet<QString> parts;
    return parts;
}

bool processAlive(qint64 pid) {
    if (pid <= 0)
        return false;
#if defined(Q_OS_UNIX)
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#elif defined(Q_OS_WIN)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    // No way to ask: only the age of the part decides.
    return true;
#endif
}

QString lockErrorText(QLockFile::LockError error) {
    switch (error) {
    case QLockFile::PermissionError:
        return QStringLiteral("permission denied");
    case QLockFile::LockFailedError:
        return QStringLiteral("held by another process for too long");
    default:
        return QStringLiteral("the lock file cannot be used");
    }
}
bool usedEarlier(const KorvelCacheEntry &a, const KorvelCacheEntry &b) {
    return a.lastUsed < b.lastUsed;
}

} // namespace

KorvelCacheFolder::KorvelCacheFolder(QString imageDirectory, QString indexFile, Limits limits, Clock clock)
    : m_imageDirectory(std::move(imageDirectory)), m_indexFile(std::move(indexFile)), m_limits(limits),
      m_clock(std::move(clock)) {}

void KorvelCacheFolder::prepare() const {
    const QString &path = m_imageDirectory;
    const QFileInfo info(path);
    // On Windows a junction leads elsewhere as a symbolic link does, and any user can make one.
    if (info.isSymLink() || info.isJunction())
        throw storageFailure(QStringLiteral("The image cache folder %1 is a link; refusing to use it").arg(path));
    if (!info.exists() && !QDir().mkpath(path))
        throw storageFailure(QStringLiteral("Cannot create the image cache folder %1").arg(path));
    if (!QFileInfo(path).isDir())
        throw storageFailure(QStringLiteral("The image cache folder %1 is not a folder").arg(path));
#ifdef Q_OS_UNIX
    if (QFileInfo(path).ownerId() != ::geteuid())
        throw storageFailure(
            QStringLiteral("The image cache folder %1 belongs to another user; refusing to use it").arg(path));
#endif
    // Images are uploaded to miners as they are: nobody else may plant or swap one.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QCoro::Task<KorvelCacheFolder::Entries> KorvelCacheFolder::read() const {
    const auto lock = co_await lockIndex();
    co_return readUnlocked();
}

KorvelCacheFolder::Entries KorvelCacheFolder::readUnlocked() const {
    QFile file(m_indexFile);
    QString error;
    // A FIFO under the index's name would hang every process that reads the cache.
    if (!RegularFile::open(file, QIODevice::ReadOnly, error))
        return {};
    return KorvelCacheIndex::fromJson(file.readAll(), m_clock());
}

QString KorvelCacheFolder::pathOf(const KorvelCacheEntry &entry) const {
    return pathOf(entry.fileName);
}

QString KorvelCacheFolder::pathOf(const QString &fileName) const {
    return m_imageDirectory + QLatin1Char('/') + fileName;
}

QString KorvelCacheFolder::fileNameFor(const QString &url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(40)) +
           QStringLiteral(".bin");
}

QString KorvelCacheFolder::startPart(const QString &fileName) {
    QString path = pathOf(fileName) + PartMarker + QString::number(QCoreApplication::applicationPid()) +
                   QLatin1Char('-') + QString::number(QRandomGenerator::global()->generate64(), 16);
    partsOfThisProcess().insert(path);
    return path;
}

void KorvelCacheFolder::partFinished(const QString &path) {
    partsOfThisProcess().remove(path);
}

QCoro::Task<std::unique_ptr<QLockFile>> KorvelCacheFolder::lockIndex() const {
    QDir().mkpath(QFileInfo(m_indexFile).absolutePath());
    auto lock = std::make_unique<QLockFile>(lockFile());
    lock->setStaleLockTime(StaleLockTime);
    const auto giveUp = std::chrono::steady_clock::now() + LockPatience;
    // Never block the event loop waiting: try, and come back a little later.
    while (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError || std::chrono::steady_clock::now() > giveUp)
            throw storageFailure(QStringLiteral("Cannot lock the image cache index %1: %2")
                                     .arg(lockFile(), lockErrorText(lock->error())));
        co_await delay(LockRetry);
    }
    co_return lock;
}

// The reference is the parameter of the function type, not of this coroutine.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<KorvelCacheFolder::Entries> KorvelCacheFolder::update(std::function<void(Entries &)> change) {
    const auto lock = co_await lockIndex();
    Entries entries = readUnlocked();
    change(entries);

    const QDateTime now = m_clock();
    const QDateTime staleBefore = now.addSecs(-m_limits.stalePeriod.count());
    for (auto it = entries.begin(); it != entries.end();) {
        const QFileInfo image(pathOf(*it));
        const bool intact =
            it->fileName == fileNameFor(it->url) && image.isFile() && !image.isSymLink() && image.size() == it->size;
        if (!intact || it->lastUsed < staleBefore)
            it = entries.erase(it);
        else
            ++it;
    }
    while (entries.size() > m_limits.capacity) {
        const auto oldest = std::min_element(entries.cbegin(), entries.cend(), usedEarlier);
        entries.erase(oldest);
    }

    writeIndex(entries);
    sweep(entries);
    co_return entries;
}

void KorvelCacheFolder::writeIndex(const Entries &entries) const {
    const QByteArray json = KorvelCacheIndex::toJson(entries);
    QSaveFile file(m_indexFile);
    errno = 0;
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        written = file.write(json) == json.size();
        if (written) {
            errno = 0;
            written = file.commit();
        }
    }
    if (!written)
        throw storageFailure(QStringLiteral("Cannot write the image cache index %1: %2")
                                 .arg(m_indexFile, KorvelImageWriter::systemErrorText(errno, file.errorString())));
}

void KorvelCacheFolder::sweep(const Entries &entries) const {
    QSet<QString> kept;
    for (const KorvelCacheEntry &entry : entries)
        kept.insert(entry.fileName);
    QDir directory(m_imageDirectory);
    for (const QString &name : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!kept.contains(name) && !isPartOfLiveProcess(name))
            directory.remove(name);
    }
}

bool KorvelCacheFolder::isPartOfLiveProcess(const QString &name) const {
    const qsizetype marker = name.lastIndexOf(PartMarker);
    if (marker < 0)
        return false;
    const QString path = pathOf(name);
    if (partsOfThisProcess().contains(path))
        return true;
    // File times are the system's, whatever clock the cache is given.
    const QDateTime modified = QFileInfo(path).lastModified();
    if (modified.secsTo(QDateTime::currentDateTimeUtc()) > AbandonedPartSeconds)
        return false;
    bool numeric = false;
    const qint64 pid = name.mid(marker + PartMarker.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&numeric);
    // A part of unknown owner (another version's naming) goes by its age alone.
    if (!numeric)
        return true;
    if (pid == QCoreApplication::applicationPid())
        return false;
    return processAlive(pid);
}

QCoro::Task<bool> KorvelCacheFolder::holdsImage(QString path, qint64 size, QByteArray sha256) {
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() != size)
        co_return false;
    QFile file(path);
    QString error;
    // Looked at again as it is opened: the file may have been swapped for a link or FIFO meanwhile.
    if (!RegularFile::open(file, QIODevice::ReadOnly | QIODevice::Unbuffered, error))
        co_return false;
    Sha256Digest digest;
    QByteArray buffer(VerifyPiece, Qt::Uninitialized);
    qint64 total = 0;
    qint64 sinceBreak = 0;
    for (;;) {
        const qint64 read = file.read(buffer.data(), buffer.size());
        if (read < 0)
            co_return false;
        if (read == 0)
            break;
        total += read;
        if (total > size)
            co_return false;
        digest.addData(QByteArrayView(buffer.constData(), read));
        // A large image takes a while: let the rest of the program go on meanwhile.
        sinceBreak += read;
        if (sinceBreak >= VerifyBreakEvery) {
            sinceBreak = 0;
            co_await delay(0ms);
        }
    }
    const bool matches = total == size && digest.result().toHex() == sha256;
    co_return matches;
}
