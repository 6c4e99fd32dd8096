#pragma once

#include "core/miner/miner_password_memory.h"

class QSettings;

// The memory of which password worked on which miner, kept in the preference store beside the list
// of passwords, so that the desktop application and tavro-cli share it. Writes are left to the
// store's own deferred sync: an update of many miners writes the file once, not once per miner.
class StoredPasswordMemory final : public MinerPasswordMemory {
public:
    // The group of the store that holds one entry per miner.
    static inline const QString Group = QStringLiteral("miner_password_used");

    explicit StoredPasswordMemory(QSettings &store);

    std::optional<QString> nameFor(const QString &minerKey) const override;
    void remember(const QString &minerKey, const QString &name) override;
    void rename(const QString &from, const QString &to) override;
    void forget(const QString &name) override;

private:
    QSettings &m_store;
};
