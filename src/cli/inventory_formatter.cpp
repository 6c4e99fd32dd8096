/*
 * Turns inventory entries into a table, a JSON array or CSV, passing text to the write callback as
 * entries arrive. The constructor writes or prepares the opening, add() renders one entry, and
 * finish() closes the document, so the calls must come in that order. The row count does more than
 * report a total: the JSON output uses it to place its separators and its closing bracket. Each
 * format treats missing values its own way, as a dash or blank, as null, or as an empty cell.
 */
#include "cli/inventory_formatter.h"

#include "core/l10n/app_localizations.h"
#include "core/miner/fleet_csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int MaxColumnWidth = 40;
constexpr int SizingRows = 500;

// ISO text in UTC, for JSON and CSV. An invalid time gives empty text, which orNull() makes null
// in JSON and which CSV leaves as an empty cell.
QString isoTime(const QDateTime &time) {
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

// For the table: also UTC, but cut to the minute and without a zone mark.
QString shownTime(const QDateTime &time) {
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

// Lets a reader of the JSON test for null instead of knowing that empty text means no value.
QJsonValue orNull(const QString &text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The order must match the cells add() gives to addRow(): thirteen titles, thirteen cells. The
// platform and the identity have no column here.
QStringList tableHeader() {
    // The fleet screen's titles where it has them, in English.
    const AppLocalizations texts(QStringLiteral("en"));
    return {
        QStringLiteral("Change"), texts.ipAddress(),          QStringLiteral("MAC"),        texts.hostName(),
        texts.minerModel(),       QStringLiteral("Firmware"), QStringLiteral("First seen"), QStringLiteral("Last seen"),
        QStringLiteral("Site"),   QStringLiteral("Rack"),     QStringLiteral("Position"),   QStringLiteral("Tags"),
        QStringLiteral("Was")};
}

} // namespace

InventoryFormatter::InventoryFormatter(CliArguments::Format format, Write write)
    : m_format(format), m_write(std::move(write)) {
    switch (m_format) {
    case CliArguments::Format::Table:
        // The table gets a copy of m_write, not of the parameter, which has been moved from by
        // now.
        m_table.emplace(tableHeader(), MaxColumnWidth, SizingRows, m_write);
        break;
    case CliArguments::Format::Json:
        // No line break yet: whether one follows depends on a first entry coming, which add() and
        // finish() settle.
        m_write(QStringLiteral("["));
        break;
    case CliArguments::Format::Csv:
        // These names and the cells in add() must keep the same order and number, fourteen each.
        m_write(QStringLiteral("change,address,mac,host_name,model,platform,fw_version,first_seen,last_seen,site,"
                               "rack,position,tags,previous\n"));
        break;
    }
}

void InventoryFormatter::add(const InventoryEntry &entry) {
    const QString change = InventoryChangeNames::name(entry.change);
    switch (m_format) {
    case CliArguments::Format::Table:
        m_table->addRow({change.isEmpty() ? QStringLiteral("-") : change, entry.address,
                         entry.mac.isEmpty() ? QStringLiteral("-") : entry.mac, entry.hostName, entry.model,
                         entry.fwVersion, shownTime(entry.firstSeen), shownTime(entry.lastSeen), entry.labels.site,
                         entry.labels.rack, entry.labels.position, entry.labels.tagText(), entry.changedFrom});
        break;
    case CliArguments::Format::Json: {
        // Only texts that may be missing go through orNull(); the identity and the address are
        // written as they are, and a miner without tags gets an empty array. QJsonObject sorts its
        // keys, so the order here is not the order in the output.
        const QJsonObject object{
            {QStringLiteral("change"), orNull(change)},
            {QStringLiteral("identity"), entry.identity},
            {QStringLiteral("address"), entry.address},
            {QStringLiteral("mac"), orNull(entry.mac)},
            {QStringLiteral("hostName"), orNull(entry.hostName)},
            {QStringLiteral("model"), orNull(entry.model)},
            {QStringLiteral("platform"), orNull(entry.platform)},
            {QStringLiteral("fwVersion"), orNull(entry.fwVersion)},
            {QStringLiteral("firstSeen"), orNull(isoTime(entry.firstSeen))},
            {QStringLiteral("lastSeen"), orNull(isoTime(entry.lastSeen))},
            {QStringLiteral("site"), orNull(entry.labels.site)},
            {QStringLiteral("rack"), orNull(entry.labels.rack)},
            {QStringLiteral("position"), orNull(entry.labels.position)},
            {QStringLiteral("tags"), QJsonArray::fromStringList(entry.labels.tags)},
            {QStringLiteral("previous"), orNull(entry.changedFrom)},
        };
        // The separator goes before an object, since nobody knows yet whether another follows. Two
        // miners give "[", a line break, the first object, a comma and line break, the second
        // object, and then what finish() adds.
        m_write((m_count == 0 ? QStringLiteral("\n") : QStringLiteral(",\n")) +
                QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        break;
    }
    case CliArguments::Format::Csv: {
        const QStringList cells{change,
                                entry.address,
                                entry.mac,
                                entry.hostName,
                                entry.model,
                                entry.platform,
                                entry.fwVersion,
                                isoTime(entry.firstSeen),
                                isoTime(entry.lastSeen),
                                entry.labels.site,
                                entry.labels.rack,
                                entry.labels.position,
                                entry.labels.tagText(),
                                entry.changedFrom};
        QStringList fields;
        // Each cell is passed through FleetCsv::field() before joining, so the commas added below
        // are the separators between fields.
        for (const QString &cell : cells)
            fields << FleetCsv::field(cell);
        m_write(fields.join(QLatin1Char(',')) + QLatin1Char('\n'));
        break;
    }
    }
    // Counted only after writing: the JSON branch needs to see 0 for the first entry.
    ++m_count;
}

// To be called once, after the last add(). A JSON array without entries closes on its opening
// line, as "[]"; otherwise the bracket gets a line of its own.
void InventoryFormatter::finish() {
    if (m_table)
        m_table->finish();
    if (m_format == CliArguments::Format::Json)
        m_write(m_count == 0 ? QStringLiteral("]\n") : QStringLiteral("\n]\n"));
}
