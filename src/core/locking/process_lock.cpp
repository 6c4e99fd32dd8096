#include "core/locking/process_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {
// Beside the lock file: which program holds it and since when, for the message of a process that
// finds it held. The lock file itself names only the application, the same for tavro and tavro-cli.
QString holderPathOf(const QString &lockPath) {
    return lockPath + QStringLiteral(".holder");
}
} // namespace

ProcessLock::ProcessLock(QString path) : m_path(std::move(path)), m_file(std::make_unique<QLockFile>(m_path)) {
    // Held for as long as an update or a halted rollout lasts, which can be hours: only a holder
    // that is no longer running gives the lock up.
    m_file->setStaleLockTime(0);
}

ProcessLock::~ProcessLock() {
    release();
}

QString ProcessLock::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tavro/fleet.lock");
}

std::optional<QString> ProcessLock::tryAcquire() {
    if (m_held)
        return std::nullopt;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_file->tryLock(0)) {
        m_held = true;
        QSaveFile holder(holderPathOf(m_path));
        if (holder.open(QIODevice::WriteOnly)) {
            const QJsonObject about{
                {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                {QStringLiteral("program"), QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName()},
                {QStringLiteral("since"), QDateTime::currentDateTime().toString(Qt::ISODate)}};
            holder.write(QJsonDocument(about).toJson(QJsonDocument::Compact));
            holder.commit();
        }
        return std::nullopt;
    }
    if (m_file->error() == QLockFile::LockFailedError)
        return holderText();
    const QString reason = m_file->error() == QLockFile::PermissionError ? QStringLiteral("permission denied")
                                                                         : QStringLiteral("unknown error");
    return UnusableText.arg(QDir::toNativeSeparators(m_path), reason);
}

std::optional<QString> ProcessLock::otherHolder() {
    if (m_held)
        return std::nullopt;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_file->tryLock(0)) {
        m_file->unlock();
        return std::nullopt;
    }
    if (m_file->error() == QLockFile::LockFailedError)
        return holderText();
    return std::nullopt;
}

std::optional<ProcessLock::Holder> ProcessLock::otherHolderProcess() {
    if (!otherHolder())
        return std::nullopt;
    Holder holder;
    QString program;
    if (!m_file->getLockInfo(&holder.pid, &holder.host, &program))
        return std::nullopt;
    return holder;
}

void ProcessLock::release() {
    if (!m_held)
        return;
    m_file->unlock();
    m_held = false;
}

QString ProcessLock::holderText() const {
    qint64 pid = 0;
    QString host;
    QString program;
    m_file->getLockInfo(&pid, &host, &program);
    QDateTime since = QFileInfo(m_path).lastModified();
    QFile holder(holderPathOf(m_path));
    // Read only when it is a small regular file: it is a text for people, nothing more.
    if (QFileInfo(holder).isFile() && !QFileInfo(holder).isSymLink() && holder.size() < 4096 &&
        holder.open(QIODevice::ReadOnly)) {
        const QJsonObject about = QJsonDocument::fromJson(holder.readAll()).object();
        if (about.value(QStringLiteral("pid")).toInteger() == pid) {
            program = about.value(QStringLiteral("program")).toString(program);
            const QDateTime written =
                QDateTime::fromString(about.value(QStringLiteral("since")).toString(), Qt::ISODate);
            if (written.isValid())
                since = written;
        }
    }
    return HeldByText.arg(program.isEmpty() ? QStringLiteral("unknown program") : program, QString::number(pid),
                          since.isValid() ? since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                          : QStringLiteral("unknown"));
}
