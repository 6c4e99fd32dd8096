/*
 * Decodes JSON bytes, narrows the result to the kind a caller expects, and renders values as text
 * for messages. Bytes that do not parse and values of the wrong kind both end in a thrown Failure
 * of kind InvalidData, so a caller that gets a value back need not check its kind again. The kind
 * checks share one helper for their message, which names what was looked at, what it is and what
 * was expected.
 */
#include "core/json/json_checks.h"

#include "core/async/failure.h"

#include <QStringList>

namespace {
// Never returns, which lets callers convert the value right after their check. A member "name"
// holding 5 where a string is required gives: TypeError: "name" is a number, not a string.
[[noreturn]] void wrongKind(const QJsonValue &value, const QString &expected, const QString &what) {
    throw Failure::plain(QStringLiteral("TypeError: %1 is %2, not %3").arg(what, JsonChecks::kindName(value), expected),
                         Failure::Kind::InvalidData);
}
} // namespace

QJsonDocument JsonChecks::decode(const QByteArray &bytes) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure::plain(
            QStringLiteral("FormatException: %1 at offset %2").arg(error.errorString()).arg(error.offset),
            Failure::Kind::InvalidData);
    return document;
}

QJsonValue JsonChecks::decodeValue(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    // A lone value parses as the one element of a list; anything else keeps the decoder's own text.
    QJsonParseError wrappedError;
    // The bytes 5 become [5], whose one element is the value. The size check refuses what only
    // parses because of the brackets: 1,2 would give two elements and empty input none.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &wrappedError);
    if (wrappedError.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    // These bytes have already failed to parse above, so decode() throws here, with an offset that
    // counts in the bytes as received and not in the bracketed copy.
    return decode(bytes).object();
}

QJsonObject JsonChecks::object(const QJsonDocument &document) {
    // A document that is neither list nor object is passed on as a null value, so the message then
    // says "null".
    if (!document.isObject())
        wrongKind(document.isArray() ? QJsonValue(document.array()) : QJsonValue(), QStringLiteral("an object"),
                  QStringLiteral("the answer"));
    return document.object();
}

QJsonArray JsonChecks::array(const QJsonDocument &document) {
    if (!document.isArray())
        wrongKind(document.isObject() ? QJsonValue(document.object()) : QJsonValue(), QStringLiteral("a list"),
                  QStringLiteral("the answer"));
    return document.array();
}

QJsonObject JsonChecks::object(const QJsonValue &value, const QString &what) {
    if (!value.isObject())
        wrongKind(value, QStringLiteral("an object"), what);
    return value.toObject();
}

QString JsonChecks::requiredString(const QJsonObject &json, const QString &member) {
    // A missing member comes back as undefined, which the message calls "absent", apart from a
    // member that is there but null.
    const QJsonValue value = json.value(member);
    if (!value.isString())
        wrongKind(value, QStringLiteral("a string"), QStringLiteral("\"%1\"").arg(member));
    return value.toString();
}

std::optional<QString> JsonChecks::optionalString(const QJsonObject &json, const QString &member) {
    const QJsonValue value = json.value(member);
    // Only absent and null count as none; an empty string is returned as a string, and a number or
    // list still throws.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongKind(value, QStringLiteral("a string"), QStringLiteral("\"%1\"").arg(member));
    return value.toString();
}

// Calls itself for nested values, so {"b": 1, "a": [true, null]} becomes {a: [true, null], b: 1},
// with members in the key order QJsonObject keeps. As strings stay bare, the text "null" and a
// real null look alike: the result is for reading, not for parsing back.
QString JsonChecks::textForm(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Object: {
        QStringList members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members << it.key() + QStringLiteral(": ") + textForm(it.value());
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QJsonValue::Array: {
        QStringList elements;
        for (const auto &element : value.toArray())
            elements << textForm(element);
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        const qint64 whole = value.toInteger();
        // toInteger() gives 0 for a number that is not whole, so 1.5 fails the comparison and is
        // printed as a double, while 5.0 prints as 5. Whole numbers print from the integer, which
        // keeps digits a double would round away. Seventeen significant digits are enough to tell
        // any two doubles apart, at the price of 0.1 showing as 0.10000000000000001.
        return double(whole) == number ? QString::number(whole) : QString::number(number, 'g', 17);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    }
    return {};
}

// The names carry their article because they are set straight into the sentence "... is a list,
// not an object".
QString JsonChecks::kindName(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Undefined:
        return QStringLiteral("absent");
    }
    return {};
}
