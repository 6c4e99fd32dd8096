#include "core/miner/fleet_csv.h"

#include <QStringList>

#include <algorithm>

namespace {
const QString Unknown = QStringLiteral("unknown");

QString record(const QStringList &fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString &field : fields)
        quoted << FleetCsv::field(field);
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}
} // namespace

QString FleetCsv::csv(const QList<MinerRow> &rows) {
    QString text = record({QStringLiteral("address"), QStringLiteral("host_name"), QStringLiteral("model"),
                           QStringLiteral("platform"), QStringLiteral("install_type"), QStringLiteral("build_name"),
                           QStringLiteral("fw_version"), QStringLiteral("available_versions")});
    for (const MinerRow &row : rows) {
        text += record({row.address, row.hostName, row.model, row.platform, row.installType, row.buildName,
                        row.fwVersion.value_or(Unknown), row.offeredVersions()});
    }
    return text;
}

bool FleetCsv::isBidiControl(QChar c) {
    const char16_t code = c.unicode();
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

QString FleetCsv::field(const QString &raw) {
    // Texts come from devices on the network. Control characters go; a cell that a spreadsheet would
    // run as a formula (= + - @ first) is kept as text by a leading apostrophe, as those programs
    // expect.
    QString text;
    text.reserve(raw.size());
    for (const QChar c : raw) {
        if (c.category() != QChar::Other_Control && !isBidiControl(c))
            text += c;
    }
    static const QString formula = QStringLiteral("=+-@");
    if (!text.isEmpty() && formula.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    static const QString special = QStringLiteral(",\"");
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes)
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
