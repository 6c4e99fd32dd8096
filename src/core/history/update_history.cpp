/*
 * Keeps miner updates, farm scans and staged rollouts in an SQLite file and reads them back. A
 * writer opens the file and fulfils a shared future; the first call that needs the outcome waits
 * for it and copies it into the private state. The submit calls queue jobs for that writer, whose
 * reports lower two pending counts, and drained is emitted once both are zero. record() and
 * changeNow() write at once over the caller's own connection, while the fetch calls read on a
 * small pool of threads. At closing, unwritten attempts and scans go into a journal, and other
 * unwritten changes count as lost.
 */
#include "core/history/update_history.h"

#include "core/async/signal_wait.h"
#include "core/eventlog/event_log.h"
#include "core/files/regular_file.h"
#include "core/history/attempt_store.h"
#include "core/history/history_database.h"
#include "core/history/history_journal.h"
#include "core/history/history_writer.h"
#include "core/history/rollout_store.h"
#include "core/inventory/farm_inventory_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <future>

namespace {

const QString FileName = QStringLiteral("history.sqlite");

Failure storageFailure(const QString &path, const QString &what, const QString &reason) {
    return Failure::plain(
        QStringLiteral("The update history %1 %2: %3").arg(QDir::toNativeSeparators(path), what, reason),
        Failure::Kind::Storage);
}

// The threads that read pages. Not Qt's global pool: a read may wait seconds for the file to open,
// and Qt paints with the global pool's threads.
QThreadPool &readers() {
    // The pool is created on first use and never deleted: a QThreadPool's destructor waits for its
    // running tasks, so destroying it at exit could hold the program up behind a slow read.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        // Two reads run side by side; a third waits in the pool's queue until one of them ends.
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

// A page read on a thread of the readers, with a connection of its own.
struct Fetched {
    UpdateHistory::Page page;
    // Empty when the page was read. An error travels as text because it arises on a reader's
    // thread and is thrown only once fetch() has resumed.
    QString failure;
};

// Works from its arguments alone and touches no UpdateHistory, so it may run on a reader's thread
// while the object is in use or already gone. The connection is local because a QSqlDatabase may
// be used only by the thread that created it.
Fetched fetchNow(const QString &path, const HistoryDatabase::State &state, const AttemptStore::Filter &filter,
                 bool withCounts) {
    Fetched fetched;
    if (!state.isOpen) {
        fetched.failure = state.openFailure;
        return fetched;
    }
    // An open history with nothing in it gives an empty page and no failure, without touching the
    // file.
    if (state.empty)
        return fetched;
    if (const std::optional<QString> other = RegularFile::whatElse(path)) {
        fetched.failure = QStringLiteral("it is %1").arg(*other);
        return fetched;
    }
    HistoryDatabase::Connection connection;
    std::optional<QSqlError> error = connection.open(path, true);
    if (!error) {
        error =
            AttemptStore::read(connection.db(), state.fileVersion, filter, [&fetched](const AttemptStore::Row &row) {
                fetched.page.rows << row;
                return true;
            });
    }
    if (!error && withCounts)
        error = AttemptStore::count(connection.db(), state.fileVersion, filter, fetched.page.matching);
    // The empty filter counts the whole history. With 500 attempts of which 40 pass the filter,
    // matching becomes 40 and total 500.
    if (!error && withCounts)
        error = AttemptStore::count(connection.db(), state.fileVersion, {}, fetched.page.total);
    if (error)
        fetched.failure = HistoryDatabase::errorOf(*error);
    return fetched;
}

} // namespace

// The part of the history that startWriting() replaces as a whole: the outcome of opening, the
// caller's own connection, the writer and the counts of what it still owes.
class UpdateHistory::Private final {
    Q_DISABLE_COPY_MOVE(Private)

public:
    using State = HistoryDatabase::State;

    Private(QString path, EventLog &log, Access access) : path(std::move(path)), log(log), access(access) {}

