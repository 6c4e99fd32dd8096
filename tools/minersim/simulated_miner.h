#pragma once

#include "http_fault.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The state and behaviour of one simulated SorbexOS miner. Tests change it freely between requests.
struct SimulatedMiner {
    QHostAddress address;
    quint16 port = 80;
    // The web page at "/" (contains the marker "SorbexOS" by default).
    QByteArray page;
    // The whole answer of "api/v1/info"; tests remove members, set them null or of a wrong kind.
    QJsonObject info;
    QString password = QStringLiteral("pelko");
    // Tokens this miner accepts; "api/v1/unlock" issues a new one and adds it here.
    QStringList validTokens;
    // The "after" member of the upload answer; an undefined value leaves the member out.
    QJsonValue after = 3;
    // Faults by path ("/", "/api/v1/info", "/api/v1/unlock", "/api/v1/firmware/update").
    QHash<QString, HttpFault> faults;
    // Requests by path whose head arrived, dropped ones included.
    QHash<QString, int> hits;
    // Uploads answered with success. One whose image MinerSimulator::setImageVersion names also sets
    // "fw_version" in `info` to that version.
    int updatesInstalled = 0;

    // The info object of a default miner: model, platform, install_type, build_name, fw_version and
    // system.network_status.hostname.
    static QJsonObject defaultInfo(const QString &model, const QString &hostname);
};
