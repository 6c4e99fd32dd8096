#pragma once

#include "core/history/history_database.h"
#include "core/history/update_attempt.h"
#include "core/inventory/inventory_changes.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The update history's own thread: it opens the file, then writes what is queued for it in order,
// the changes that wait together in one transaction, with a connection made on it. Another process holding the file
// never slows the thread that queued the job: a job the file refuses for now stays first in line and is tried again a
// little later, until the history closes and gives back what was not written.
class HistoryWriter final {
    Q_DISABLE_COPY_MOVE(HistoryWriter)

public:
    using State = HistoryDatabase::State;
    using WriteResult = HistoryDatabase::WriteResult;

    struct Result {
        WriteResult result = WriteResult::Written;
        QString reason;
        // The attempt's row.
        qint64 id = 0;
        // The records of the journal added.
        int merged = 0;
    };

    struct Job {
        enum class Kind {
            // An attempt and what it tells the inventory, together or not at all.
            Attempt,
            // A change in a transaction of its own.
            Change,
            // A read: no transaction, and only a success is told.
            Read,
        };
        Kind kind = Kind::Change;
        std::optional<UpdateAttempt> attempt;
        std::function<std::optional<QSqlError>(QSqlDatabase &)> work;
        // The scan a change writes: not written by the end, it goes into the journal.
        std::shared_ptr<const InventoryScan> scan;
        // A read runs only on a file that has this schema; on another nothing is told.
        int schema = 0;
        // Told on the owner's thread once the job is written or given up.
        std::function<void(const Result &)> done;
    };

    struct Reports {
        // On the writer's thread, before any job runs.
        std::function<void(const State &)> opened;
        // On the owner's thread: the journal found beside a history that records was added, or not.
        std::function<void(const Result &)> journalAdded;
    };

    // Opens the file at path on its own thread; jobs queued meanwhile wait for it. capacity bounds the
    // jobs waiting.
    HistoryWriter(QObject &owner, QString path, HistoryDatabase::Access access, int capacity, Reports reports);
    ~HistoryWriter();

    // Takes the job; false, with the job left as it was, when the queue is full.
    bool enqueue(Job &job);
    // Ends the thread; the attempts and changes it had not written, in order.
    std::vector<Job> stop();
    // Transactions committed so far, for benchmarks.
    quint64 transactions() const { return m_transactions; }

    // What a history records, each in the caller's transaction, on any connection that writes.
    // An attempt, and the miner it names in the inventory.
    static std::optional<QSqlError> writeAttempt(QSqlDatabase &db, QSqlQuery &insert, const UpdateAttempt &attempt,
                                                 qint64 &id);
    // A scan in the inventory, and the attempts of the miners it now knows by their MAC.
    static std::optional<QSqlError> writeScan(QSqlDatabase &db, const InventoryScan &scan, InventoryChanges &changes);

private:
    void open(HistoryDatabase::Access access);
    void drain();
    Result run(Job &job);
    std::vector<Result> runAll(std::vector<Job> &batch);
    // Whether a job of this kind can run now: the file open and, for a change, writable.
    WriteResult check(Job::Kind kind, QString &reason);
    std::optional<QSqlError> work(Job &job, QSqlDatabase &db, qint64 &id);
    WriteResult mergeJournal(int &merged, QString &reason);
    void mergeBeforeStop();
    WriteResult prepare(QString &reason);

    QObject &m_owner;
    const QString m_path;
    const size_t m_capacity;
    const Reports m_reports;
    QThread m_thread;
    QObject m_context;
    std::atomic<bool> m_stopping{false};
    std::atomic<quint64> m_transactions{0};
    std::mutex m_mutex;
    std::deque<Job> m_queue;
    bool m_scheduled = false;
    // Used on the writing thread only.
    State m_state;
    bool m_merge = false;
    std::unique_ptr<HistoryDatabase::Connection> m_connection;
    std::unique_ptr<QSqlQuery> m_insert;
};
