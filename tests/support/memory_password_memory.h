/*
 * Maps miner keys to password names in a plain hash, so a test can inspect or preset the entries
 * directly.
 */
#pragma once

#include "core/miner/miner_password_memory.h"

#include <QHash>

// The memory of which password worked where, in memory, counting its writes.
class MemoryPasswordMemory final : public MinerPasswordMemory {
public:
    QHash<QString, QString> names;
    int writes = 0;

    std::optional<QString> nameFor(const QString &minerKey) const override {
        return names.contains(minerKey) ? std::optional(names.value(minerKey)) : std::nullopt;
    }
    void remember(const QString &minerKey, const QString &name) override {
        // Repeating the same name counts again; rename() and forget() leave the count alone.
        ++writes;
        names.insert(minerKey, name);
    }
    void rename(const QString &from, const QString &to) override {
        // Several miners may share one name, so the whole hash is searched and each match changed
        // in place.
        for (QString &name : names) {
            if (name == from)
                name = to;
        }
    }
    void forget(const QString &name) override {
        names.removeIf([&name](const auto &entry) { return entry.value() == name; });
    }
};
