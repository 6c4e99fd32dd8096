#include "core/history/history_writer.h"

#include "core/files/file_lock.h"
#include "core/files/regular_file.h"
#include "core/history/attempt_store.h"
#include "core/history/history_journal.h"
#include "core/history/rollout_store.h"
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
// Changes waiting together are committed together, up to this many: a wave's attempts and the marks
// of its transfers cost a few commits, not one each.
constexpr size_t BatchLimit = 200;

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
        std::vector<Job> batch;
        {
            const std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_scheduled = false;
                return;
            }
            // A read runs alone; changes that wait one after the other go together.
            batch.push_back(m_queue.front());
            for (size_t i = 1; batch.front().kind != Job::Kind::Read && i < m_queue.size() && i < BatchLimit &&
                               m_queue[i].kind != Job::Kind::Read;
                 ++i)
                batch.push_back(m_queue[i]);
        }
        Job &first = batch.front();
        // A file without what the read needs (none yet, or an older one read as it is) has nothing to tell.
        const bool skipped = first.kind == Job::Kind::Read && !m_state.has(first.schema);
        const std::vector<Result> results = skipped ? std::vector<Result>{Result{}} : runAll(batch);
        if (std::any_of(results.cbegin(), results.cend(),
                        [](const Result &result) { return result.result == WriteResult::Busy; })) {
            // Another process holds the file: the jobs stay first in line until it lets go.
            QTimer::singleShot(WriterRetryDelay, &m_context, [this] { drain(); });
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_queue.erase(m_queue.begin(), m_queue.begin() + qsizetype(batch.size()));
        }
        for (size_t i = 0; i < batch.size(); ++i) {
            Job &job = batch[i];
            const Result &result = results[i];
            if (skipped || !job.done || (job.kind == Job::Kind::Read && result.result != WriteResult::Written))
                continue;
            QMetaObject::invokeMethod(
                &m_owner, [done = std::move(job.done), result] { done(result); }, Qt::QueuedConnection);
        }
    }
}

// Changes in one transaction; when it fails for another reason than a busy file, each again on its
// own, so that one the file refuses does not take the others with it.
std::vector<HistoryWriter::Result> HistoryWriter::runAll(std::vector<Job> &batch) {
    if (batch.size() == 1)
        return {run(batch.front())};
    Result together;
    together.result = check(batch.front().kind, together.reason);
    if (together.result == WriteResult::Written) {
        std::vector<qint64> ids(batch.size(), 0);
        QSqlDatabase &db = m_connection->db();
        together.result = HistoryDatabase::inTransaction(db, together.reason, [&]() -> std::optional<QSqlError> {
            for (size_t i = 0; i < batch.size(); ++i) {
                if (auto error = work(batch[i], db, ids[i]))
                    return error;
            }
            return std::nullopt;
        });
        if (together.result == WriteResult::Written) {
            ++m_transactions;
            std::vector<Result> results(batch.size());
            for (size_t i = 0; i < batch.size(); ++i)
                results[i].id = ids[i];
            return results;
        }
    }
    if (together.result == WriteResult::Busy || !m_state.isOpen || !m_state.writable)
        return std::vector<Result>(batch.size(), together);
    std::vector<Result> results;
    results.reserve(batch.size());
    for (Job &job : batch)
        results.push_back(run(job));
    return results;
}

HistoryWriter::WriteResult HistoryWriter::check(Job::Kind kind, QString &reason) {
    if (kind != Job::Kind::Read && !m_state.isOpen && m_state.busy) {
        // Another process held the file while it opened: what was to be written waits for the journal.
        reason = m_state.openFailure;
        return WriteResult::Busy;
    }
    if (kind != Job::Kind::Read && m_state.isOpen && !m_state.writable) {
        reason = m_state.notWritable;
        return WriteResult::Failed;
    }
    return prepare(reason);
}

std::optional<QSqlError> HistoryWriter::work(Job &job, QSqlDatabase &db, qint64 &id) {
    if (job.kind == Job::Kind::Attempt)
        return writeAttempt(db, *m_insert, *job.attempt, id);
    return job.work(db);
}

HistoryWriter::Result HistoryWriter::run(Job &job) {
    Result result;
    result.result = check(job.kind, result.reason);
    if (result.result != WriteResult::Written)
        return result;
    QSqlDatabase &db = m_connection->db();
    if (job.kind == Job::Kind::Read) {
        if (const std::optional<QSqlError> error = job.work(db)) {
            result.reason = HistoryDatabase::errorOf(*error);
            result.result = HistoryDatabase::resultOf(*error);
        }
        return result;
    }
    result.result = HistoryDatabase::inTransaction(db, result.reason, [&] { return work(job, db, result.id); });
    if (result.result == WriteResult::Written)
        ++m_transactions;
    return result;
}

std::optional<QSqlError> HistoryWriter::writeAttempt(QSqlDatabase &db, QSqlQuery &insert, const UpdateAttempt &attempt,
                                                     qint64 &id) {
    UpdateAttempt known = attempt;
    if (auto error = FarmInventoryStore::resolveIdentity(db, known))
        return error;
    if (auto error = AttemptStore::insert(insert, known, id))
        return error;
    // The rollout's entry ends with its attempt, so that a resumed rollout never tells the two apart.
    if (attempt.rolloutPosition >= 0 && !attempt.rolloutId.isEmpty()) {
        if (auto error = RolloutStore::end(db, attempt.rolloutId, attempt.rolloutPosition, attempt.outcome))
            return error;
    }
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
