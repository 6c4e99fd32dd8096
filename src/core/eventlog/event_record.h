#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <QMetaType>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One record of the event log. Which fields carry meaning depends on the kind.
struct EventRecord {
    enum class Kind { Information, Error, HttpRequest, HttpResponse, Route };

    Kind kind = Kind::Information;
    // Microseconds since 1970-01-01 UTC: the record's time; for a request the send time, for a
    // response the receive time.
    qint64 timeUs = 0;
    // Information and error: the message. Route: the route's name.
    QString message;
    // Route: "push", "pop" or "replace".
    QString routeAction;

    // HTTP request and response.
    quint32 exchangeId = 0;
    QString url;
    QString method;
    HttpHeaders headers;
    int status = 0;
    QString body;

    static QString kindName(Kind kind);
};

// The identifier that pairs a request record with its response: the low 30 bits of
// t XOR (t >> 30), t being the send time in microseconds since the epoch.
quint32 exchangeIdFor(qint64 sendTimeUs);

// The wall clock in microseconds since the epoch.
qint64 nowMicroseconds();

Q_DECLARE_METATYPE(EventRecord)
