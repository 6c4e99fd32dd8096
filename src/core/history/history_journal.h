#pragma once

#include "core/history/update_attempt.h"
#include "core/inventory/inventory_changes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class FileLock;

// Update attempts and scans that could not be written into the update history before a program had
// to end wait here, one JSON line each, beside the history, until a program that records into the
// history adds them and removes the file. Lines are appended and synced under a lock file that names
// its holder, and the program that adds them holds the same lock: nothing is appended to a journal
// that is being removed. Reading takes no lock and changes nothing.
class HistoryJournal final {
public:
    // One record: an attempt or a scan.
    struct Record {
        std::optional<UpdateAttempt> attempt;
        std::optional<InventoryScan> scan;
    };
    struct Contents {
        std::vector<Record> records;
        // Whole lines that are not a record of this format (left out).
        int unreadable = 0;
    };

    // The lock is waited for this long at most; its holder appends a few lines and lets go.
    static constexpr std::chrono::milliseconds LockPatience{5000};

    // The journal of the history at historyPath.
    explicit HistoryJournal(const QString &historyPath);

    const QString &path() const { return m_path; }
    bool exists() const;

    // Appends the records and syncs them to the disk; the reason when they could not all be kept.
    std::optional<QString> append(const std::vector<Record> &records,
                                  std::chrono::milliseconds patience = LockPatience) const;
    // The records of its whole lines, in order. A last line without its end (a program killed while
    // writing it) is no record.
    Contents read() const;
    // How many whole lines wait, without reading them as records: cheap enough for a screen to ask.
    int count() const;
    // The lock that appending and adding take; none when another process holds it.
    std::unique_ptr<FileLock> tryLock(std::chrono::milliseconds patience = std::chrono::milliseconds(0)) const;
    // Removes the journal; true when it is gone.
    bool remove() const;

    static QByteArray line(const Record &record);
    static std::optional<Record> recordOf(QByteArrayView line);

private:
    QString m_path;
    QString m_lockPath;
};
