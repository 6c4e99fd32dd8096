#pragma once

#include <QLockFile>
#include <QString>

#include <memory>
#include <optional>

// The one-at-a-time rule between processes: the desktop application, tavro-cli and a scheduled job
// may run at once on one machine, and only one of them may update the fleet. A lock file in the data
// folder names its holder; a lock left by a process that died is taken over.
class ProcessLock final {
    Q_DISABLE_COPY_MOVE(ProcessLock)

public:
    // fleet.lock in the data folder that the history and the download cache share.
    static QString standardPath();

    explicit ProcessLock(QString path = standardPath());
    ~ProcessLock();

    // Takes the lock without waiting. None when it is ours now (or already was); else who holds it,
    // for people.
    std::optional<QString> tryAcquire();
    void release();
    // Who holds the lock now, when another does; the lock is left as it was and nothing is written.
    std::optional<QString> otherHolder();
    // The same as the process that holds it: its id and its computer's name, as QLockFile names them.
    struct Holder {
        qint64 pid = 0;
        QString host;
    };
    std::optional<Holder> otherHolderProcess();
    bool isHeld() const { return m_held; }
    const QString &path() const { return m_path; }

    static inline const QString HeldByText = QStringLiteral("another Tavro process is updating miners: %1 (process %2) "
                                                            "since %3; try again when it has ended");
    static inline const QString UnusableText = QStringLiteral("the lock file %1 cannot be used: %2");

private:
    QString holderText() const;

    QString m_path;
    std::unique_ptr<QLockFile> m_file;
    bool m_held = false;
};