    // The state opening ended in, waiting for it when it is not over yet.
    const State &ready() {
        // The outcome is copied out of the future once. Later changes, such as the joined notices
        // in startWriting() or writable turning false in keepUnwritten(), are made to this copy;
        // the fetch calls read the future itself and do not see them.
        if (!applied) {
            state = opening.get();
            applied = true;
            // Told here, on the owner's thread, whichever asked first.
            for (const QString &notice : state.notices)
                log.error(notice);
        }
        return state;
    }
    bool isReady() const {
        // A zero wait only polls, so this never blocks. valid() is checked first because waiting
        // on a future without shared state is undefined.
        return applied || (opening.valid() && opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    }
    // The calling thread's own connection, for the calls that run on it.
    QSqlDatabase &reading() {
        const State &opened = ready();
        if (!opened.isOpen)
            throw storageFailure(QStringLiteral("is not open"), opened.openFailure);
        return connect();
    }
    // Whether the file opened is checked before whether it is writable, so that a history that
    // failed to open gives that failure as the reason. A successful call also leaves the insert
    // statement prepared, which record() depends on.
    QSqlDatabase &writing() {
        const State &opened = ready();
        if (!opened.isOpen)
            throw storageFailure(QStringLiteral("is not open"), opened.openFailure);
        if (!opened.writable)
            throw storageFailure(QStringLiteral("cannot be written"), opened.notWritable);
        return connect();
    }
    Failure storageFailure(const QString &what, const QString &reason) const {
        // The leading :: picks the free function above; without it the name would find this
        // two-argument member and not compile.
        return ::storageFailure(path, what, reason);
    }
    QString shownPath() const { return QDir::toNativeSeparators(path); }

    QString path;
    EventLog &log;
    Access access;
    // Shared, so that each read on the pool can hold a copy and wait on it by itself, even after
    // this object has been replaced.
    std::shared_future<State> opening;
    // Says that state holds the outcome of opening, whereas openedTold says that the opened signal
    // was emitted. A caller that asks early sets the first well before the second.
    bool applied = false;
    bool openedTold = false;
    State state;
    std::unique_ptr<HistoryDatabase::Connection> connection;
    // Prepared on the connection above and declared after it, so that it is destroyed first; a
    // query must not outlive its connection.
    std::unique_ptr<QSqlQuery> insert;
    // Attempts handed to the writer and not yet reported back; changesPending is the same for
    // inventory and rollout changes. Each is raised after a successful enqueue and lowered in the
    // job's report, and drained needs both at zero. Records in overflow are in neither.
    int pending = 0;
    int changesPending = 0;
    // The rollouts whose state could not be kept: each is told once.
    QSet<QString> rolloutsNotKept;
    // Attempts lost since this object was made. The problem beside it keeps the reason of the
    // first one only.
    int unrecorded = 0;
    QString problem;
    // Attempts and scans beyond the queue's capacity: they go into the journal at the end.
    std::vector<HistoryJournal::Record> overflow;
    // Null after keepUnwritten(), which is how the submit calls recognise a closed history.
    std::unique_ptr<HistoryWriter> writer;

private:
    // Opens the caller's connection on first use and keeps it. ready() must have run before, since
    // state decides how the file is opened. The connection and its insert statement are stored
    // only after every step succeeded, so a failure leaves nothing half made and the next call
    // tries again.
    QSqlDatabase &connect() {
        if (connection)
            return connection->db();
        if (const std::optional<QString> other = RegularFile::whatElse(path))
            throw storageFailure(QStringLiteral("cannot be read"), QStringLiteral("it is %1").arg(*other));
        auto made = std::make_unique<HistoryDatabase::Connection>();
        std::optional<QSqlError> error = made->open(path, !state.writable);
        if (!error && state.writable) {
            QSqlQuery pragma(made->db());
            // Every commit reaches the disk before the attempt is reported as recorded.
            if (!pragma.exec(QStringLiteral("PRAGMA synchronous = FULL")))
                error = pragma.lastError();
        }
        // Made after the connection, so that a throw below destroys the query before the
        // connection it belongs to.
        auto prepared = std::make_unique<QSqlQuery>(made->db());
        if (!error && state.writable)
            error = AttemptStore::prepareInsert(*prepared);
        if (error)
            throw storageFailure(QStringLiteral("cannot be opened"), HistoryDatabase::errorOf(*error));
        connection = std::move(made);
        insert = std::move(prepared);
        return connection->db();
    }
};

int UpdateHistory::schemaVersion() {
    return HistoryDatabase::schemaVersion();
}

QString UpdateHistory::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavro/") + FileName;
}

UpdateHistory::UpdateHistory(QString path, EventLog *log, Access access, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(path), log ? *log : EventLog::instance(), access)) {
    startWriter();
}

// Starts a writer and ties its opening to a new future. The promise is shared because
// std::function needs a copyable callable and a promise can only be moved. If the last copy goes
// without a value, those who wait get a std::future_error, which the fetch calls turn into a
// failure text.
void UpdateHistory::startWriter() {
    auto promise = std::make_shared<std::promise<HistoryDatabase::State>>();
    d->opening = promise->get_future().share();
    HistoryWriter::Reports reports;
    reports.opened = [this, promise](const HistoryDatabase::State &state) {
        // Fulfilled before applyOpened() is queued, so that call finds the history ready. The
        // queued call has this object as its context and is dropped if the object is destroyed
        // first.
        promise->set_value(state);
        QMetaObject::invokeMethod(
            this, [this] { applyOpened(); }, Qt::QueuedConnection);
    };
    reports.journalAdded = [this](const HistoryWriter::Result &result) {
        journalAdded(result.result == HistoryDatabase::WriteResult::Written, result.merged, result.reason);
    };
    d->writer = std::make_unique<HistoryWriter>(*this, d->path, d->access, QueueCapacity, std::move(reports));
}

void UpdateHistory::applyOpened() {
    // Told by a writer since replaced, whose history opened afresh: the new one tells its own.
    if (d->openedTold || !d->isReady())
        return;
    // Logs the notices of opening, if no earlier call did, before anyone hears opened().
    d->ready();
    d->openedTold = true;
    emit opened();
}

