#pragma once

#include "core/async/failure.h"
#include "core/history/attempt_filter.h"
#include "core/history/history_access.h"
#include "core/history/rollout_record.h"
#include "core/history/update_attempt.h"
#include "core/inventory/inventory_changes.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class EventLog;
class QSqlDatabase;
class QSqlError;

// The record of every update attempt and the farm inventory, kept in an SQLite file in the user's data
// folder that the desktop application and tavro-cli share, each possibly running at once. The file is
// opened, checked and written by a thread of its own (HistoryWriter): the caller's thread never waits
// for it, and another process holding the file locked never slows the thread that moves firmware
// bytes: what cannot be written yet waits in a queue until the lock is gone. Attempts are committed as
// soon as the thread gets to them (those that wait together in one transaction), in write-ahead-log
// mode, so a crash loses nothing already written and a reader never
// waits for a writer. What is still waiting when the program must end is kept in a journal beside the
// file, and the next program that records into the history adds it.
//
// What the file is and how it is opened is HistoryDatabase's; the attempts' table is AttemptStore's,
// the inventory's FarmInventoryStore's. This class is the one way the programs reach them.
class UpdateHistory final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateHistory)

public:
    using Row = RecordedAttempt;
    using Position = AttemptFilter::Position;
    using Filter = AttemptFilter;
    using Access = HistoryAccess;

    // Attempts waiting for the writing thread; more wait in memory, for the journal if need be.
    static constexpr int QueueCapacity = 10000;

    // The schema version this build writes: the number of migrations it knows.
    static int schemaVersion();
    // history.sqlite in the data folder that the download cache's index shares.
    static QString standardPath();

    // Starts opening the file on the history's thread and returns at once; opened() tells when it is
    // done. What is submitted meanwhile waits for it.
    explicit UpdateHistory(QString path = standardPath(), EventLog *log = nullptr, Access access = Access::Write,
                           QObject *parent = nullptr);
    ~UpdateHistory() override;

    const QString &path() const;
    // Whether opening is over, so that the calls below return without waiting.
    bool isReady() const;

    // The calls from here to startWriting() wait for the opening to be over when it is not yet: for
    // tavro-cli, tools and tests. A window asks them once isReady(), or on opened().
    // Open for reading; attempts are written only when isWritable() too.
    bool isOpen() const;
    bool isWritable() const;
    // Why the history could not be opened; empty while it is open.
    const QString &openFailure() const;
    // What opening had to tell the user: a file set aside, a history that is read-only or cannot be
    // opened. The same texts went to the event log.
    const QStringList &notices() const;
    // Where a damaged or foreign file was moved to; empty when none was.
    const QString &setAsidePath() const;
    // A newer version of Tavro owns the file: it is read as far as this version understands it, and
    // nothing is recorded into it.
    bool isOwnedByNewer() const;
    // A history opened for reading becomes one that records, as if opened so at first; what that had
    // to tell (a file set aside, a migration that failed) is added to notices() and returned. Nothing
    // happens to a history opened for writing.
    QStringList startWriting();

    // Attempts on a thread of their own, never the caller's: a page of rows newest first and, when
    // asked, how many rows match the filter (its limit and position aside) and how many there are in
    // all. Raises a Failure of kind Storage.
    struct Page {
        QList<Row> rows;
        qint64 matching = 0;
        qint64 total = 0;
    };
    QCoro::Task<Page> fetch(Filter filter, bool withCounts = false) const;

    // Commits one attempt on the calling thread, waiting for another process's lock up to the busy
    // time-out. For tools and tests that own the file; the application submits. Raises a Failure of
    // kind Storage.
    void record(const UpdateAttempt &attempt);

    // Calls take with each row, newest first, until it returns false; memory does not grow with the
    // number of rows. Raises a Failure of kind Storage.
    void read(const Filter &filter, const std::function<bool(const Row &)> &take) const;
    // Newest first. Raises a Failure of kind Storage.
    QList<Row> query(const Filter &filter) const;
    // How many rows the filter matches, its limit and position aside. Raises a Failure of kind Storage.
    qint64 count(const Filter &filter) const;

    // Attempts submitted and neither written nor given up yet.
    int pending() const;
    // Transactions the writing thread committed so far, for benchmarks.
    quint64 transactionsWritten() const;
    // Attempts that could not be recorded, and why the first of them could not.
    int unrecorded() const;
    const QString &recordingProblem() const;
    // "N attempts could not be recorded: reason", or empty while every attempt was.
    QString recordingNotice() const;

    // Waits until every submitted attempt and inventory change is written or given up, at most bound.
    // True when none is left.
    QCoro::Task<bool> flush(std::chrono::milliseconds bound);

    // What the history could not write before it closed: the attempts and scans kept in its journal
    // (see HistoryJournal), and what was lost with why.
    struct Kept {
        int journaled = 0;
        int lost = 0;
        QString reason;
    };
    // Waits as flush does; what is left then waits in the journal, for the next program that records
    // into the history to add, and this object records no more. Closing on destruction does the same.
    QCoro::Task<Kept> close(std::chrono::milliseconds bound);
    // The same at once, without waiting: for a program that must end now.
    Kept closeNow();
    // Attempts and scans waiting in the journal to be added to the file, and where they wait.
    int waiting() const;
    QString journalPath() const;
    // "N update records wait in PATH …", or empty while none does.
    QString waitingNotice() const;
    // Puts a scan the file refused (recordScan failed) into the journal, for the next program that
    // records into the history; why it could not, or nothing once it is on the disk.
    std::optional<QString> keepForLater(const InventoryScan &scan) const;

    // The farm inventory, kept in the same file: every miner ever seen and what the last scan of its
    // address found. The calls below run on the calling thread, waiting for another process's lock up
    // to the busy time-out (tavro-cli, tools, tests); the application submits. Each raises a Failure of
    // kind Storage.
    struct InventoryFilter {
        bool missingOnly = false;
        // The miner known by this identity or last seen at this address.
        QString identityOrAddress;
    };
    InventoryChanges recordScan(const InventoryScan &scan);
    // Forgets the missing miners among these identities (or addresses); present ones stay. How many went.
    int forget(const QStringList &identities);
    // How many known miners the change was applied to.
    int setLabels(const QStringList &identities, const LabelChange &change);
    // Replaces each named miner's labels, all or, when any is not known, none: those not known.
    QStringList replaceLabels(const std::vector<std::pair<QString, MinerLabels>> &labels);
    // In the order of their addresses, until take returns false.
    void readInventory(const InventoryFilter &filter, const std::function<bool(const InventoryEntry &)> &take) const;
    std::vector<InventoryEntry> inventory(const InventoryFilter &filter) const;
    // When the last recorded scan ended; invalid when none was.
    QDateTime lastScanTime() const;

    // Staged rollouts, kept in the file as they run so that another process can show one and go on with
    // it after the process that ran it died. Newest first, without their entries; one with them, none
    // when no rollout has the id. On the calling thread; each raises a Failure of kind Storage.
    // withOpenEntries: those that have not ended come with their entries.
    std::vector<RolloutRecord> rollouts(bool withOpenEntries = false) const;
    std::optional<RolloutRecord> rollout(const QString &id) const;
    // The same off the caller's thread, those that have not ended with their entries.
    QCoro::Task<std::vector<RolloutRecord>> fetchRollouts() const;
    QCoro::Task<std::optional<RolloutRecord>> fetchRollout(QString id) const;

    // What a running rollout changes, on the writing thread in order with its attempts (an attempt that
    // names its rollout's entry ends it, in the same transaction). The rollout as it starts, over what
    // was kept of it; where its waves stand after each wave, a halt, a resume or its end.
    void submitRollout(RolloutRecord rollout);
    void submitRolloutPosition(QString id, RolloutRecord::Position position, QString host, qint64 pid,
                               std::vector<int> reopened = {});
    // An entry's image is about to be sent: completes once that is in the file, true, or could not be
    // written, false. Nothing is sent before, so that a rollout resumed after a crash knows which miners
    // may have received an image.
    // At most bound: false then, and the mark is written when the file lets it.
    QCoro::Task<bool> markTransfer(QString id, int position, std::chrono::milliseconds bound);
    // The device took the image.
    void submitWaiting(QString id, int position);

