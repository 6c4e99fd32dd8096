#include "core/miner/miner_identity.h"

bool MinerIdentity::matches(const QString &identity, const QString &recordedAddress, const QString &mac,
                            const QString &address) {
    const bool recordedByMac = !identity.isEmpty() && identity != recordedAddress;
    if (recordedByMac)
        return mac.isEmpty() ? address == recordedAddress : mac.compare(identity, Qt::CaseInsensitive) == 0;
    // Recorded by its address: the MAC read since names the miner that was there then.
    return address == recordedAddress;
}
