#pragma once

#include <QString>

// What a miner is known by over time, by the inventory, the history, the labels and a roll-back: its
// hardware (MAC) address where known, else its network address. A miner whose MAC was not known
// keeps its address as identity until a scan reads the MAC.
class MinerIdentity final {
public:
    MinerIdentity() = delete;

    static const QString &of(const QString &mac, const QString &address) { return mac.isEmpty() ? address : mac; }

    // Whether a miner seen now (its MAC, empty when unknown, and its address) is the one recorded
    // under `identity` at `recordedAddress`. A recorded MAC finds the miner wherever it went, and at
    // its old address while no MAC is known there; an identity that is an address (no MAC was known
    // then) finds the miner at that address.
    static bool matches(const QString &identity, const QString &recordedAddress, const QString &mac,
                        const QString &address);
};
