#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// One part of a multipart/form-data body, as received.
struct RecordedPart {
    QByteArray name;                    // the "name" parameter of Content-Disposition
    std::optional<QByteArray> fileName; // the "filename" parameter, none when absent
    QByteArray contentType;             // empty when the part has no Content-Type
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray data;   // the part's content; empty when bodies are not recorded
    qint64 size = 0;   // the content's size, recorded even when the content is not
    QByteArray sha256; // of the content
};

// One request exactly as a simulated peer received it.
struct RecordedRequest {
    QHostAddress localAddress; // the address the request came in on (which miner)
    quint16 localPort = 0;
    QByteArray method;
    QString path;                                 // decoded path, without the query
    QByteArray rawTarget;                         // the request target byte for byte, query included
    QByteArray query;                             // the raw query after "?", empty when none
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received, names as sent
    QByteArray body;                              // the raw body; empty when bodies are not recorded
    qint64 bodySize = 0;
    QList<RecordedPart> parts; // filled for multipart/form-data bodies; a part cut off is not among them
    // False when the connection ended before the whole request had arrived (dropped by a fault or
    // by the client): `bodySize`, `body` and `parts` then hold what did arrive.
    bool complete = true;

    // The first value of a header, compared case-insensitively; empty when absent.
    QByteArray header(const QByteArray &name) const;
};
