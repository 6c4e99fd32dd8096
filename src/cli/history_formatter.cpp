#include "cli/history_formatter.h"

#include "cli/text_table.h"
#include "core/history/history_names.h"
#include "core/l10n/app_localizations.h"
#include "core/miner/fleet_csv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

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

} // namespace

QString HistoryFormatter::table(const QList<UpdateHistory::Row> &rows) {
    // The fleet screen's titles where it has them, in English.
    const AppLocalizations texts(QStringLiteral("en"));
    TextTable table({QStringLiteral("Ended (UTC)"), texts.ipAddress(), texts.hostName(), texts.minerModel(),
                     QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Channel"), QStringLiteral("Outcome"),
                     QStringLiteral("Rollout"), QStringLiteral("Reason")});
    for (const UpdateHistory::Row &row : rows) {
        const UpdateAttempt &attempt = row.attempt;
        table.addRow({shownTime(attempt.endedAt), attempt.address, attempt.hostName, attempt.model, attempt.fromVersion,
                      attempt.toVersion, attempt.channel, HistoryNames::outcome(attempt.outcome.kind),
                      attempt.rolloutId, attempt.outcome.failureText});
    }
    return table.toString();
}

QString HistoryFormatter::json(const QList<UpdateHistory::Row> &rows) {
    QJsonArray array;
    for (const UpdateHistory::Row &row : rows) {
        const UpdateAttempt &attempt = row.attempt;
        array.append(QJsonObject{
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
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString HistoryFormatter::csv(const QList<UpdateHistory::Row> &rows) {
    QString text = QStringLiteral("ended_at,started_at,address,host_name,model,from_version,to_version,channel,"
                                  "outcome,stage,failure_kind,failure_text,rollout_id\n");
    for (const UpdateHistory::Row &row : rows) {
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
        QStringList fields;
        for (const QString &cell : cells)
            fields << FleetCsv::field(cell);
        text += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}