bool UpdateHistory::isReady() const {
    return d->isReady();
}

// Turns a history opened for reading into a writing one, waiting until the file has been opened
// again. It returns only what the second opening said, while notices() holds both: with one notice
// before and two now, two are returned and three are kept.
QStringList UpdateHistory::startWriting() {
    // A newer version's file stays as it is, and opening said so once.
    if (d->access == Access::Write || d->ready().ownedByNewer)
        return {};
    // Opened afresh, as if for writing at first; nothing was submitted while reading, and what opening
    // said before stays said.
    const QStringList before = d->state.notices;
    d->writer.reset();
    // The new object takes its own copy of the path before the assignment destroys the old one, so
    // reading from d here is sound. The connection, counts and opening flags start afresh with it.
    d = std::make_unique<Private>(d->path, d->log, Access::Write);
    startWriter();
    const QStringList said = d->ready().notices;
    d->state.notices = before + said;
    return said;
}

bool UpdateHistory::isOwnedByNewer() const {
    return d->ready().ownedByNewer;
}

UpdateHistory::~UpdateHistory() {
    // After close() or closeNow() this finds no writer and no overflow, and so journals and
    // reports nothing a second time.
    keepUnwritten(HistoryJournal::LockPatience);
}

UpdateHistory::Kept UpdateHistory::closeNow() {
    // A program told to end at once waits for nobody long.
    return keepUnwritten(std::chrono::seconds(1));
}

// Ends all recording and sorts what the writer left: attempts and scans can be journaled, anything
// else is lost. With 3 attempts, 1 scan and 2 label changes left and 4 records in overflow, 8 go
// to the journal and 2 are lost; if the journal cannot be written, all 10 are. It can run again
// without harm, since it empties what it handles.
UpdateHistory::Kept UpdateHistory::keepUnwritten(std::chrono::milliseconds lockPatience) {
    Kept kept;
    // The writer first: its thread may still report to this object.
    std::vector<HistoryWriter::Job> left = d->writer ? d->writer->stop() : std::vector<HistoryWriter::Job>();
    d->writer.reset();
    // The statement goes before the connection it was prepared on.
    d->insert.reset();
    d->connection.reset();
    // The thread opened the file before it stopped.
    if (d->opening.valid())
        d->ready();
    std::vector<HistoryJournal::Record> records;
    for (HistoryWriter::Job &job : left) {
        if (job.attempt)
            records.push_back({std::move(job.attempt), std::nullopt});
        else if (job.scan)
            records.push_back({std::nullopt, *job.scan});
        else
            ++kept.lost;
    }
    std::move(d->overflow.begin(), d->overflow.end(), std::back_inserter(records));
    d->overflow.clear();
    if (kept.lost > 0)
        kept.reason = QStringLiteral("the program ended while they waited for the file to be free");
    // Nothing more is recorded through this object.
    d->state.writable = false;
    // The reason that later calls give: writing() throws with it, and the submit calls report it.
    d->state.notWritable = QStringLiteral("it was closed");
    // The reports of the jobs left over are not run here, so nothing else would bring the counts
    // back to zero.
    d->pending = 0;
    d->changesPending = 0;
    if (!records.empty()) {
        const HistoryJournal journal(d->path);
        if (const std::optional<QString> failed = journal.append(records, lockPatience)) {
            // A failed append counts all its records as lost, and its reason replaces the one set
            // above for the other changes.
            kept.lost += int(records.size());
            kept.reason = *failed;
        } else {
            kept.journaled = int(records.size());
            d->log.info(QStringLiteral("The update history %1 stayed locked: %2 records wait in %3 and are added to it "
                                       "the next time Tavro records into it.")
                            .arg(d->shownPath())
                            .arg(kept.journaled)
                            .arg(QDir::toNativeSeparators(journal.path())));
        }
    }
    if (kept.lost > 0)
        d->log.error(QStringLiteral("The update history %1 did not record %2 update records: %3.")
                         .arg(d->shownPath())
                         .arg(kept.lost)
                         .arg(kept.reason));
    return kept;
}

QCoro::Task<UpdateHistory::Kept> UpdateHistory::close(std::chrono::milliseconds bound) {
    const QPointer<UpdateHistory> self(this);
    // Whether everything was written in time does not matter here, because keepUnwritten() takes
    // care of the rest. The object may be destroyed during the wait, so the guard is checked
    // before any member is touched.
    co_await flush(bound);
    if (!self)
        co_return Kept{};
    co_return keepUnwritten(HistoryJournal::LockPatience);
}

// Counts the records in the journal file, not the jobs queued in this program; those are in
// pending().
int UpdateHistory::waiting() const {
    return HistoryJournal(d->path).count();
}

// Puts the scan straight into the journal without opening the history. Returns the reason when
// that fails and nothing when it worked.
std::optional<QString> UpdateHistory::keepForLater(const InventoryScan &scan) const {
    return HistoryJournal(d->path).append({{std::nullopt, scan}});
}

