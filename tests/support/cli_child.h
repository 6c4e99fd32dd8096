#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

class QProcess;

// What a finished tavro-cli child left: its exit code (-1 when it crashed or was killed) and its output.
struct CliOutcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// The environment of a tavro-cli child: its user folders (configuration, cache, data) under home, the
// Secret Service on busAddress, the update host at updateBase, and colours not switched off.
QProcessEnvironment cliEnvironment(const QString &home, const QString &busAddress, const QUrl &updateBase);

// Waits up to a minute for the child to end, serving this thread's event loop meanwhile (the simulators
// answer on it), kills it when it does not, and collects what it printed.
CliOutcome finishCli(QProcess &process);
