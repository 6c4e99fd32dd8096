#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QVariant>

// How the history's stores write times and texts into the file and read times back: a time as
// milliseconds since the epoch in UTC (NULL when there is none), a text never NULL (an absent one is
// empty).
namespace SqlValues {

inline QVariant time(const QDateTime &time) {
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QMetaType(QMetaType::LongLong));
}

inline QVariant text(const QString &text) {
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

inline QDateTime timeOf(const QVariant &value) {
    return value.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(value.toLongLong(), QTimeZone::utc());
}

} // namespace SqlValues
