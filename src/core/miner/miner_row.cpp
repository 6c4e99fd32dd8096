/*
 * Copies a miner's state into a flat row for one update channel and turns that row into printable
 * texts.
 */
#include "core/miner/miner_row.h"

#include "core/miner/miner.h"

#include <QStringList>

MinerRow MinerRow::of(const Miner &miner, const QString &channel) {
    // The information texts stand at fixed positions: model, platform, installation type, build name, host name.
    const QStringList &info = miner.info();
    MinerRow row;
    row.address = miner.name();
    row.mac = miner.hardwareAddress();
    row.hasInfo = !info.isEmpty();
    // QStringList::value gives an empty string past the end, so an empty or short list needs no
    // check here.
    row.model = info.value(0);
    row.platform = info.value(1);
    row.installType = info.value(2);
    row.buildName = info.value(3);
    row.hostName = info.value(4);
    row.fwVersion = miner.fwVersion();
    if (const auto &failure = miner.refreshFailure())
        row.readFailure = failure->failureText;
    for (const KorvelUpdate &update : miner.updates()) {
        if (update.channel() == channel)
            row.updates << update;
    }
    return row;
}

QString MinerRow::status() const {
    // A failure is tested first because a miner can keep the texts of an earlier refresh, and
    // hasInfo alone would then print "ok".
    if (readFailure)
        return QStringLiteral("unreadable: ") + *readFailure;
    return hasInfo ? QStringLiteral("ok") : QString();
}

QString MinerRow::offeredVersions() const {
    QStringList list;
    for (const KorvelUpdate &update : updates)
        list << update.version();
    return list.join(QStringLiteral(", "));
}
