#pragma once

#include <QString>

class MinerStatus;

// The steps of one miner's firmware update as the user follows them, read from its status.
class UpdateStage final {
public:
    enum Value { Waiting, Starting, Downloading, Uploading, Succeeded, Failed };

    UpdateStage() = delete;

    // started: whether the miner's update has changed its status since the bulk update began (a
    // status that was never touched looks the same as one at the start of a download).
    static Value of(const MinerStatus &status, bool started);
    static QString label(Value stage);
};
