/*
 * Supplies the Linux commands and display texts as plain data; CommandRunner starts the programs.
 */
#include "core/nettools/linux_network_platform.h"

PlatformCommand LinuxNetworkPlatform::configurationCommand() const {
    return {QStringLiteral("ip"), {QStringLiteral("address")}};
}

QStringList LinuxNetworkPlatform::configurationLines(const QString &standardOutput) const {
    // A single list entry, so NetworkTools appends the heading and the whole output in one call.
    return {QStringLiteral("ip Result:\n") + standardOutput};
}

QString LinuxNetworkPlatform::configurationSuccessMessage() const {
    return QStringLiteral("Successfully ran ip");
}

PlatformCommand LinuxNetworkPlatform::flushCommand() const {
    return {QStringLiteral("resolvectl"), {QStringLiteral("flush-caches")}};
}
