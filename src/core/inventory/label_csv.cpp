/*
 * Turns CSV text into rows of miner name and labels, and writes such rows out again. Reading takes
 * one record at a time, carrying a text position and a line counter from call to call: the header
 * record fixes which column is which, then each later record is checked, its miner name brought to
 * one spelling and its labels picked by column name. A bad record after the header adds a message
 * and reading goes on with the next, unless a quote was left open. Writing uses one fixed column
 * order, which the reading side accepts back.
 */
#include "core/inventory/label_csv.h"

#include "core/miner/fleet_csv.h"
#include "core/miner/miner_identity.h"
#include "core/nettools/neighbour_table.h"

#include <QHash>
#include <QHostAddress>

namespace {

// Splits one record; false when a quote is left open at the end of the text.
bool nextRecord(const QString &text, qsizetype &at, QStringList &cells, int &lines) {
    cells.clear();
    QString cell;
    bool quoted = false;
    ++lines;
    while (at < text.size()) {
        const QChar c = text[at++];
        if (quoted) {
            if (c == u'"') {
                // A doubled quote inside quotes stands for one quote and leaves the cell open, so
                // "a""b" reads as a"b; a single one closes it.
                if (at < text.size() && text[at] == u'"') {
                    cell += c;
                    ++at;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++lines;
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            cells << cell;
            cell.clear();
        } else if (c == u'\r') {
            // Outside quotes a carriage return is dropped, so CRLF text reads like LF text; inside
            // quotes it stays in the cell.
            continue;
        } else if (c == u'\n') {
            cells << cell;
            return true;
        } else {
            cell += c;
        }
    }
    cells << cell;
    return !quoted;
}

// What an export wrote as "'=..." is read as "=...".
QString unneutralised(const QString &cell) {
    const QString trimmed = cell.trimmed();
    // Only an apostrophe before one of the four formula characters goes: "'-5" becomes "-5", while
    // "'abc" and a lone apostrophe stay as they are.
    if (trimmed.size() > 1 && trimmed.front() == u'\'') {
        const QChar next = trimmed[1];
        if (next == u'=' || next == u'+' || next == u'-' || next == u'@')
            return trimmed.mid(1);
    }
    return trimmed;
}

// The miner as the inventory stores its name: a MAC in its one spelling, or an IPv4 address.
QString minerName(const QString &cell) {
    if (const QString mac = NeighbourTable::normalisedMac(cell); !mac.isEmpty())
        return mac;
    const QHostAddress address(cell.trimmed());
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        return address.toString();
    // IPv6 addresses and host names end here too; parse() reports the empty name as an error.
    return {};
}

} // namespace

LabelCsv::Parsed LabelCsv::parse(const QString &text) {
    Parsed parsed;
    qsizetype at = 0;
    int lines = 0;
    QStringList cells;
    // The header: which column holds what.
    if (!nextRecord(text, at, cells, lines)) {
        parsed.errors << QStringLiteral("line 1: a quote is not closed");
        return parsed;
    }
    QHash<QString, int> column;
    for (int i = 0; i < cells.size(); ++i)
        column.insert(cells[i].trimmed().toLower(), i);
    int minerColumn = -1;
    // The first of these names present wins, so in an exported file the miner column names the row
    // and the address beside it is not read.
    for (const QString &name : {QStringLiteral("miner"), QStringLiteral("address"), QStringLiteral("mac")}) {
        if (column.contains(name)) {
            minerColumn = column.value(name);
            break;
        }
    }
    if (minerColumn < 0) {
        parsed.errors << QStringLiteral("line 1: the header names no miner, address or mac column");
        return parsed;
    }
    const auto cellOf = [&column](const QStringList &row, const char *name) -> std::optional<QString> {
        const int index = column.value(QLatin1String(name), -1);
        if (index < 0)
            return std::nullopt;
        // A row shorter than the header is allowed: value() gives an empty string for a cell that
        // is not there.
        return unneutralised(row.value(index));
    };

    QHash<QString, int> seen;
    while (at < text.size()) {
        const int line = lines + 1;
        if (!nextRecord(text, at, cells, lines)) {
            parsed.errors << QStringLiteral("line %1: a quote is not closed").arg(line);
            // The open quote has swallowed the rest of the text, so there is no next record to go
            // on with.
            break;
        }
        // A blank line reads as one empty cell and is passed over without an error, though still
        // counted.
        if (cells.size() == 1 && cells[0].trimmed().isEmpty())
            continue;
        // Under the six exported columns, tags written as a,b without quotes make seven cells and
        // are refused here rather than cut short.
        if (cells.size() > column.size()) {
            parsed.errors << QStringLiteral("line %1: %2 cells, the header has %3")
                                 .arg(line)
                                 .arg(cells.size())
                                 .arg(column.size());
            continue;
        }
        const QString name = minerName(unneutralised(cells.value(minerColumn)));
        if (name.isEmpty()) {
            parsed.errors << QStringLiteral("line %1: \"%2\" is neither an IPv4 address nor a MAC address")
                                 .arg(line)
                                 .arg(cells.value(minerColumn).trimmed());
            continue;
        }
        if (const auto earlier = seen.constFind(name); earlier != seen.cend()) {
            parsed.errors
                << QStringLiteral("line %1: %2 is named again (first on line %3)").arg(line).arg(name).arg(*earlier);
            continue;
        }
        seen.insert(name, line);
        MinerLabels labels;
        labels.site = cellOf(cells, "site").value_or(QString());
        labels.rack = cellOf(cells, "rack").value_or(QString());
        labels.position = cellOf(cells, "position").value_or(QString());
        labels.tags = MinerLabels::tagsOf(cellOf(cells, "tags").value_or(QString()));
        for (QString &tag : labels.tags)
            tag = unneutralised(tag);
        parsed.rows.emplace_back(name, labels);
    }
    return parsed;
}

// line() lists its cells in this same order, so the two must change together.
QString LabelCsv::header() {
    return QStringLiteral("miner,address,site,rack,position,tags\n");
}

QString LabelCsv::line(const InventoryEntry &entry) {
    // Named by the MAC when known, which stays when the address changes; the address beside it for people.
    const QStringList cells{MinerIdentity::of(entry.mac, entry.address),
                            entry.address,
                            entry.labels.site,
                            entry.labels.rack,
                            entry.labels.position,
                            entry.labels.tagText()};
    QStringList fields;
    for (const QString &cell : cells)
        fields << FleetCsv::field(cell);
    return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}
