#include "cli/update_stage.h"

#include "core/miner/miner_status.h"

UpdateStage::Value UpdateStage::of(const MinerStatus &status, bool started) {
    if (!started)
        return Waiting;
    switch (status.stage()) {
    case MinerStatus::Stage::Idle:
    case MinerStatus::Stage::LoggingIn:
        return Starting;
    case MinerStatus::Stage::Downloading:
        return Downloading;
    case MinerStatus::Stage::Uploading:
        return Uploading;
    case MinerStatus::Stage::Succeeded:
        return Succeeded;
    case MinerStatus::Stage::Failed:
        return Failed;
    }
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
    case Succeeded:
        return QStringLiteral("updated");
    case Failed:
        return QStringLiteral("failed");
    }
    return {};
}
