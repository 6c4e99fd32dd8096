#pragma once

#include <QString>

#include <optional>

// Which of several miner passwords last logged in to a miner, by the miner's key (its address until
// the miners have an identity of their own). It holds the passwords' names only, never their values.
class MinerPasswordMemory {
public:
    virtual ~MinerPasswordMemory() = default;

    virtual std::optional<QString> nameFor(const QString &minerKey) const = 0;
    virtual void remember(const QString &minerKey, const QString &name) = 0;
    // A password was renamed or removed: what named it follows, or is dropped.
    virtual void rename(const QString &from, const QString &to) = 0;
    virtual void forget(const QString &name) = 0;
};
