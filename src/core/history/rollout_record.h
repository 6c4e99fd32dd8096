#pragma once

#include "core/miner/miner_update_outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

// A staged rollout as the update history keeps it while it runs: its plan, where its waves stand and
// how far each miner got, so that another process can show it and go on with it after this one died.
struct RolloutRecord {
    enum class State { Running, Halted, Completed, Stopped };

    // How far a miner of the rollout got. Only Transferring says that the image may have reached it:
    // it is recorded before the first byte is sent.
    enum class Progress {
        Pending,      // nothing was sent yet
        Transferring, // its image is being sent, or was when the program ended
        Waiting,      // the device took the image; its return with the new version is awaited
        Ended,        // its outcome is final, and an attempt with it is in the history
    };

    struct Entry {
        // The plan's order, from 0.
        int position = 0;
        QString identity;
        QString address;
        QString mac;
        QString hostName;
        QString model;
        QString from;
        QString to;
        // A roll-back: what the rollout undone had installed.
        QString installed;
        // The plan's action: "upgrade", "downgrade", "reinstall" or "" (not flashed).
        QString action;
        Progress progress = Progress::Pending;
        // How many times its image began to be sent.
        int transfers = 0;
        QDateTime transferStartedAt;
        // Ended: how.
        MinerUpdateOutcome outcome;
    };

    // Where the waves and the rule that halts them stand: changed between waves, never during one.
    struct Position {
        State state = State::Running;
        // The waves by the positions of their miners, with the retries the operator added.
        std::vector<std::vector<int>> waves;
        // Waves that ended.
        int nextWave = 0;
        // What the failed share is taken over since the start, the last resume or retry.
        int windowFinished = 0;
        int windowFailed = 0;
        QDateTime lastWaveEnd;
        // Why it halted, for people; empty unless halted.
        QString halt;
    };

    QString id;
    QDateTime startedAt;
    // The last time its state was written.
    QDateTime updatedAt;
    // Who runs it, as the fleet's lock file names its holder.
    QString host;
    qint64 pid = 0;
    // The operator's choices, as the fleet encodes them.
    QByteArray choices;
    Position position;
    // Empty in a list of rollouts.
    std::vector<Entry> entries;

    // In a list of rollouts: how many miners ended well, ended failed, and have not ended.
    int succeeded = 0;
    int failed = 0;
    int left = 0;

    bool isEnded() const { return position.state == State::Completed || position.state == State::Stopped; }

    // The names states are stored and shown under; part of the file format.
    static QString stateName(State state) {
        switch (state) {
        case State::Running:
            return QStringLiteral("running");
        case State::Halted:
            return QStringLiteral("halted");
        case State::Completed:
            return QStringLiteral("completed");
        case State::Stopped:
            return QStringLiteral("stopped");
        }
        return {};
    }
};
