#pragma once

#include "core/history/update_attempt.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class EventLog;

// The record of every update attempt, kept in an SQLite file in the user's data folder that the
// desktop application and tavro-cli share, each possibly running at once. Each attempt is committed
// on its own the moment it is known, in write-ahead-log mode, so a crash loses nothing recorded
// before it and a reader never waits for a writer. A file that is not a sound database, or that a
// newer build has moved to a schema this one does not know, is set aside under a new name, never
// overwritten, and a new file is started; the event log says so.
class UpdateHistory final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateHistory)

public:
    struct Row {
        qint64 id = 0;
        UpdateAttempt attempt;
    };

    // Empty texts and no outcome match every row. A limit of 0 means no limit.
    struct Filter {
        QString address;
        QString rolloutId;
        std::optional<MinerUpdateOutcome::Kind> outcome;
        int limit = 0;
    };

    static constexpr std::chrono::milliseconds BusyTimeout{5000};

    // The schema version this build writes: the number of migrations it knows.
    static int schemaVersion();
    // history.sqlite in the data folder that the download cache's index shares.
    static QString standardPath();

    // Opens (or creates) the file at once; whether that worked is told by isOpen(), never thrown.
    explicit UpdateHistory(QString path = standardPath(), EventLog *log = nullptr, QObject *parent = nullptr);
    ~UpdateHistory() override;

    const QString &path() const { return m_path; }
    bool isOpen() const { return m_open; }
    // Why the history could not be opened; empty while it is open.
    const QString &openFailure() const { return m_openFailure; }
    // What opening had to tell the user: a file set aside, or the reason it could not be opened.
    // The same texts went to the event log.
    const QStringList &notices() const { return m_notices; }
    // Where a damaged or newer file was moved to; empty when none was.
    const QString &setAsidePath() const { return m_setAsidePath; }

    // Commits one attempt in a transaction of its own. Raises a Failure of kind Storage.
    void record(const UpdateAttempt &attempt);
    // Newest first. Raises a Failure of kind Storage.
    QList<Row> query(const Filter &filter) const;

    // Records one attempt as it ended. A history that is not open or a write that fails is written
    // to the event log; the update goes on either way.
    void submit(UpdateAttempt attempt);

signals:
    void recorded(qint64 id);

private:
    enum class Verdict { Open, Damaged, Newer, Failed };

    void open();
    Verdict tryOpen(QString &reason);
    Verdict migrate(QString &reason);
    void closeConnection();
    bool setAside(const QString &kind);
    void note(const QString &message);
    Failure storageFailure(const QString &what, const QString &reason) const;

    QString m_path;
    EventLog &m_log;
    QString m_connection;
    QSqlDatabase m_db;
    std::optional<QSqlQuery> m_insert;
    bool m_open = false;
    QString m_openFailure;
    QStringList m_notices;
    QString m_setAsidePath;
};
