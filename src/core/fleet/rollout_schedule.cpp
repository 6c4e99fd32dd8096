#include "core/fleet/rollout_schedule.h"

#include <QRegularExpression>

namespace {

constexpr qint64 MaxPauseSeconds = qint64(24) * 3600;

QDateTime at(const QDate &date, const QTime &time, const QDateTime &like) {
    // In the time zone of `now`; a time that a change to daylight saving time skips moves past the gap.
    QDateTime result = like;
    result.setDate(date);
    result.setTime(time);
    // Should a skipped time not be moved on, the hour after it stands in for it.
    if (!result.isValid()) {
        result = like;
        result.setDate(date);
        result.setTime(time.addSecs(3600));
    }
    return result;
}

// The end of an opening that begins on `day`: the same day when `until` is later, else the next.
QDateTime closeOf(const QDate &day, const QTime &start, const QTime &until, const QDateTime &like) {
    return at(until > start ? day : day.addDays(1), until, like);
}

} // namespace

RolloutSchedule::Span RolloutSchedule::spanAt(const QDateTime &now) const {
    const QDate today = now.date();
    if (!until) {
        if (startAt && at(today, *startAt, now) > now)
            return {at(today, *startAt, now), {}};
        return {now, {}};
    }
    if (!startAt) {
        const QDateTime close = at(today, *until, now);
        return {now, close > now ? close : at(today.addDays(1), *until, now)};
    }
    // Inside the opening of yesterday (one that crosses midnight) or of today: at once, until it closes.
    for (const QDate &day : {today.addDays(-1), today}) {
        const QDateTime open = at(day, *startAt, now);
        const QDateTime close = closeOf(day, *startAt, *until, now);
        if (open <= now && now < close)
            return {now, close};
    }
    const QDate day = at(today, *startAt, now) > now ? today : today.addDays(1);
    return {at(day, *startAt, now), closeOf(day, *startAt, *until, now)};
}

std::optional<QTime> RolloutSchedule::parseTime(const QString &text) {
    static const QRegularExpression form(QStringLiteral(R"(\A\s*([01]?\d|2[0-3]):([0-5]\d)\s*\z)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QTime(match.captured(1).toInt(), match.captured(2).toInt());
}

std::optional<std::chrono::milliseconds> RolloutSchedule::parsePause(const QString &text) {
    static const QRegularExpression form(QStringLiteral(R"(\A\s*(\d{1,6})\s*([smh]?)\s*\z)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 value = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // A bare number is only ever 0: "2" could mean seconds or minutes.
    if (unit.isEmpty() && value != 0)
        return std::nullopt;
    const qint64 seconds = unit == QLatin1String("h") ? value * 3600 : unit == QLatin1String("m") ? value * 60 : value;
    if (seconds > MaxPauseSeconds)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

QString RolloutSchedule::countdown(qint64 milliseconds) {
    const qint64 seconds = std::max<qint64>(0, (milliseconds + 999) / 1000);
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60, hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}
