/*
 * Describes the macOS commands without running them; it has no fields, so one const object can
 * serve every run.
 */
#pragma once

#include "core/nettools/network_platform.h"

// macOS: "ifconfig" shown whole, "dscacheutil -flushcache".
class MacNetworkPlatform final : public NetworkPlatform {
public:
    MacNetworkPlatform() = default;

    PlatformCommand configurationCommand() const override;
    QStringList configurationLines(const QString &standardOutput) const override;
    QString configurationSuccessMessage() const override;
    PlatformCommand flushCommand() const override;
};