QString UpdateHistory::waitingNotice() const {
    const int count = waiting();
    if (count == 0)
        return {};
    return QStringLiteral("%1 update records wait in %2 to be added to the history; the next Tavro program that "
                          "records into it adds them")
        .arg(count)
        .arg(QDir::toNativeSeparators(journalPath()));
}

QString UpdateHistory::journalPath() const {
    return HistoryJournal(d->path).path();
}

// A successful merge can still carry a reason, which is logged as an error of its own.
// journalMerged is emitted after any success, even with 0 records; a failed merge emits nothing.
void UpdateHistory::journalAdded(bool added, int merged, const QString &reason) {
    const QString journal = QDir::toNativeSeparators(journalPath());
    if (!added) {
        d->log.error(QStringLiteral("The records waiting in %1 could not be added to the update history %2: %3.")
                         .arg(journal, d->shownPath(), reason));
        return;
    }
    if (merged > 0)
        d->log.info(QStringLiteral("%1 records that waited in %2 were added to the update history %3.")
                        .arg(merged)
                        .arg(journal, d->shownPath()));
    if (!reason.isEmpty())
        d->log.error(QStringLiteral("The update history %1: %2.").arg(d->shownPath(), reason));
    emit journalMerged(merged);
}

const QString &UpdateHistory::path() const {
    return d->path;
}

bool UpdateHistory::isOpen() const {
    return d->ready().isOpen;
}

bool UpdateHistory::isWritable() const {
    // ready() has to come first: until it has run, state is only a default value. Other methods
    // that read state after calling ready() rely on the same order.
    return d->ready().isOpen && d->state.writable;
}

const QString &UpdateHistory::openFailure() const {
    return d->ready().openFailure;
}

const QStringList &UpdateHistory::notices() const {
    return d->ready().notices;
}

const QString &UpdateHistory::setAsidePath() const {
    return d->ready().setAsidePath;
}

// Writes on the calling thread, past the writer's queue, and throws when the attempt was not
// stored. The signal follows only a finished transaction, so a listener can look the row up by its
// id.
void UpdateHistory::record(const UpdateAttempt &attempt) {
    // Must come before insert is used, since this call opens the connection and prepares that
    // statement.
    QSqlDatabase &db = d->writing();
    qint64 id = 0;
    QString reason;
    if (HistoryDatabase::inTransaction(db, reason, [&] {
            return HistoryWriter::writeAttempt(db, *d->insert, attempt, id);
        }) != HistoryDatabase::WriteResult::Written)
        throw d->storageFailure(QStringLiteral("could not record the update of %1").arg(attempt.address), reason);
    emit recorded(id);
}

void UpdateHistory::read(const Filter &filter, const std::function<bool(const Row &)> &take) const {
    // Only an open and empty history ends here without rows. One that did not open goes on to
    // reading(), which throws its failure.
    if (d->ready().isOpen && d->state.empty)
        return;
    const QSqlDatabase &db = d->reading();
    if (auto error = AttemptStore::read(db, d->state.fileVersion, filter, take))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
}

QList<UpdateHistory::Row> UpdateHistory::query(const Filter &filter) const {
    QList<Row> rows;
    read(filter, [&rows](const Row &row) {
        rows << row;
        return true;
    });
    return rows;
}

qint64 UpdateHistory::count(const Filter &filter) const {
    if (d->ready().isOpen && d->state.empty)
        return 0;
    const QSqlDatabase &db = d->reading();
    qint64 count = 0;
    if (auto error = AttemptStore::count(db, d->state.fileVersion, filter, count))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
    return count;
}

// Reads a page without blocking the caller. The path is copied because the object may be gone when
// the coroutine resumes; after the wait only locals are used.
QCoro::Task<UpdateHistory::Page> UpdateHistory::fetch(Filter filter, bool withCounts) const {
    const QString path = d->path;
    // Shared because the pool's task must be copyable and a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<Fetched>>();
    QFuture<Fetched> future = promise->future();
    promise->start();
    // The reader waits for the opening, never the caller.
    readers().start([promise, opening = d->opening, path, filter = std::move(filter), withCounts] {
        Fetched fetched;
        try {
            fetched = fetchNow(path, opening.get(), filter, withCounts);
        } catch (const std::future_error &) {
            // The promise was dropped without a state, so the opening never finished. Caught here
            // because the waiting coroutine would otherwise never get a result.
            fetched.failure = QStringLiteral("it was closed before it opened");
        }
        promise->addResult(std::move(fetched));
        promise->finish();
    });
    const Fetched fetched = co_await future;
    if (!fetched.failure.isEmpty())
        throw storageFailure(path, QStringLiteral("cannot be read"), fetched.failure);
    co_return fetched.page;
}

quint64 UpdateHistory::transactionsWritten() const {
    return d->writer ? d->writer->transactions() : 0;
}

int UpdateHistory::pending() const {
    return d->pending;
}

int UpdateHistory::unrecorded() const {
    return d->unrecorded;
}

const QString &UpdateHistory::recordingProblem() const {
    return d->problem;
}

