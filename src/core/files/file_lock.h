#pragma once

#include <QString>

#include <chrono>
#include <memory>

// An exclusive lock on a small file of our own, held by one process at a time and let go by the system
// when its holder ends, even when it is killed: nothing is left for the next one to judge stale. The
// file stays in place between holders, with the number of the process that held it last.
class FileLock final {
public:
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // The lock, waiting for another holder at most patience; none when it stayed held or the file could
    // not be opened.
    static std::unique_ptr<FileLock> tryLock(const QString &path, std::chrono::milliseconds patience);

private:
    FileLock() = default;
    // The open file that carries the lock: a descriptor, or a handle on Windows.
    qintptr m_handle = -1;
};
