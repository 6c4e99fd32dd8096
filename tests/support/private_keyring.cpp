/*
 * Runs a session bus and a gnome-keyring-daemon of its own, with their folders under a temporary
 * directory. start() brings the bus up first because the daemon needs its address, then hands over
 * the password and polls secretServiceIsUp() until the service is registered. A step that fails
 * throws, and the constructor then stops whatever is already running.
 */
#include "private_keyring.h"

#include <QDir>
#include <QThread>

#include <stdexcept>

namespace {

// Asks the bus itself whether the name has an owner. A query that cannot start or takes over five
// seconds counts as not up, so the caller simply tries again.
bool secretServiceIsUp(const QString &busAddress) {
    QProcess query;
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--bus=") + busAddress, QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                 QStringLiteral("string:org.freedesktop.secrets")});
    return query.waitForFinished(5000) && query.readAllStandardOutput().contains("boolean true");
}

} // namespace

PrivateKeyring::PrivateKeyring() {
    // The destructor does not run when the constructor throws, so the processes have to be stopped
    // here.
    try {
        start();
    } catch (...) {
        stop();
        throw;
    }
}

PrivateKeyring::~PrivateKeyring() {
    stop();
}

void PrivateKeyring::start() {
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary directory for the keyring");
    const QString root = m_dir.path();
    for (const char *sub : {"data/keyrings", "runtime", "home"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // The XDG rules want the runtime folder accessible to its owner alone.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // With --nofork the daemon stays the process that m_bus controls, so stop() can end it.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                 QStringLiteral("--address=unix:path=") + root + QStringLiteral("/bus"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForReadyRead(10000))
        throw std::runtime_error("dbus-daemon did not start");
    // The daemon prints the address clients should use; trimmed() drops the line end.
    m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                                             QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(10000))
        throw std::runtime_error("gnome-keyring-daemon did not start");
    // A throwaway password unlocks the fresh login keyring.
    m_keyring.write("tavro-private-keyring");
    m_keyring.waitForBytesWritten(10000);
    // The daemon reads the password up to the end of its input, so it would keep waiting if the
    // channel stayed open.
    m_keyring.closeWriteChannel();
    // The pauses add up to about ten seconds; the queries' own time comes on top.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (secretServiceIsUp(m_busAddress))
            return;
        QThread::msleep(100);
    }
    throw std::runtime_error(QStringLiteral("the private keyring did not come up on %1 (daemon state %2, exit %3)")
                                 .arg(m_busAddress)
                                 .arg(int(m_keyring.state()))
                                 .arg(m_keyring.exitCode())
                                 .toStdString());
}

void PrivateKeyring::stop() {
    // The keyring goes first, while the bus it is connected to still runs.
    for (QProcess *process : {&m_keyring, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        // Collects a killed process; after a normal end it returns at once.
        process->waitForFinished(5000);
    }
}