QString UpdateHistory::recordingNotice() const {
    if (d->unrecorded == 0)
        return {};
    return (d->unrecorded == 1 ? QStringLiteral("1 attempt could not be recorded: %2")
                               : QStringLiteral("%1 attempts could not be recorded: %2"))
        .arg(d->unrecorded)
        .arg(d->problem);
}

// Never throws and never waits for the write. The attempt is queued, set aside in overflow when
// the queue is full, or counted as lost when the history is closed.
void UpdateHistory::submit(UpdateAttempt attempt) {
    if (!d->writer) {
        // Passed as not pending, because it was never counted; lowering the count here would make
        // it negative.
        attemptLost(attempt.address, d->state.notWritable, false);
        return;
    }
    // Copied before the attempt is moved into the job, for the report of a failure.
    const QString address = attempt.address;
    HistoryWriter::Job job;
    job.kind = HistoryWriter::Job::Kind::Attempt;
    job.attempt = std::move(attempt);
    job.done = [this, address](const HistoryWriter::Result &result) {
        if (result.result == HistoryDatabase::WriteResult::Written)
            attemptWritten(result.id);
        else
            attemptLost(address, result.reason, true);
    };
    if (!d->writer->enqueue(job)) {
        // Kept for the journal: the queue is full only while the file stays locked for long.
        d->overflow.push_back({std::move(job.attempt), std::nullopt});
        return;
    }
    // Raised after the enqueue, so the job's report has to come later and not from within it.
    // Otherwise the count would pass through -1 and drained would not be emitted.
    ++d->pending;
}

// True when every queued job has been reported back, whether written or failed; false when the
// bound passed first or the object is gone. Records in overflow are not waited for.
QCoro::Task<bool> UpdateHistory::flush(std::chrono::milliseconds bound) {
    // With nothing queued no drained signal would come, and the wait would last the whole bound.
    if (d->pending == 0 && d->changesPending == 0)
        co_return true;
    const QPointer<UpdateHistory> self(this);
    co_await signalWithin(this, &UpdateHistory::drained, bound);
    co_return self && d->pending == 0 && d->changesPending == 0;
}

void UpdateHistory::attemptWritten(qint64 id) {
    // Lowered before the signal, so that a slot asking pending() no longer counts this attempt.
    // drained comes last, after the attempt has been announced.
    --d->pending;
    emit recorded(id);
    if (d->pending == 0 && d->changesPending == 0)
        emit drained();
}

void UpdateHistory::attemptLost(const QString &address, const QString &reason, bool wasPending) {
    if (wasPending)
        --d->pending;
    // Only the first loss is logged and emits recordingFailed, so a broken file does not flood the
    // log. Three losses give one message and three unrecordedChanged signals, with 1, 2 and 3.
    if (++d->unrecorded == 1) {
        d->problem = reason;
        // A history that did not open said so then, once.
        if (d->ready().isOpen) {
            const QString message = QStringLiteral("The update history %1 could not record the update of %2: %3. "
                                                   "Updates go on without being recorded.")
                                        .arg(d->shownPath(), address, reason);
            d->log.error(message);
            emit recordingFailed(message);
        }
    }
    emit unrecordedChanged(d->unrecorded);
    if (wasPending && d->pending == 0 && d->changesPending == 0)
        emit drained();
}

void UpdateHistory::inventoryWritten(const InventoryDone &done, const QString &failure) {
    --d->changesPending;
    if (!failure.isEmpty()) {
        const QString message =
            QStringLiteral("The farm inventory in %1 could not be updated: %2").arg(d->shownPath(), failure);
        d->log.error(message);
        emit inventoryFailed(message);
    }
    // Called on failure too, with the reason, and before drained, so that whoever waited in
    // flush() has already had the signals that done emits.
    if (done)
        done(*this, failure);
    if (d->pending == 0 && d->changesPending == 0)
        emit drained();
}

// Queues a change to the inventory. True means it was queued or, for a scan, set aside for the
// journal; false means it was refused, logged and announced. done runs only for a queued job that
// the writer reports on, so a scan set aside emits no scanRecorded.
bool UpdateHistory::submitInventory(std::function<std::optional<QSqlError>(QSqlDatabase &)> work, InventoryDone done,
                                    std::shared_ptr<const InventoryScan> scan) {
    const auto refuse = [this](const QString &reason) {
        const QString message =
            QStringLiteral("The farm inventory in %1 could not be updated: %2").arg(d->shownPath(), reason);
        d->log.error(message);
        emit inventoryFailed(message);
        return false;
    };
    if (!d->writer)
        return refuse(d->state.notWritable);
    HistoryWriter::Job job;
    job.kind = HistoryWriter::Job::Kind::Change;
    job.work = std::move(work);
    // Lets keepUnwritten() journal this job if it is never written. A change without a scan cannot
    // be journaled.
    job.scan = std::move(scan);
    job.done = [this, done = std::move(done)](const HistoryWriter::Result &result) {
        inventoryWritten(done, result.result == HistoryDatabase::WriteResult::Written ? QString() : result.reason);
    };
    if (!d->writer->enqueue(job)) {
        if (job.scan) {
            // Copied, because the scan is shared as const. It counts as accepted, though not as
            // pending.
            d->overflow.push_back({std::nullopt, *job.scan});
            return true;
        }
        return refuse(QStringLiteral("more than %1 changes were waiting to be written").arg(QueueCapacity));
    }
    ++d->changesPending;
    return true;
}

