#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

#include <chrono>
#include <optional>

// When a staged rollout may start its waves: a start time, a pause between waves (so that restarts,
// with their power inrush and pool reconnections, are spread out) and the end of a maintenance window
// after which no wave starts. Times are local and daily; a window whose end is not after its start
// crosses midnight.
struct RolloutSchedule {
    std::optional<QTime> startAt;
    std::optional<QTime> until;
    std::chrono::milliseconds wavePause{0};

    // One opening of the window: from `opens` to `closes` (invalid: it never closes).
    struct Span {
        QDateTime opens;
        QDateTime closes;
    };

    bool isDefault() const { return !startAt && !until && wavePause.count() == 0; }
    // The opening a rollout asked for at `now` runs in: the one it is inside, at once; else the next.
    // A start time already past today, with no window or with its window still open, starts at once; a
    // window already over for today opens again tomorrow.
    Span spanAt(const QDateTime &now) const;

    // "HH:MM" (24-hour); none for anything else.
    static std::optional<QTime> parseTime(const QString &text);
    // "90s", "2m", "1h" or "0"; none for anything else or above a day.
    static std::optional<std::chrono::milliseconds> parsePause(const QString &text);
    // "1:05:09" or "4:07": what is left of a wait, rounded up to the second.
    static QString countdown(qint64 milliseconds);
};
