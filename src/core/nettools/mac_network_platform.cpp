/*
 * Supplies the macOS commands and display texts as plain data; ifconfig without arguments lists
 * the active interfaces.
 */
#include "core/nettools/mac_network_platform.h"

PlatformCommand MacNetworkPlatform::configurationCommand() const {
    return {QStringLiteral("ifconfig"), {}};
}

QStringList MacNetworkPlatform::configurationLines(const QString &standardOutput) const {
    // One entry holding heading and output together, so the text is not cut into lines here.
    return {QStringLiteral("ifconfig Result:\n") + standardOutput};
}

QString MacNetworkPlatform::configurationSuccessMessage() const {
    return QStringLiteral("Successfully ran ifconfig");
}

PlatformCommand MacNetworkPlatform::flushCommand() const {
    return {QStringLiteral("dscacheutil"), {QStringLiteral("-flushcache")}};
}