public slots:
    // Queues the attempt for the writing thread and returns at once.
    void submit(UpdateAttempt attempt);
    // The same for the inventory, on the writing thread: scanRecorded or inventoryChanged tell the end.
    void submitScan(InventoryScan scan);
    void submitForget(QStringList identities);
    void submitLabels(QStringList identities, LabelChange change);
    // Reads the labels of the known miners on the writing thread, so that a file another process holds
    // never stalls the caller's event loop; labelsRead tells them. A read waits in line behind the
    // changes submitted before it, and reads are told in the order they were asked for: labels asked for
    // after a change include it, and an older read never arrives after a newer one. A read that fails
    // tells nothing (opening said what is wrong with the file).
    void submitLabelsRead();

signals:
    // Opening is over: isOpen() and the others tell what it found.
    void opened();
    void recorded(qint64 id);
    // The first attempt that could not be recorded, with the text the event log got; later ones only
    // change unrecorded().
    void recordingFailed(const QString &message);
    void unrecordedChanged(int count);
    // Nothing is pending any more.
    void drained();
    // A submitted scan is in the inventory, with what it changed.
    void scanRecorded(const InventoryChanges &changes);
    // Submitted labels or forgotten miners are in the inventory.
    void inventoryChanged();
    // A submitted change of the inventory could not be written, with the text the event log got.
    void inventoryFailed(const QString &message);
    // The state of a rollout could not be kept, with the text the event log got: told once per rollout.
    void rolloutKeepingFailed(const QString &message);
    // The labels of every labelled miner, by its identity and by its last address.
    void labelsRead(const QHash<QString, MinerLabels> &labels);
    // The records that waited in the journal were added, this many of them (the rest were there already).
    void journalMerged(int added);

private:
    class Private;
    using InventoryDone = std::function<void(UpdateHistory &, const QString &failure)>;

    bool submitInventory(std::function<std::optional<QSqlError>(QSqlDatabase &)> work, InventoryDone done,
                         std::shared_ptr<const InventoryScan> scan = nullptr);
    // Every rollout (id empty) or the one with the id, on a reader thread.
    QCoro::Task<std::vector<RolloutRecord>> fetchRolloutsOf(QString id) const;
    void startWriter();
    void applyOpened();
    Kept keepUnwritten(std::chrono::milliseconds lockPatience);
    void journalAdded(bool added, int merged, const QString &reason);
    void inventoryWritten(const InventoryDone &done, const QString &failure);
    // A rollout's change for the writing thread; done is told whether it was written.
    void submitRolloutChange(const QString &id, std::function<std::optional<QSqlError>(QSqlDatabase &)> work,
                             std::function<void(bool)> done = {});
    void rolloutChangeWritten(const QString &id, const QString &failure);
    void changeNow(const QString &what, const std::function<std::optional<QSqlError>(QSqlDatabase &)> &work);

    void attemptWritten(qint64 id);
    void attemptLost(const QString &address, const QString &reason, bool wasPending);

    std::unique_ptr<Private> d;
};
