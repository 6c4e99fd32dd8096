#pragma once

#include "core/history/history_access.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// The update history's SQLite file: what stands at its path, opening it, its schema and its
// migrations, and what every part that reads or writes it shares (connections, transactions, telling
// a busy file from a broken one). The attempts' and the inventory's tables are their stores' own;
// this part only puts their schema steps in order.
//
// Only a regular file is opened, and it is read before anything is written into it: a file that is
// not a sound database or that holds another program's tables is set aside by a program that records,
// under a new name, byte for byte as it was, and a new history is started. A file that a newer build
// has moved to a schema this one does not know is never moved: it is read as far as this build
// understands it. Opened for reading, nothing in the file or its folder is created, migrated, renamed
// or written.
class HistoryDatabase final {
public:
    using Access = HistoryAccess;
    enum class WriteResult { Written, Busy, Failed };

    static constexpr std::chrono::milliseconds BusyTimeout{5000};
    // The first schema whose attempts name the rollout they undo.
    static constexpr int RollbackSchema = 4;
    // The first schema with the farm inventory's tables and the attempts' identities.
    static constexpr int InventorySchema = 5;
    // The first schema that keeps staged rollouts while they run.
    static constexpr int RolloutSchema = 6;

    // The schema version this build writes: the number of migrations it knows.
    static int schemaVersion();

    // What opening found and did.
    struct State {
        // Open for reading; written only when writable too.
        bool isOpen = false;
        // Opened for reading where no history is yet: it reads as empty.
        bool empty = false;
        bool writable = false;
        // A newer version of Tavro owns the file: read as far as this version understands it.
        bool ownedByNewer = false;
        // The schema version read (after the migration, when it could be written).
        int fileVersion = 0;
        // Why it could not be opened; empty while it is open.
        QString openFailure;
        // It could not be opened only because another process held it for longer than the busy time-out.
        bool busy = false;
        // Why it cannot be written, while it is open.
        QString notWritable;
        // What the user must be told: a file set aside, a history that is read-only or cannot be opened.
        QStringList notices;
        // Where a damaged or foreign file was moved to; empty when none was.
        QString setAsidePath;

        // Whether its tables have what a schema version added.
        bool has(int schema) const { return isOpen && !empty && fileVersion >= schema; }
    };

    // Looks at what stands at path and opens it as access allows. Waits, up to the busy time-out, for
    // another process creating or migrating the file: never call it on a thread that must stay
    // responsive.
    static State open(const QString &path, Access access);

    // A connection that is closed and removed with its scope, on the thread that made it.
    class Connection final {
        Q_DISABLE_COPY_MOVE(Connection)

    public:
        Connection();
        ~Connection();

        // Returns the reason it could not be opened, or nothing.
        std::optional<QSqlError> open(const QString &path, bool readOnly,
                                      std::chrono::milliseconds busyTimeout = BusyTimeout);
        void close();
        bool isOpen() const { return m_db.isOpen(); }
        QSqlDatabase &db() { return m_db; }
        const QSqlDatabase &db() const { return m_db; }

    private:
        QString m_name;
        QSqlDatabase m_db;
    };

    // The driver's text, never empty.
    static QString errorOf(const QSqlError &error);
    // Another connection holds the file for now: trying again later may work.
    static bool isBusy(const QSqlError &error);
    // The file is not a sound database.
    static bool isDamage(const QSqlError &error);
    static WriteResult resultOf(const QSqlError &error) {
        return isBusy(error) ? WriteResult::Busy : WriteResult::Failed;
    }

    // Runs body in a transaction that holds the write lock from its start, so that what it reads is what
    // it changes; nothing of it stays when it fails.
    static WriteResult inTransaction(QSqlDatabase &db, QString &reason,
                                     const std::function<std::optional<QSqlError>()> &body);

private:
    class Opener;
    static const QList<QStringList> &migrations();
};
