/*
 * Holds the four strings of an update, given directly or read from JSON by parse, and joins them
 * into one line of text.
 */
#include "core/korvel/korvel_update.h"

#include "core/json/json_checks.h"

KorvelUpdate::KorvelUpdate(QString channel, QString version, QString label, QString url)
    : m_channel(std::move(channel)), m_version(std::move(version)), m_label(std::move(label)), m_url(std::move(url)) {}

KorvelUpdate KorvelUpdate::parse(const QJsonObject &json) {
    return KorvelUpdate(JsonChecks::requiredString(json, QStringLiteral("channel")),
                        JsonChecks::requiredString(json, QStringLiteral("version")),
                        JsonChecks::requiredString(json, QStringLiteral("label")),
                        JsonChecks::requiredString(json, QStringLiteral("url")));
}

// Channel "beta", label "fw", version "1.2" and URL "u" give "beta/fw-1.2@u".
QString KorvelUpdate::toString() const {
    return m_channel + QLatin1Char('/') + m_label + QLatin1Char('-') + m_version + QLatin1Char('@') + m_url;
}
