#include "core/history/history_writer.h"

#include "core/files/file_lock.h"
#include "core/files/regular_file.h"
#include "core/history/attempt_store.h"
#include "core/history/history_journal.h"
#include "core/inventory/farm_inventory_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The writing thread gives up a wait for another process's lock this often and tries again a little
// later, so that a closing program is never held for a whole busy time-out.
constexpr auto WriterBusyTimeout = 1000ms;
constexpr auto WriterRetryDelay = 250ms;

} // namespace

HistoryWriter::HistoryWriter(QObject &owner, QString path, HistoryDatabase::Access access, int capacity,
                             Reports reports)
    : m_owner(owner), m_path(std::move(path)), m_capacity(size_t(capacity)), m_reports(std::move(reports)) {
    m_context.moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("update history writer"));
    m_thread.start();
    // First in the thread's queue: every job waits for the file to be open.
    QMetaObject::invokeMethod(
        &m_context, [this, access] { open(access); }, Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter() {
    stop();
}

std::vector<HistoryWriter::Job> HistoryWriter::stop() {
    if (!m_thread.isFinished()) {
        m_stopping = true;
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                mergeBeforeStop();
                m_insert.reset();
                m_connection.reset();
                m_thread.quit();
            },
            Qt::QueuedConnection);
        m_thread.wait();
    }
    std::vector<Job> left;
    const std::lock_guard lock(m_mutex);
    for (Job &job : m_queue) {
        if (job.kind != Job::Kind::Read)
            left.push_back(std::move(job));
    }
    m_queue.clear();
    return left;
}

bool HistoryWriter::enqueue(Job &job) {
    const std::lock_guard lock(m_mutex);
    if (m_queue.size() >= m_capacity)
        return false;
    m_queue.push_back(std::move(job));
    if (!m_scheduled) {
        m_scheduled = true;
        QMetaObject::invokeMethod(
            &m_context, [this] { drain(); }, Qt::QueuedConnection);
    }
    return true;
}

void HistoryWriter::open(HistoryDatabase::Access access) {
    m_state = HistoryDatabase::open(m_path, access);
    // A history that records adds the records its journal holds before anything else.
    m_merge = m_state.isOpen && m_state.writable && HistoryJournal(m_path).exists();
    if (m_reports.opened)
        m_reports.opened(m_state);
    const std::lock_guard lock(m_mutex);
    if (m_merge && !m_scheduled) {
        m_scheduled = true;
        QMetaObject::invokeMethod(
            &m_context, [this] { drain(); }, Qt::QueuedConnection);
    }
}

// On the writing thread.
void HistoryWriter::drain() {
    while (!m_stopping) {
        if (m_merge) {
            Result result;
            result.result = prepare(result.reason);
            if (result.result == WriteResult::Written)
                result.result = mergeJournal(result.merged, result.reason);
            if (result.result == WriteResult::Busy) {
                QTimer::singleShot(WriterRetryDelay, &m_context, [this] { drain(); });
                return;
            }
            m_merge = false;
            if (m_reports.journalAdded)
                QMetaObject::invokeMethod(
                    &m_owner, [report = m_reports.journalAdded, result] { report(result); }, Qt::QueuedConnection);
            continue;
        }
        Job job;
        {
            const std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_scheduled = false;
                return;
            }
            job = m_queue.front();
        }
        // A file without what the read needs (none yet, or an older one read as it is) has nothing to tell.
        const bool skipped = job.kind == Job::Kind::Read && !m_state.has(job.schema);
        const Result result = skipped ? Result{} : run(job);
        if (result.result == WriteResult::Busy) {
            // Another process holds the file: the job stays first in line until it lets go.
            QTimer::singleShot(WriterRetryDelay, &m_context, [this] { drain(); });
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_queue.pop_front();
        }
        if (skipped || !job.done || (job.kind == Job::Kind::Read && result.result != WriteResult::Written))
            continue;
        QMetaObject::invokeMethod(
            &m_owner, [done = std::move(job.done), result] { done(result); }, Qt::QueuedConnection);
    }
}

HistoryWriter::Result HistoryWriter::run(Job &job) {
    Result result;
    if (job.kind != Job::Kind::Read && !m_state.isOpen && m_state.busy) {
        // Another process held the file while it opened: what was to be written waits for the journal.
        result.result = WriteResult::Busy;
        result.reason = m_state.openFailure;
        return result;
    }
    if (job.kind != Job::Kind::Read && m_state.isOpen && !m_state.writable) {
        result.result = WriteResult::Failed;
        result.reason = m_state.notWritable;
        return result;
    }
    result.result = prepare(result.reason);
    if (result.result != WriteResult::Written)
        return result;
    QSqlDatabase &db = m_connection->db();
    switch (job.kind) {
    case Job::Kind::Attempt:
        result.result = HistoryDatabase::inTransaction(
            db, result.reason, [&] { return writeAttempt(db, *m_insert, *job.attempt, result.id); });
        break;
    case Job::Kind::Change:
        result.result = HistoryDatabase::inTransaction(db, result.reason, [&] { return job.work(db); });
        break;
    case Job::Kind::Read:
        if (const std::optional<QSqlError> error = job.work(db)) {
            result.reason = HistoryDatabase::errorOf(*error);
            result.result = HistoryDatabase::resultOf(*error);
        }
        break;
    }
    return result;
}

