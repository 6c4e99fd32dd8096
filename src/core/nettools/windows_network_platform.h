#pragma once

#include "core/nettools/network_platform.h"

// Windows: "ipconfig /all" reduced to five lines, "ipconfig /flushdns".
class WindowsNetworkPlatform final : public NetworkPlatform {
public:
    WindowsNetworkPlatform() = default;

    // The host name, IPv4 address, subnet mask, default gateway and DNS servers lines of
    // "ipconfig /all", each trimmed and whole (label, dotted leader and value), in that order. With
    // several adapters the last one that prints a line wins; a line no adapter printed stays empty.
    // Only the labelled line of the DNS servers is taken, not the further servers under it.
    static QStringList extractIpconfig(const QString &standardOutput);

    PlatformCommand configurationCommand() const override;
    QStringList configurationLines(const QString &standardOutput) const override;
    QString configurationSuccessMessage() const override;
    PlatformCommand flushCommand() const override;
};
