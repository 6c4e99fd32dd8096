/*
 * Derives the step of a miner's update that the user sees, and the label for it. The checks run in
 * order of authority: a miner not started is waiting, a closed update goes by its verdict, and
 * otherwise the current status stage decides.
 */
#include "cli/update_stage.h"

#include "core/miner/miner.h"

UpdateStage::Value UpdateStage::of(const Miner &miner, bool started) {
    if (!started)
        return Waiting;
    // Only the settled outcome says how it ended: an image taken is not yet a miner updated.
    if (!miner.isUpdateOpen()) {
        switch (miner.lastUpdate().verdict()) {
        case MinerUpdateOutcome::Verdict::Succeeded:
            return Succeeded;
        case MinerUpdateOutcome::Verdict::Failed:
            return Failed;
        case MinerUpdateOutcome::Verdict::Skipped:
        case MinerUpdateOutcome::Verdict::NotStarted:
            // These verdicts name no end of their own, so the status stage below decides.
            break;
        }
    }
    switch (miner.status().stage()) {
    case MinerStatus::Stage::Idle:
    case MinerStatus::Stage::LoggingIn:
        return Starting;
    case MinerStatus::Stage::Downloading:
        return Downloading;
    case MinerStatus::Stage::Uploading:
        return Uploading;
    case MinerStatus::Stage::Succeeded:
        // While the update is open, a finished transfer is not the end: success reads as
        // Restarting and failure as Failing until the outcome settles.
        return miner.isUpdateOpen() ? Restarting : Succeeded;
    case MinerStatus::Stage::Failed:
        return miner.isUpdateOpen() ? Failing : Failed;
    }
    // Fallback for a stage value that no case handles.
    return Starting;
}

QString UpdateStage::label(Value stage) {
    switch (stage) {
    case Waiting:
        return QStringLiteral("waiting");
    case Starting:
        return QStringLiteral("starting");
    case Downloading:
        return QStringLiteral("downloading firmware");
    case Uploading:
        return QStringLiteral("uploading firmware");
    case Restarting:
        return QStringLiteral("waiting for the miner's return");
    case Failing:
        return QStringLiteral("failing");
    case Succeeded:
        return QStringLiteral("updated");
    case Failed:
        return QStringLiteral("failed");
    }
    return {};
}
