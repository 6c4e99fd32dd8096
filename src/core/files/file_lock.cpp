/*
 * Takes a lock between processes by way of an open file. tryLock opens the file, repeats a
 * non-blocking attempt until the patience runs out, notes the process number and returns an object
 * whose destructor closes the handle, which releases the lock. The two platforms differ only in
 * four helpers with the same signatures, which tryLock and the destructor call.
 */
#include "core/files/file_lock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

constexpr std::chrono::milliseconds RetryDelay{10};

#ifdef Q_OS_WIN
qintptr openLockFile(const QString &path) {
    // The sharing flags let other processes open the file while it is locked, so they compete at
    // the lock instead of failing here. The reparse flag opens a link itself, not its target.
    const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<qintptr>(handle);
}

bool lockOnce(qintptr handle) {
    OVERLAPPED at{};
    // Locks a single byte at offset 0, the position given by the zeroed OVERLAPPED.
    return LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) != 0;
}

void noteHolder(qintptr handle) {
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    SetFilePointer(reinterpret_cast<HANDLE>(handle), 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(handle), pid.constData(), DWORD(pid.size()), &written, nullptr);
    // Cuts the file after the new number, as a longer one from an earlier holder would leave
    // digits behind.
    SetEndOfFile(reinterpret_cast<HANDLE>(handle));
}

void closeLockFile(qintptr handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
#else
qintptr openLockFile(const QString &path) {
    // Never through a link: the lock file is ours.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool lockOnce(qintptr handle) {
    // flock belongs to this opening of the file, so a second tryLock in the same process is
    // refused as well.
    return flock(int(handle), LOCK_EX | LOCK_NB) == 0;
}

void noteHolder(qintptr handle) {
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    // Emptied first, so no digits of a longer number remain. A failure here does not affect the
    // lock.
    if (ftruncate(int(handle), 0) == 0)
        (void)!pwrite(int(handle), pid.constData(), size_t(pid.size()), 0);
}

void closeLockFile(qintptr handle) {
    ::close(int(handle));
}
#endif

} // namespace

std::unique_ptr<FileLock> FileLock::tryLock(const QString &path, std::chrono::milliseconds patience) {
    const qintptr handle = openLockFile(path);
    if (handle == -1)
        return nullptr;
    std::unique_ptr<FileLock> lock(new FileLock);
    // From here the object owns the handle, so giving up below closes it through the destructor.
    lock->m_handle = handle;
    const QDeadlineTimer deadline(patience);
    while (!lockOnce(handle)) {
        // Checked after an attempt, so a patience of zero still tries once.
        if (deadline.hasExpired())
            return nullptr;
        // Sleeps 10 ms or the time left, whichever is shorter: with 4 ms left it sleeps 4 and
        // tries a last time.
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(RetryDelay.count(), std::max<qint64>(deadline.remainingTime(), 0))));
    }
    // Only with the lock held, so a waiting process never overwrites the holder's number.
    noteHolder(handle);
    return lock;
}

FileLock::~FileLock() {
    if (m_handle != -1)
        closeLockFile(m_handle);
}
