#include "update_stage.h"

#include "miner/miner_status.h"

namespace {
// The upload step sets this progress without a determinate bar.
constexpr double UploadProgress = 0.75;
} // namespace

UpdateStage::Value UpdateStage::of(const MinerStatus &status, bool started) {
    if (!started)
        return Waiting;
    if (status.hasError())
        return Failed;
    if (status.hasSuccess())
        return Succeeded;
    if (!status.hasProgress())
        return status.progress() >= UploadProgress ? Uploading : Starting;
    return Downloading;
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
