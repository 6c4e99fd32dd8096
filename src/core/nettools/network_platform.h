#pragma once

#include <QString>
#include <QStringList>

// A program run by name with its arguments, never through a shell.
struct PlatformCommand {
    QString program;
    QStringList arguments;

    bool operator==(const PlatformCommand &) const = default;
};

// What the network tools do differently on each operating system: the command that shows the
// network configuration and how its output is shown, and the command that flushes the DNS cache.
// Every variant is compiled on every system; current() is the one of this build.
class NetworkPlatform {
    Q_DISABLE_COPY_MOVE(NetworkPlatform)

public:
    NetworkPlatform() = default;
    virtual ~NetworkPlatform() = default;

    static const NetworkPlatform &current();

    virtual PlatformCommand configurationCommand() const = 0;
    // The lines the configuration command's standard output is shown as.
    virtual QStringList configurationLines(const QString &standardOutput) const = 0;
    virtual QString configurationSuccessMessage() const = 0;
    virtual PlatformCommand flushCommand() const = 0;
};
