#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <optional>

// Decoding of peers' JSON answers with type checks whose failures say what was wrong.
class JsonChecks final {
public:
    JsonChecks() = delete;

    // Throws a Failure carrying the decoder's text when the bytes are not JSON.
    static QJsonDocument decode(const QByteArray &bytes);
    // Any JSON value, a bare null, number, string or boolean too, which QJsonDocument refuses as a
    // document ("illegal value"): an answer of the wrong kind then fails as such, not as bad JSON.
    static QJsonValue decodeValue(const QByteArray &bytes);
    static QJsonObject object(const QJsonDocument &document);
    static QJsonArray array(const QJsonDocument &document);
    static QJsonObject object(const QJsonValue &value, const QString &what);

    // A member that must be present and a string.
    static QString requiredString(const QJsonObject &json, const QString &member);
    // A member that may be absent or null (none) and is otherwise a string.
    static std::optional<QString> optionalString(const QJsonObject &json, const QString &member);

    // The answer's text form used in messages: {name: value, ...}, [a, b], strings bare, numbers,
    // true, false and null as in JSON.
    static QString textForm(const QJsonValue &value);

    static QString kindName(const QJsonValue &value);
};
