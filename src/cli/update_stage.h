#pragma once

#include <QString>

class Miner;

// The steps of one miner's firmware update as the user follows them, read from its status while the
// update runs and from its settled outcome once it has ended.
class UpdateStage final {
public:
    enum Value {
        Waiting,
        Starting,
        Downloading,
        Uploading,
        // The device took the image; its return with the new version is awaited.
        Restarting,
        // The transfer failed; the reason arrives with the outcome, a moment later.
        Failing,
        Succeeded,
        Failed,
    };

    UpdateStage() = delete;

    // started: whether the miner's update has changed its status since the bulk update began (a
    // status that was never touched looks the same as one at the start of a download).
    static Value of(const Miner &miner, bool started);
    static QString label(Value stage);
};