std::optional<QSqlError> HistoryWriter::writeAttempt(QSqlDatabase &db, QSqlQuery &insert, const UpdateAttempt &attempt,
                                                     qint64 &id) {
    UpdateAttempt known = attempt;
    if (auto error = FarmInventoryStore::resolveIdentity(db, known))
        return error;
    if (auto error = AttemptStore::insert(insert, known, id))
        return error;
    return FarmInventoryStore::noteAttempt(db, known);
}

std::optional<QSqlError> HistoryWriter::writeScan(QSqlDatabase &db, const InventoryScan &scan,
                                                  InventoryChanges &changes) {
    if (auto error = FarmInventoryStore::applyScan(db, scan, changes))
        return error;
    // The attempts follow their miner to the identity it is known by now.
    for (const InventoryRename &renamed : changes.renames) {
        if (auto error = AttemptStore::rename(db, renamed.oldIdentity, renamed.newIdentity, renamed.mac))
            return error;
    }
    return std::nullopt;
}

// Adds what the journal holds, each record once, and removes it: under the journal's lock, so that
// nothing is appended meanwhile, and in one transaction, so that a record is either added and the
// journal goes, or nothing is added. A program ended between the two finds its records there the
// next time and skips them.
HistoryWriter::WriteResult HistoryWriter::mergeJournal(int &merged, QString &reason) {
    const HistoryJournal journal(m_path);
    if (!journal.exists())
        return WriteResult::Written;
    const std::unique_ptr<FileLock> lock = journal.tryLock();
    if (!lock) {
        reason = QStringLiteral("its journal %1 is being written").arg(journal.path());
        return WriteResult::Busy;
    }
    const HistoryJournal::Contents contents = journal.read();
    QSqlDatabase &db = m_connection->db();
    const WriteResult result = HistoryDatabase::inTransaction(db, reason, [&]() -> std::optional<QSqlError> {
        merged = 0;
        for (const HistoryJournal::Record &record : contents.records) {
            if (record.attempt) {
                bool known = false;
                if (auto error = AttemptStore::contains(db, *record.attempt, known))
                    return error;
                if (known)
                    continue;
                qint64 id = 0;
                if (auto error = writeAttempt(db, *m_insert, *record.attempt, id))
                    return error;
            } else if (record.scan) {
                // A scan that ended before the last one told the inventory nothing it does not know.
                QDateTime last;
                if (auto error = FarmInventoryStore::lastScan(db, last))
                    return error;
                if (last.isValid() && record.scan->endedAt <= last)
                    continue;
                InventoryChanges changes;
                if (auto error = writeScan(db, *record.scan, changes))
                    return error;
            }
            ++merged;
        }
        return std::nullopt;
    });
    if (result != WriteResult::Written)
        return result;
    // Lines this build cannot read stay whole beside the history, for a build that can.
    if (contents.unreadable > 0) {
        const QString aside = journal.path() + QStringLiteral(".unread-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
        if (!QFile::rename(journal.path(), aside))
            journal.remove();
        reason = QStringLiteral("%1 lines of its journal could not be read; they were kept as %2")
                     .arg(contents.unreadable)
                     .arg(QDir::toNativeSeparators(aside));
    } else {
        journal.remove();
    }
    return WriteResult::Written;
}

// A short-lived program (a label, a forget) still adds the journal it found: once, without waiting
// for a file another process holds.
void HistoryWriter::mergeBeforeStop() {
    if (!m_merge)
        return;
    m_merge = false;
    QString reason;
    int merged = 0;
    if (prepare(reason) == WriteResult::Written)
        mergeJournal(merged, reason);
}

// Written when the connection is ready to insert (or, for a history that cannot be written, to read).
HistoryWriter::WriteResult HistoryWriter::prepare(QString &reason) {
    if (!m_state.isOpen) {
        reason = m_state.openFailure;
        return WriteResult::Failed;
    }
    if (m_insert || (!m_state.writable && m_connection))
        return WriteResult::Written;
    // What stands at the path is looked at again: it may have been swapped since the history opened.
    if (const std::optional<QString> other = RegularFile::whatElse(m_path)) {
        reason = QStringLiteral("it is %1").arg(*other);
        return WriteResult::Failed;
    }
    m_connection = std::make_unique<HistoryDatabase::Connection>();
    if (const std::optional<QSqlError> error = m_connection->open(m_path, !m_state.writable, WriterBusyTimeout)) {
        reason = HistoryDatabase::errorOf(*error);
        m_connection.reset();
        return HistoryDatabase::resultOf(*error);
    }
    if (!m_state.writable)
        return WriteResult::Written;
    QSqlQuery pragma(m_connection->db());
    // Every commit reaches the disk before the attempt is reported as recorded.
    std::optional<QSqlError> error;
    if (!pragma.exec(QStringLiteral("PRAGMA synchronous = FULL")))
        error = pragma.lastError();
    auto insert = std::make_unique<QSqlQuery>(m_connection->db());
    if (!error)
        error = AttemptStore::prepareInsert(*insert);
    if (error) {
        reason = HistoryDatabase::errorOf(*error);
        insert.reset();
        pragma = QSqlQuery();
        m_connection.reset();
        return HistoryDatabase::resultOf(*error);
    }
    m_insert = std::move(insert);
    return WriteResult::Written;
}
