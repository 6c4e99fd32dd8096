#include "core/settings/settings_writer.h"

#include "core/async/failure.h"
#include "core/settings/settings.h"

#include <array>

QCoro::Task<std::optional<QString>> SettingsWriter::writeAll(std::shared_ptr<Settings> settings,
                                                             SettingsValues values) {
    // QCoro tasks start at once: all six are in flight before the first is awaited.
    std::array<QCoro::Task<bool>, 6> writes{
        settings->setMinerPassword(values.minerPassword),
        settings->setScanIntervalFirst(values.scanIntervalFirst),
        settings->setScanIntervalLast(values.scanIntervalLast),
        settings->setSelfRefreshInterval(values.selfRefreshInterval),
        settings->setSoftwareChannel(values.softwareChannel),
        settings->setMaxParallelUpdates(values.maxParallelUpdates),
    };
    bool refused = false;
    std::optional<QString> firstError;
    for (auto &write : writes) {
        try {
            if (!co_await std::move(write))
                refused = true;
        } catch (...) {
            if (!firstError)
                firstError = errorText(std::current_exception());
        }
    }
    if (firstError)
        co_return FailedPrefix + *firstError;
    if (refused)
        co_return Refused;
    co_return std::nullopt;
}