void UpdateHistory::submitScan(InventoryScan scan) {
    // Filled by the work and read by the report afterwards, so both hold the same object.
    auto changes = std::make_shared<InventoryChanges>();
    // One copy of the scan, for the writing thread and, if need be, the journal.
    const auto kept = std::make_shared<const InventoryScan>(std::move(scan));
    submitInventory([kept, changes](QSqlDatabase &db) { return HistoryWriter::writeScan(db, *kept, *changes); },
                    [changes](UpdateHistory &history, const QString &failure) {
                        if (failure.isEmpty())
                            emit history.scanRecorded(*changes);
                    },
                    kept);
}

// Carries no scan, so it cannot be kept for later: a full queue refuses it and closing before it
// is written loses it. The same holds for label changes.
void UpdateHistory::submitForget(QStringList identities) {
    submitInventory(
        [identities = std::move(identities)](QSqlDatabase &db) {
            int forgotten = 0;
            return FarmInventoryStore::forget(db, identities, forgotten);
        },
        [](UpdateHistory &history, const QString &failure) {
            if (failure.isEmpty())
                emit history.inventoryChanged();
        });
}

void UpdateHistory::submitLabels(QStringList identities, LabelChange change) {
    submitInventory(
        [identities = std::move(identities), change = std::move(change)](QSqlDatabase &db) {
            int changed = 0;
            return FarmInventoryStore::setLabels(db, identities, change, changed);
        },
        [](UpdateHistory &history, const QString &failure) {
            if (failure.isEmpty())
                emit history.inventoryChanged();
        });
}

// Adds to neither pending count, so flush() does not wait for it and its report lowers nothing.
void UpdateHistory::submitLabelsRead() {
    if (!d->writer)
        return;
    auto labels = std::make_shared<QHash<QString, MinerLabels>>();
    HistoryWriter::Job job;
    job.kind = HistoryWriter::Job::Kind::Read;
    // An older file read as it is has no inventory yet.
    job.schema = HistoryDatabase::InventorySchema;
    job.work = [labels](QSqlDatabase &db) {
        // Starts from nothing, so that running the work again would not mix in rows of an earlier
        // try.
        labels->clear();
        return FarmInventoryStore::readLabels(
            db, [&labels](const QString &identity, const QString &address, const MinerLabels &minerLabels) {
                // Each miner is entered under its identity and its address, so either finds its
                // labels. If two rows share a key, the later one replaces the earlier.
                labels->insert(identity, minerLabels);
                labels->insert(address, minerLabels);
            });
    };
    job.done = [this, labels](const HistoryWriter::Result &) { emit labelsRead(*labels); };
    // With the queue full the labels shown stay as they were, as they do when a read fails.
    d->writer->enqueue(job);
}

// The common path of the direct inventory changes: one transaction on the calling thread, and a
// throw unless it was written. The callers therefore return their counts and lists only for
// changes that are in the file.
void UpdateHistory::changeNow(const QString &what,
                              const std::function<std::optional<QSqlError>(QSqlDatabase &)> &work) {
    QSqlDatabase &db = d->writing();
    QString reason;
    if (HistoryDatabase::inTransaction(db, reason, [&] { return work(db); }) != HistoryDatabase::WriteResult::Written)
        throw d->storageFailure(what, reason);
}

InventoryChanges UpdateHistory::recordScan(const InventoryScan &scan) {
    InventoryChanges changes;
    changeNow(QStringLiteral("could not record the scan"),
              [&](QSqlDatabase &db) { return HistoryWriter::writeScan(db, scan, changes); });
    return changes;
}

int UpdateHistory::forget(const QStringList &identities) {
    int forgotten = 0;
    changeNow(QStringLiteral("could not forget miners"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::forget(db, identities, forgotten); });
    return forgotten;
}

int UpdateHistory::setLabels(const QStringList &identities, const LabelChange &change) {
    int changed = 0;
    changeNow(QStringLiteral("could not label miners"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::setLabels(db, identities, change, changed); });
    return changed;
}

QStringList UpdateHistory::replaceLabels(const std::vector<std::pair<QString, MinerLabels>> &labels) {
    QStringList unknown;
    changeNow(QStringLiteral("could not import labels"),
              [&](QSqlDatabase &db) { return FarmInventoryStore::replaceLabels(db, labels, unknown); });
    return unknown;
}

void UpdateHistory::readInventory(const InventoryFilter &filter,
                                  const std::function<bool(const InventoryEntry &)> &take) const {
    // A missing inventory has two meanings: a history that did not open is an error, while an open
    // one without these tables has no miners to give.
    if (!d->ready().has(HistoryDatabase::InventorySchema)) {
        if (!d->state.isOpen)
            throw d->storageFailure(QStringLiteral("is not open"), d->state.openFailure);
        return;
    }
    FarmInventoryStore::Filter store;
    store.missingOnly = filter.missingOnly;
    store.identityOrAddress = filter.identityOrAddress;
    if (auto error = FarmInventoryStore::read(d->reading(), store, take))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
}

