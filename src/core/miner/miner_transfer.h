#pragma once

#include "core/async/failure.h"
#include "core/miner/miner_status.h"

#include <QString>

// What a miner's update did with its image, and no more: whether the device took it. Whether the
// update succeeded is decided by whoever runs it, once the device came back with the new version or
// its wait ran out.
struct MinerTransfer {
    enum class Result {
        Accepted,   // the device took the image and restarts with it
        Failed,     // it failed at `stage`
        Cancelled,  // the operator cut it
        NoOffer,    // nothing was sent: the channel offers nothing (or not that version)
        Unreadable, // nothing was sent: the miner's offers could not be read
    };

    Result result = Result::Failed;
    // The version sent, or meant to be sent.
    QString version;
    // Where it failed.
    MinerStatus::Stage stage = MinerStatus::Stage::Idle;
    // Why it failed or sent nothing; empty when accepted.
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;

    bool isAccepted() const { return result == Result::Accepted; }
};
