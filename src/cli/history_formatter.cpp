#include "cli/history_formatter.h"

#include "core/history/history_names.h"
#include "core/l10n/app_localizations.h"
#include "core/miner/fleet_csv.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Written to the stream in pieces of about this size: one write per row would cost a system call each.
constexpr qsizetype WriteChunk = 64 * 1024;

QString shownTime(const QDateTime &time) {
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString isoTime(const QDateTime &time) {
    return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QJsonValue textOrNull(const QString &text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QString failureKindOf(const UpdateAttempt &attempt) {
    return attempt.outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(attempt.outcome.failureKind);
}

QStringList tableHeader() {
    // The fleet screen's titles where it has them, in English.
    const AppLocalizations texts(QStringLiteral("en"));
    return {
        QStringLiteral("Ended (UTC)"), texts.ipAddress(),       texts.hostName(),          texts.minerModel(),
        QStringLiteral("From"),        QStringLiteral("To"),    QStringLiteral("Channel"), QStringLiteral("Outcome"),
        QStringLiteral("Rollout"),     QStringLiteral("Reason")};
}

QString jsonLine(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    const QJsonObject object{
        {QStringLiteral("id"), row.id},
        {QStringLiteral("startedAt"), textOrNull(isoTime(attempt.startedAt))},
        {QStringLiteral("endedAt"), textOrNull(isoTime(attempt.endedAt))},
        {QStringLiteral("address"), attempt.address},
        {QStringLiteral("hostName"), textOrNull(attempt.hostName)},
        {QStringLiteral("model"), textOrNull(attempt.model)},
        {QStringLiteral("fromVersion"), textOrNull(attempt.fromVersion)},
        {QStringLiteral("toVersion"), textOrNull(attempt.toVersion)},
        {QStringLiteral("channel"), textOrNull(attempt.channel)},
        {QStringLiteral("outcome"), HistoryNames::outcome(attempt.outcome.kind)},
        {QStringLiteral("stage"), HistoryNames::stage(attempt.outcome.stage)},
        {QStringLiteral("failureKind"), textOrNull(failureKindOf(attempt))},
        {QStringLiteral("failureText"), textOrNull(attempt.outcome.failureText)},
        {QStringLiteral("rolloutId"), textOrNull(attempt.rolloutId)},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString csvLine(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    const QStringList cells{isoTime(attempt.endedAt),
                            isoTime(attempt.startedAt),
                            attempt.address,
                            attempt.hostName,
                            attempt.model,
                            attempt.fromVersion,
                            attempt.toVersion,
                            attempt.channel,
                            HistoryNames::outcome(attempt.outcome.kind),
                            HistoryNames::stage(attempt.outcome.stage),
                            failureKindOf(attempt),
                            attempt.outcome.failureText,
                            attempt.rolloutId};
    QString line = FleetCsv::field(cells.front());
    for (qsizetype i = 1; i < cells.size(); ++i)
        line += QLatin1Char(',') + FleetCsv::field(cells[i]);
    return line + QLatin1Char('\n');
}

} // namespace

HistoryFormatter::HistoryFormatter(CliArguments::Format format, Write write)
    : m_format(format), m_write(std::move(write)) {
    switch (m_format) {
    case CliArguments::Format::Table:
        m_table.emplace(tableHeader(), MaxColumnWidth, SizingRows, [this](const QString &text) { emitText(text); });
        break;
    case CliArguments::Format::Json:
        emitText(QStringLiteral("["));
        break;
    case CliArguments::Format::Csv:
        emitText(QStringLiteral("ended_at,started_at,address,host_name,model,from_version,to_version,channel,"
                                "outcome,stage,failure_kind,failure_text,rollout_id\n"));
        break;
    }
}

void HistoryFormatter::add(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    switch (m_format) {
    case CliArguments::Format::Table:
        m_table->addRow({shownTime(attempt.endedAt), attempt.address, attempt.hostName, attempt.model,
                         attempt.fromVersion, attempt.toVersion, attempt.channel,
                         HistoryNames::outcome(attempt.outcome.kind), attempt.rolloutId, attempt.outcome.failureText});
        break;
    case CliArguments::Format::Json:
        emitText((m_count == 0 ? QStringLiteral("\n") : QStringLiteral(",\n")) + jsonLine(row));
        break;
    case CliArguments::Format::Csv:
        emitText(csvLine(row));
        break;
    }
    ++m_count;
}

void HistoryFormatter::finish() {
    if (m_table)
        m_table->finish();
    if (m_format == CliArguments::Format::Json)
        m_buffer += m_count == 0 ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
    if (!m_buffer.isEmpty())
        m_write(m_buffer);
    m_buffer.clear();
}

void HistoryFormatter::emitText(const QString &text) {
    m_buffer += text;
    if (m_buffer.size() >= WriteChunk) {
        m_write(m_buffer);
        m_buffer.clear();
    }
}
