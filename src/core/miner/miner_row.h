#pragma once

#include "core/korvel/korvel_update.h"
#include "core/miner/miner_identity.h"

#include <QList>
#include <QString>

#include <optional>

class Miner;

// One miner as the fleet's listings and exports show it: its address, its five information texts
// (empty before its first successful refresh), its firmware version and the updates offered in one
// channel.
struct MinerRow {
    QString address;
    // The hardware address, empty when the neighbour table did not know it.
    QString mac;
    // Whether the miner has reported its information; the five texts are empty until it has.
    bool hasInfo = false;
    QString hostName;
    QString model;
    QString platform;
    QString installType;
    QString buildName;
    std::optional<QString> fwVersion;
    QList<KorvelUpdate> updates;
    // Why the miner's information or offers could not be read at its last refresh; none when they
    // were, or before its first refresh ended.
    std::optional<QString> readFailure;

    // What the farm inventory knows the miner by: the MAC when known, else the address.
    const QString &identity() const { return MinerIdentity::of(mac, address); }

    static MinerRow of(const Miner &miner, const QString &channel);

    // The offered versions, comma-separated, as the listings and exports print them.
    QString offeredVersions() const;
    // The row's state as the listings and exports print it: "ok" once read, "unreadable: " and the
    // reason when the last refresh failed, empty before the first refresh ended.
    QString status() const;
};
