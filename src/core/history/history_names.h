#pragma once

#include "core/async/failure.h"
#include "core/miner/miner_status.h"
#include "core/miner/miner_update_outcome.h"

#include <QString>

#include <optional>

// The names under which the update history stores kinds. They are part of the file format: a later
// build reads rows an earlier one wrote, so a name never changes and an enum's numbers are never
// stored. A name this build does not know reads as nothing (the caller picks what that means).
namespace HistoryNames {

QString outcome(MinerUpdateOutcome::Kind kind);
std::optional<MinerUpdateOutcome::Kind> outcomeOf(const QString &name);

QString failureKind(Failure::Kind kind);
std::optional<Failure::Kind> failureKindOf(const QString &name);

QString stage(MinerStatus::Stage stage);
std::optional<MinerStatus::Stage> stageOf(const QString &name);

} // namespace HistoryNames
