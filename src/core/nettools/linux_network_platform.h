/*
 * A stateless set of descriptions, which NetworkPlatform::current() also picks on a system that is
 * neither Windows nor macOS, since Linux is its fallback branch.
 */
#pragma once

#include "core/nettools/network_platform.h"

// Linux: "ip address" shown whole, "resolvectl flush-caches" (systemd-resolved).
class LinuxNetworkPlatform final : public NetworkPlatform {
public:
    LinuxNetworkPlatform() = default;

    PlatformCommand configurationCommand() const override;
    QStringList configurationLines(const QString &standardOutput) const override;
    QString configurationSuccessMessage() const override;
    PlatformCommand flushCommand() const override;
};
