/*
 * Turns a list of miner rows into a text table, a JSON array or CSV, each returned as one finished
 * string. The table and the JSON are built here row by row, in the order given, while CSV is left
 * entirely to FleetCsv. The two differ in how they show a missing value: the table fills the gap
 * with a word or a dash for a reader, the JSON uses null so that a script can tell "not known"
 * from an empty text.
 */
#include "cli/fleet_formatter.h"

#include "cli/text_table.h"
#include "core/l10n/app_localizations.h"
#include "core/miner/fleet_csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

const QString Unknown = QStringLiteral("unknown");

// Decides by hasInfo and not by the text: a miner that reported an empty host name gives "", one
// that has not reported yet gives null.
QJsonValue infoValue(const MinerRow &row, const QString &text) {
    return row.hasInfo ? QJsonValue(text) : QJsonValue(QJsonValue::Null);
}

// The failure is tested first, so a row that has both information and a read failure is
// "unreadable", not "ok".
QJsonValue statusValue(const MinerRow &row) {
    if (row.readFailure)
        return QStringLiteral("unreadable");
    return row.hasInfo ? QJsonValue(QStringLiteral("ok")) : QJsonValue(QJsonValue::Null);
}

} // namespace

QString FleetFormatter::table(const QList<MinerRow> &rows) {
    // The column titles of the desktop's fleet screen, in English; the hardware address last, when
    // the neighbour table knew one (miners on another link have none).
    const AppLocalizations texts(QStringLiteral("en"));
    // Decided once over all rows, because the header and every row must agree on whether the
    // column exists. One known address is enough to add it, and rows without one then show a dash.
    const bool withMac =
        std::any_of(rows.cbegin(), rows.cend(), [](const MinerRow &row) { return !row.mac.isEmpty(); });
    QStringList header{
        texts.ipAddress(),        texts.hostName(),  texts.minerModel(),         texts.platForm(),
        texts.installationType(), texts.buildName(), QStringLiteral("Firmware"), texts.availableVersionButton(),
        QStringLiteral("Status")};
    if (withMac)
        header << QStringLiteral("MAC");
    TextTable table(header);
    for (const MinerRow &row : rows) {
        const QString offered = row.offeredVersions();
        const QString status = row.status();
        // The cells follow the order of the header above; a column added to one must be added to
        // the other at the same place.
        QStringList cells{row.address,
                          row.hostName,
                          row.model,
                          row.platform,
                          row.installType,
                          row.buildName,
                          row.fwVersion.value_or(Unknown),
                          offered.isEmpty() ? QStringLiteral("-") : offered,
                          status.isEmpty() ? QStringLiteral("-") : status};
        if (withMac)
            cells << (row.mac.isEmpty() ? QStringLiteral("-") : row.mac);
        table.addRow(cells);
    }
    return table.toString();
}

QString FleetFormatter::json(const QList<MinerRow> &rows) {
    QJsonArray array;
    for (const MinerRow &row : rows) {
        // Stays an empty array, never null, when the miner has no updates, so a script can loop
        // over it without a check.
        QJsonArray updates;
        for (const KorvelUpdate &update : row.updates) {
            updates.append(QJsonObject{{QStringLiteral("channel"), update.channel()},
                                       {QStringLiteral("version"), update.version()},
                                       {QStringLiteral("label"), update.label()},
                                       {QStringLiteral("url"), update.url()}});
        }
        // QJsonObject keeps its keys sorted, so the order written here is not the order in the
        // output. The firmware version, the failure and the MAC address each depend on their own
        // field and not on hasInfo.
        array.append(QJsonObject{
            {QStringLiteral("address"), row.address},
            {QStringLiteral("hostName"), infoValue(row, row.hostName)},
            {QStringLiteral("model"), infoValue(row, row.model)},
            {QStringLiteral("platform"), infoValue(row, row.platform)},
            {QStringLiteral("installType"), infoValue(row, row.installType)},
            {QStringLiteral("buildName"), infoValue(row, row.buildName)},
            {QStringLiteral("fwVersion"), row.fwVersion ? QJsonValue(*row.fwVersion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("updates"), updates},
            {QStringLiteral("status"), statusValue(row)},
            {QStringLiteral("failure"), row.readFailure ? QJsonValue(*row.readFailure) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("mac"), row.mac.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.mac)},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString FleetFormatter::csv(const QList<MinerRow> &rows) {
    return FleetCsv::csv(rows);
}
