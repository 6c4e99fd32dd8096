#pragma once

#include "core/miner/miner_passwords.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Settings;

// Where an update reads the miner passwords once it has begun.
class UpdatePasswords final {
public:
    UpdatePasswords() = delete;

    using Source = std::function<QCoro::Task<MinerPasswords>()>;

    // The one the operator typed when there is one, and it alone; otherwise the stored ones. A
    // credential storage that cannot be read fails the update rather than sending another password.
    static Source from(std::shared_ptr<Settings> settings, std::optional<QString> typed = std::nullopt);
};
