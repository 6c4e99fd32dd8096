/*
 * Gathers one entry per miner and renders them as a table for people or as JSON for programs. Both
 * outputs walk the entries in the order they were added, but the table sorts them into groups by
 * result while the JSON keeps one flat list. The counts are worked out from the entries on each
 * call, so nothing has to be kept in step when an entry is added.
 */
#include "cli/update_summary.h"

#include "cli/console.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Turns an empty text into JSON null, so a reader can tell "none" from a real value without
// comparing strings.
QJsonValue textOrNull(const QString &text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}
} // namespace

UpdateSummary::UpdateSummary(QString channel) : m_channel(std::move(channel)) {}

void UpdateSummary::add(Entry entry) {
    m_entries << std::move(entry);
}

int UpdateSummary::count(Result result) const {
    return static_cast<int>(std::count_if(m_entries.cbegin(), m_entries.cend(),
                                          [result](const Entry &entry) { return entry.result == result; }));
}

// Goes by each entry's own failed flag, not by its result, so the number can differ from
// count(Result::Failed).
int UpdateSummary::failedCount() const {
    return static_cast<int>(
        std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) { return entry.failed; }));
}

// These names go into the JSON output as they are, so changing one changes the format for whoever
// reads it.
QString UpdateSummary::resultName(Result result) {
    switch (result) {
    case Result::Succeeded:
        return QStringLiteral("succeeded");
    case Result::NotConfirmed:
        return QStringLiteral("not_confirmed");
    case Result::Failed:
        return QStringLiteral("failed");
    case Result::Cancelled:
        return QStringLiteral("cancelled");
    case Result::AlreadyCurrent:
        return QStringLiteral("already_current");
    case Result::NoUpdate:
        return QStringLiteral("no_update");
    case Result::NotStarted:
        return QStringLiteral("not_started");
    case Result::NotFound:
        return QStringLiteral("not_found");
    }
    return {};
}

QString UpdateSummary::table(bool color) const {
    // Only the table uses the printable form. The JSON takes m_channel unchanged, as the JSON
    // writer escapes control characters itself.
    const QString channel = Console::printable(m_channel);
    struct Group {
        Result result;
        QString title;
        QString countPhrase; // after the number
        QString colorCode;
    };
    // The order here sets the order of both the counts and the sections. A new Result needs a row
    // here, or its entries would appear in neither.
    const QList<Group> groups{
        {Result::Succeeded, QStringLiteral("Succeeded"), QStringLiteral("succeeded"), QStringLiteral("\x1b[32m")},
        {Result::NotConfirmed, QStringLiteral("Not confirmed (not back with the new version)"),
         QStringLiteral("not confirmed"), QStringLiteral("\x1b[31m")},
        {Result::Failed, QStringLiteral("Failed"), QStringLiteral("failed"), QStringLiteral("\x1b[31m")},
        {Result::Cancelled, QStringLiteral("Cancelled"), QStringLiteral("cancelled"), QStringLiteral("\x1b[31m")},
        {Result::AlreadyCurrent, QStringLiteral("Already current"), QStringLiteral("already current"), QString()},
        {Result::NoUpdate, QStringLiteral("No update in channel ") + channel,
         QStringLiteral("without an update in channel ") + channel, QString()},
        {Result::NotStarted, QStringLiteral("Not started (interrupted)"), QStringLiteral("not started"), QString()},
        {Result::NotFound, QStringLiteral("Not found"), QStringLiteral("not found"), QString()},
    };
    QStringList counts;
    for (const Group &group : groups) {
        // Results without entries are left out: two successes and one failure read "Summary: 2
        // succeeded, 1 failed".
        if (const int n = count(group.result))
            counts << QString::number(n) + QLatin1Char(' ') + group.countPhrase;
    }
    QString text = QStringLiteral("Summary: ") +
                   (counts.isEmpty() ? QStringLiteral("nothing to do") : counts.join(QStringLiteral(", "))) +
                   QLatin1Char('\n');
    for (const Group &group : groups) {
        if (!count(group.result))
            continue;
        // Color is limited to the title, and groups with an empty code stay plain even when color
        // is on, so no reset is written without a color before it.
        const bool colored = color && !group.colorCode.isEmpty();
        text += (colored ? group.colorCode : QString()) + group.title + QLatin1Char(':') +
                (colored ? QStringLiteral("\x1b[0m") : QString()) + QLatin1Char('\n');
        for (const Entry &entry : m_entries) {
            if (entry.result != group.result)
                continue;
            QString line = QStringLiteral("  ") + entry.address;
            // One detail per miner, with the error going before the version: an entry that has
            // both shows just the error here, while the JSON carries both.
            if (!entry.error.isEmpty())
                line += QStringLiteral("  ") + Console::printable(entry.error);
            else if (!entry.version.isEmpty())
                line += QStringLiteral("  ") + Console::printable(entry.version);
            text += line + QLatin1Char('\n');
        }
    }
    return text;
}

QString UpdateSummary::json() const {
    QJsonArray miners;
    for (const Entry &entry : m_entries) {
        // QJsonObject keeps its keys sorted, so the members come out as address, error, result,
        // version, whatever the order written here.
        miners.append(QJsonObject{{QStringLiteral("address"), entry.address},
                                  {QStringLiteral("result"), resultName(entry.result)},
                                  {QStringLiteral("version"), textOrNull(entry.version)},
                                  {QStringLiteral("error"), textOrNull(entry.error)}});
    }
    const QJsonObject summary{{QStringLiteral("channel"), m_channel}, {QStringLiteral("miners"), miners}};
    return QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Indented));
}
