#pragma once

#include <optional>

// The fields an update changes at one moment; fields left empty keep their values.
struct MinerStatusChange {
    std::optional<double> progress = std::nullopt;
    std::optional<bool> hasSuccess = std::nullopt;
    std::optional<bool> hasError = std::nullopt;
};

// The progress of one miner's firmware update. It signals nothing itself: whoever changes it makes
// the miner signal afterwards.
class MinerStatus final {
public:
    // Where an update stands, said outright rather than read from the progress value.
    enum class Stage { Idle, LoggingIn, Downloading, Uploading, Succeeded, Failed };

    double progress() const { return m_progress; }
    bool hasProgress() const { return m_hasProgress; }
    bool hasSuccess() const { return m_hasSuccess; }
    bool hasError() const { return m_hasError; }
    Stage stage() const { return m_stage; }

    // Sets hasProgress always, each other field only when given.
    void set(bool hasProgress, const MinerStatusChange &change = {});
    void setStage(Stage stage) { m_stage = stage; }

private:
    double m_progress = 0.0;
    bool m_hasProgress = true;
    bool m_hasSuccess = false;
    bool m_hasError = false;
    Stage m_stage = Stage::Idle;
};
