#include "fleet_formatter.h"

#include "l10n/app_localizations.h"
#include "text_table.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Unknown = QStringLiteral("unknown");

QString versions(const MinerRow &row) {
    QStringList list;
    for (const KorvelUpdate &update : row.updates)
        list << update.version();
    return list.join(QStringLiteral(", "));
}

QJsonValue infoValue(const MinerRow &row, const QString &text) {
    return row.hasInfo ? QJsonValue(text) : QJsonValue(QJsonValue::Null);
}

} // namespace

QString FleetFormatter::table(const QList<MinerRow> &rows) {
    // The column titles of the desktop's fleet screen, in English.
    const AppLocalizations texts(QStringLiteral("en"));
    TextTable table({texts.ipAddress(), texts.hostName(), texts.minerModel(), texts.platForm(),
                     texts.installationType(), texts.buildName(), QStringLiteral("Firmware"),
                     texts.availableVersionButton()});
    for (const MinerRow &row : rows) {
        const QString offered = versions(row);
        table.addRow({row.address, row.hostName, row.model, row.platform, row.installType, row.buildName,
                      row.fwVersion.value_or(Unknown), offered.isEmpty() ? QStringLiteral("-") : offered});
    }
    return table.toString();
}

QString FleetFormatter::json(const QList<MinerRow> &rows) {
    QJsonArray array;
    for (const MinerRow &row : rows) {
        QJsonArray updates;
        for (const KorvelUpdate &update : row.updates) {
            updates.append(QJsonObject{{QStringLiteral("channel"), update.channel()},
                                       {QStringLiteral("version"), update.version()},
                                       {QStringLiteral("label"), update.label()},
                                       {QStringLiteral("url"), update.url()}});
        }
        array.append(QJsonObject{
            {QStringLiteral("address"), row.address},
            {QStringLiteral("hostName"), infoValue(row, row.hostName)},
            {QStringLiteral("model"), infoValue(row, row.model)},
            {QStringLiteral("platform"), infoValue(row, row.platform)},
            {QStringLiteral("installType"), infoValue(row, row.installType)},
            {QStringLiteral("buildName"), infoValue(row, row.buildName)},
            {QStringLiteral("fwVersion"), row.fwVersion ? QJsonValue(*row.fwVersion) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("updates"), updates},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString FleetFormatter::csv(const QList<MinerRow> &rows) {
    const auto record = [](const QStringList &fields) {
        QStringList quoted;
        for (const QString &field : fields)
            quoted << csvField(field);
        return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
    };
    QString text = record({QStringLiteral("address"), QStringLiteral("host_name"), QStringLiteral("model"),
                           QStringLiteral("platform"), QStringLiteral("install_type"), QStringLiteral("build_name"),
                           QStringLiteral("fw_version"), QStringLiteral("available_versions")});
    for (const MinerRow &row : rows) {
        text += record({row.address, row.hostName, row.model, row.platform, row.installType, row.buildName,
                        row.fwVersion.value_or(Unknown), versions(row)});
    }
    return text;
}

QString FleetFormatter::csvField(const QString &raw) {
    // Texts come from devices on the network. Control characters go; a cell that a spreadsheet would
    // run as a formula (= + - @ first) is kept as text by a leading apostrophe, as those programs
    // expect.
    QString text;
    text.reserve(raw.size());
    for (const QChar c : raw) {
        if (c.category() != QChar::Other_Control)
            text += c;
    }
    static const QString formula = QStringLiteral("=+-@");
    if (!text.isEmpty() && formula.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    static const QString special = QStringLiteral(",\"");
    const bool needsQuotes = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes)
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
