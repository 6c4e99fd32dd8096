/*
 * Prepares the environment of a child process and gathers what the child left. The environment has
 * to be set on the QProcess before it starts; finishCli() takes a process already started.
 */
#include "cli_child.h"

#include <QProcess>
#include <QSignalSpy>

QProcessEnvironment cliEnvironment(const QString &home, const QString &busAddress, const QUrl &updateBase) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("TAVRO_UPDATE_BASE_URL"), updateBase.toString());
    environment.remove(QStringLiteral("NO_COLOR"));
    return environment;
}

CliOutcome finishCli(QProcess &process) {
    QSignalSpy finished(&process, &QProcess::finished);
    // A child that has already ended sends no further finished signal, so without the state check
    // the wait would last the whole minute.
    if (process.state() != QProcess::NotRunning && !finished.wait(60000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // An exit code means something only after a normal exit; a killed child gives -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}
