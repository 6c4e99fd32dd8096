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
                           QStringLiteral("fw_version"), QStringLiteral("available_versions"), QStringLiteral("status"),
                           QStringLiteral("mac")});
    for (const MinerRow &row : rows) {
        text += record({row.address, row.hostName, row.model, row.platform, row.installType, row.buildName,
                        row.fwVersion.value_or(Unknown), row.offeredVersions(), row.status(), row.mac});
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
    const auto unwanted = [](QChar c) { return c.category() == QChar::Other_Control || isBidiControl(c); };
    // Most cells hold nothing to remove: they are shared, not copied character by character.
    QString text = raw;
    if (std::any_of(raw.cbegin(), raw.cend(), unwanted))
        text.removeIf(unwanted);
    const auto formula = [](QChar c) { return c == u'=' || c == u'+' || c == u'-' || c == u'@'; };
    if (!text.isEmpty() && formula(text.front()))
        text.prepend(QLatin1Char('\''));
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c == u',' || c == u'"'; });
    if (!needsQuotes)
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