std::vector<InventoryEntry> UpdateHistory::inventory(const InventoryFilter &filter) const {
    std::vector<InventoryEntry> entries;
    readInventory(filter, [&entries](const InventoryEntry &entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

// An invalid time means that the file has no inventory tables, which is no error.
QDateTime UpdateHistory::lastScanTime() const {
    QDateTime at;
    if (!d->ready().has(HistoryDatabase::InventorySchema)) {
        if (!d->state.isOpen)
            throw d->storageFailure(QStringLiteral("is not open"), d->state.openFailure);
        return at;
    }
    if (auto error = FarmInventoryStore::lastScan(d->reading(), at))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
    return at;
}

namespace {

// The list comes without entries, so each rollout that has not ended is read again in full when
// they are wanted. With 10 rollouts of which 1 is running, that is one list and one read; the 9
// ended ones keep only their counts.
std::optional<QSqlError> listRollouts(const QSqlDatabase &db, bool withOpenEntries,
                                      std::vector<RolloutRecord> &rollouts) {
    if (auto error = RolloutStore::list(db, rollouts))
        return error;
    for (RolloutRecord &rollout : rollouts) {
        if (!withOpenEntries || rollout.isEnded())
            continue;
        RolloutRecord whole;
        bool found = false;
        if (auto error = RolloutStore::read(db, rollout.id, whole, found))
            return error;
        rollout.entries = std::move(whole.entries);
    }
    return std::nullopt;
}

} // namespace

std::vector<RolloutRecord> UpdateHistory::rollouts(bool withOpenEntries) const {
    std::vector<RolloutRecord> rollouts;
    if (!d->ready().has(HistoryDatabase::RolloutSchema)) {
        if (!d->state.isOpen)
            throw d->storageFailure(QStringLiteral("is not open"), d->state.openFailure);
        return rollouts;
    }
    if (auto error = listRollouts(d->reading(), withOpenEntries, rollouts))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
    return rollouts;
}

// Nothing is returned both for an unknown id and for a file without the rollout tables; a history
// that is not open or cannot be read throws.
std::optional<RolloutRecord> UpdateHistory::rollout(const QString &id) const {
    if (!d->ready().has(HistoryDatabase::RolloutSchema)) {
        if (!d->state.isOpen)
            throw d->storageFailure(QStringLiteral("is not open"), d->state.openFailure);
        return std::nullopt;
    }
    RolloutRecord rollout;
    bool found = false;
    if (auto error = RolloutStore::read(d->reading(), id, rollout, found))
        throw d->storageFailure(QStringLiteral("cannot be read"), HistoryDatabase::errorOf(*error));
    if (!found)
        return std::nullopt;
    return rollout;
}

QCoro::Task<std::vector<RolloutRecord>> UpdateHistory::fetchRollouts() const {
    co_return co_await fetchRolloutsOf({});
}

// The id must not be empty, because fetchRolloutsOf() takes an empty one to mean every rollout.
QCoro::Task<std::optional<RolloutRecord>> UpdateHistory::fetchRollout(QString id) const {
    std::vector<RolloutRecord> found = co_await fetchRolloutsOf(std::move(id));
    if (found.empty())
        co_return std::nullopt;
    co_return std::move(found.front());
}

// Does for rollouts what fetch() does for attempts: a pool thread waits for the opening and reads
// over its own connection, and failures return as text. One id gives one rollout or none; an empty
// id gives them all, with entries for those not ended. A file without the rollout tables gives an
// empty list.
QCoro::Task<std::vector<RolloutRecord>> UpdateHistory::fetchRolloutsOf(QString id) const {
    struct Listed {
        std::vector<RolloutRecord> rollouts;
        QString failure;
    };
    const QString path = d->path;
    auto promise = std::make_shared<QPromise<Listed>>();
    QFuture<Listed> future = promise->future();
    promise->start();
    readers().start([promise, opening = d->opening, path, id] {
        Listed listed;
        try {
            // The reference stays good because the task's own copy of the future keeps the state
            // alive.
            const HistoryDatabase::State &state = opening.get();
            if (!state.isOpen) {
                listed.failure = state.openFailure;
            } else if (state.has(HistoryDatabase::RolloutSchema)) {
                HistoryDatabase::Connection connection;
                std::optional<QSqlError> error = connection.open(path, true);
                if (!error && id.isEmpty()) {
                    error = listRollouts(connection.db(), true, listed.rollouts);
                } else if (!error) {
                    RolloutRecord rollout;
                    bool found = false;
                    error = RolloutStore::read(connection.db(), id, rollout, found);
                    if (!error && found)
                        listed.rollouts.push_back(std::move(rollout));
                }
                if (error)
                    listed.failure = HistoryDatabase::errorOf(*error);
            }
        } catch (const std::future_error &) {
            listed.failure = QStringLiteral("it was closed before it opened");
        }
        promise->addResult(std::move(listed));
        promise->finish();
    });
    Listed listed = co_await future;
    if (!listed.failure.isEmpty())
        throw storageFailure(path, QStringLiteral("cannot be read"), listed.failure);
    co_return std::move(listed.rollouts);
}

// Queues one step of a rollout. done is called with false when the step is refused, else with the
// writer's result. A job left over at closing is dropped without that call, so a caller that must
// hear back has to notice the destruction of done, as markTransfer() does.
void UpdateHistory::submitRolloutChange(const QString &id, std::function<std::optional<QSqlError>(QSqlDatabase &)> work,
                                        std::function<void(bool)> done) {
    if (!d->writer) {
        // A history that cannot be written said so when it opened.
        if (done)
            done(false);
        return;
    }
    HistoryWriter::Job job;
    job.kind = HistoryWriter::Job::Kind::Change;
    job.work = std::move(work);
    job.done = [this, id, done](const HistoryWriter::Result &result) {
        const bool written = result.result == HistoryDatabase::WriteResult::Written;
        // Lowered first, because rolloutChangeWritten() emits drained when it finds both counts at
        // zero.
        --d->changesPending;
        rolloutChangeWritten(id, written ? QString() : result.reason);
        if (done)
            done(written);
    };
    if (!d->writer->enqueue(job)) {
        // The refused change was never counted, so only the failure is told here.
        rolloutChangeWritten(id, QStringLiteral("more than %1 changes were waiting to be written").arg(QueueCapacity));
        if (done)
            done(false);
        return;
    }
    ++d->changesPending;
}

// Tells a failure once per rollout: fifty failed steps of one rollout give one message, and
// another rollout still gets its own. Successful steps pass through here too, for the drained
// check.
void UpdateHistory::rolloutChangeWritten(const QString &id, const QString &failure) {
    if (!failure.isEmpty() && !d->rolloutsNotKept.contains(id)) {
        d->rolloutsNotKept.insert(id);
        const QString message = QStringLiteral("The update history %1 could not keep the state of rollout %2: %3. "
                                               "The rollout goes on; if this program ends before it does, it cannot "
                                               "be resumed from where it stood.")
                                    .arg(d->shownPath(), id, failure);
        d->log.error(message);
        emit rolloutKeepingFailed(message);
    }
    if (d->pending == 0 && d->changesPending == 0)
        emit drained();
}

void UpdateHistory::submitRollout(RolloutRecord rollout) {
    // Taken before the record is moved away. The record is then shared, so that copying the work
    // does not copy the whole plan.
    const QString id = rollout.id;
    auto kept = std::make_shared<const RolloutRecord>(std::move(rollout));
    submitRolloutChange(id, [kept](QSqlDatabase &db) { return RolloutStore::begin(db, *kept); });
}

void UpdateHistory::submitRolloutPosition(QString id, RolloutRecord::Position position, QString host, qint64 pid,
                                          std::vector<int> reopened) {
    submitRolloutChange(id,
                        [=](QSqlDatabase &db) { return RolloutStore::move(db, id, position, host, pid, reopened); });
}

// True only when the mark was written within the bound. A false at the bound does not withdraw the
// job, which may still be written later.
QCoro::Task<bool> UpdateHistory::markTransfer(QString id, int position, std::chrono::milliseconds bound) {
    // Told once: written or not, the end of the bound, or false when the job goes unwritten with the
    // history (closed, or this program ending), which may happen on the writing thread.
    struct Told {
        QPromise<bool> promise;
        std::atomic_flag told;
        Told() { promise.start(); }
        Q_DISABLE_COPY_MOVE(Told)
        ~Told() { tell(false); }
        void tell(bool written) {
            // The first answer wins. The report, the timer and the destructor may each try,
            // possibly on different threads, and a promise must be finished only once.
            if (told.test_and_set())
                return;
            promise.addResult(written);
            promise.finish();
        }
    };
    auto told = std::make_shared<Told>();
    QFuture<bool> future = told->promise.future();
    // The time of the call, not of the write, which may come later when the queue is long.
    const QDateTime at = QDateTime::currentDateTimeUtc();
    submitRolloutChange(
        id, [id, position, at](QSqlDatabase &db) { return RolloutStore::markTransfer(db, id, position, at); },
        [told](bool written) { told->tell(written); });
    // Context of the timer below: it is destroyed when the coroutine ends, which cancels a timer
    // still running and releases its hold on told.
    const QObject bounded;
    QTimer::singleShot(bound, &bounded, [told] { told->tell(false); });
    // Gives up the coroutine's own hold. Otherwise Told would live as long as the wait itself, and
    // its destructor could never give the final false. From here only the job and the timer keep
    // it.
    told.reset();
    co_return co_await future;
}

// Nobody waits for this step; a failure is told only through rolloutChangeWritten().
void UpdateHistory::submitWaiting(QString id, int position) {
    submitRolloutChange(id, [id, position](QSqlDatabase &db) { return RolloutStore::markWaiting(db, id, position); });
}
