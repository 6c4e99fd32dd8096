/*
 * Fills an update's choices from the preferences and carries them through JSON and back, so that a
 * rollout can go on later with what it was started with. The two JSON methods meet only in their
 * key names: a key renamed or added in one has to follow in the other, or the field falls back on
 * reading without an error.
 */
#include "core/fleet/update_choices.h"

#include "core/settings/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Hours and minutes only: a start of 14:30:45 would be kept as 14:30.
const QString TimeFormat = QStringLiteral("HH:mm");

} // namespace

// Sets five fields; the rest, such as the version, reinstall, staged and the schedule, keep the
// struct's defaults for the caller to fill. A canary text that does not parse gives the default
// canary.
UpdateChoices UpdateChoices::fromSettings(const Settings &settings) {
    UpdateChoices choices;
    choices.channel = settings.softwareChannel();
    choices.limit = settings.maxParallelUpdates();
    choices.confirmWait = settings.rolloutHealthWait();
    choices.canary = WavePlan::Canary::parse(settings.rolloutCanary()).value_or(WavePlan::Canary{});
    choices.haltAtPercent = settings.rolloutHaltPercent();
    return choices;
}

QByteArray UpdateChoices::toJson() const {
    // Durations go in as a count of milliseconds, so five minutes become 300000; a double holds
    // such whole numbers exactly.
    QJsonObject object{
        {QStringLiteral("channel"), channel},
        {QStringLiteral("limit"), limit},
        {QStringLiteral("reinstall"), reinstall},
        {QStringLiteral("confirmWaitMs"), double(confirmWait.count())},
        {QStringLiteral("version"), version},
        {QStringLiteral("undoesRollout"), undoesRollout},
        {QStringLiteral("staged"), staged},
        {QStringLiteral("canary"), canary.toString()},
        {QStringLiteral("haltAtPercent"), haltAtPercent},
        {QStringLiteral("wavePauseMs"), double(schedule.wavePause.count())},
    };
    if (schedule.startAt)
        object.insert(QStringLiteral("startAt"), schedule.startAt->toString(TimeFormat));
    if (schedule.until)
        object.insert(QStringLiteral("until"), schedule.until->toString(TimeFormat));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

UpdateChoices UpdateChoices::fromJson(const QByteArray &json) {
    // Text that is not a JSON object yields an empty object here, so each field below takes its
    // fallback instead of the read failing.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    UpdateChoices choices;
    choices.channel = object.value(QStringLiteral("channel")).toString();
    choices.limit = object.value(QStringLiteral("limit")).toInt(choices.limit);
    choices.reinstall = object.value(QStringLiteral("reinstall")).toBool();
    choices.confirmWait = std::chrono::milliseconds(
        qint64(object.value(QStringLiteral("confirmWaitMs")).toDouble(double(choices.confirmWait.count()))));
    choices.version = object.value(QStringLiteral("version")).toString();
    choices.undoesRollout = object.value(QStringLiteral("undoesRollout")).toString();
    // A missing key reads as staged, while a newly made UpdateChoices is not staged.
    choices.staged = object.value(QStringLiteral("staged")).toBool(true);
    choices.canary =
        WavePlan::Canary::parse(object.value(QStringLiteral("canary")).toString()).value_or(WavePlan::Canary{});
    choices.haltAtPercent = object.value(QStringLiteral("haltAtPercent")).toInt(choices.haltAtPercent);
    choices.schedule.wavePause =
        std::chrono::milliseconds(qint64(object.value(QStringLiteral("wavePauseMs")).toDouble()));
    choices.schedule.startAt = RolloutSchedule::parseTime(object.value(QStringLiteral("startAt")).toString());
    choices.schedule.until = RolloutSchedule::parseTime(object.value(QStringLiteral("until")).toString());
    return choices;
}
