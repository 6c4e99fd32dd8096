#pragma once

#include <QJsonObject>
#include <QString>

// One update that the maker's catalogue offers for a miner.
class KorvelUpdate final {
public:
    KorvelUpdate(QString channel, QString version, QString label, QString url);

    // Reads "channel", "version", "label" and "url", each of which must be a string; other members
    // are ignored. Throws a Failure otherwise.
    static KorvelUpdate parse(const QJsonObject &json);

    const QString &channel() const { return m_channel; }
    const QString &version() const { return m_version; }
    const QString &label() const { return m_label; }
    const QString &url() const { return m_url; }

    // channel/label-version@url, as event log messages show it.
    QString toString() const;

    bool operator==(const KorvelUpdate &) const = default;

private:
    QString m_channel;
    QString m_version;
    QString m_label;
    QString m_url;
};
