/*
 * Reduces the output of ipconfig to five fixed rows by looking for English labels in each line,
 * and names the commands that show the configuration and flush the DNS cache. Output without these
 * labels, such as that of a Windows in another language, gives five empty rows.
 */
#include "core/nettools/windows_network_platform.h"

#include <array>

QStringList WindowsNetworkPlatform::extractIpconfig(const QString &standardOutput) {
    // The enumerators are the row numbers of the result, independent of the test order below;
    // FieldCount sizes both the label array and the list.
    enum Field { HostName, IPv4Address, SubnetMask, DefaultGateway, DnsServers, FieldCount };
    // The order of the tests decides which field a line belongs to when it holds more than one label.
    static const std::array<std::pair<QString, Field>, FieldCount> labels{{
        {QStringLiteral("Host Name"), HostName},
        {QStringLiteral("DNS Servers"), DnsServers},
        {QStringLiteral("IPv4 Address"), IPv4Address},
        {QStringLiteral("Subnet Mask"), SubnetMask},
        {QStringLiteral("Default Gateway"), DefaultGateway},
    }};
    QStringList fields(FieldCount);
    for (const QString &line : standardOutput.split(QLatin1Char('\n'))) {
        for (const auto &[label, field] : labels) {
            if (line.contains(label)) {
                // Trimming also removes the carriage return that splitting at the line feed leaves
                // behind.
                fields[field] = line.trimmed();
                break;
            }
        }
    }
    return fields;
}

PlatformCommand WindowsNetworkPlatform::configurationCommand() const {
    return {QStringLiteral("ipconfig"), {QStringLiteral("/all")}};
}

QStringList WindowsNetworkPlatform::configurationLines(const QString &standardOutput) const {
    return extractIpconfig(standardOutput);
}

QString WindowsNetworkPlatform::configurationSuccessMessage() const {
    return QStringLiteral("Successfully ran ipconfig");
}

PlatformCommand WindowsNetworkPlatform::flushCommand() const {
    return {QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}};
}
