/*
 * Turns a set of checked values into one setter call each and folds the outcomes into a single
 * optional message. The tasks are collected in a vector and awaited in that same order. Nothing is
 * rolled back, so after a reported failure other values may already be stored.
 */
#include "core/settings/settings_writer.h"

#include "core/async/failure.h"
#include "core/settings/settings.h"

#include <vector>

QCoro::Task<std::optional<QString>> SettingsWriter::writeAll(std::shared_ptr<Settings> settings,
                                                             SettingsValues values) {
    // QCoro tasks start at once: all the writes are in flight before the first is awaited.
    std::vector<QCoro::Task<bool>> writes;
    // The password and nine other values make ten; raise this when a setter is added.
    writes.reserve(10);
    if (values.minerPassword)
        writes.push_back(settings->setMinerPassword(*values.minerPassword));
    writes.push_back(settings->setScanIntervalFirst(values.scanIntervalFirst));
    writes.push_back(settings->setScanIntervalLast(values.scanIntervalLast));
    writes.push_back(settings->setScanRanges(values.scanRanges));
    writes.push_back(settings->setSelfRefreshInterval(values.selfRefreshInterval));
    writes.push_back(settings->setSoftwareChannel(values.softwareChannel));
    writes.push_back(settings->setMaxParallelUpdates(values.maxParallelUpdates));
    writes.push_back(settings->setRolloutCanary(values.rolloutCanary));
    writes.push_back(settings->setRolloutHaltPercent(values.rolloutHaltPercent));
    writes.push_back(settings->setRolloutHealthWait(values.rolloutHealthWait));
    bool refused = false;
    std::optional<QString> firstError;
    for (auto &write : writes) {
        try {
            // A failure does not end the loop, so no write is left unawaited.
            if (!co_await std::move(write))
                refused = true;
        } catch (...) {
            // First means first in the order of the list, not in time.
            if (!firstError)
                firstError = errorText(std::current_exception());
        }
    }
    // An error outranks a refusal because it has a text to show.
    if (firstError)
        co_return FailedPrefix + *firstError;
    if (refused)
        co_return Refused;
    co_return std::nullopt;
}
