#pragma once

#include "core/async/failure.h"
#include "core/miner/miner_status.h"

#include <QString>

// How one miner's part of a bulk update ended.
struct MinerUpdateOutcome {
    enum class Kind {
        Succeeded,      // the miner came back reporting the version that was installed
        Failed,         // the update started and failed at `stage`
        NoUpdate,       // the catalogue answered and offers nothing in the channel
        Unreadable,     // the miner's information or its catalogue entry could not be read
        NotStarted,     // stopped before it began (a stop, or the bulk update could not start)
        NotConfirmed,   // the device accepted the image but did not come back with it within the wait
        AlreadyCurrent, // the miner already runs the offered version; nothing was sent
        Cancelled,      // the operator cancelled it while it ran
    };

    Kind kind = Kind::NotStarted;
    MinerStatus::Stage stage = MinerStatus::Stage::Idle;
    // The version installed or meant to be installed, when the channel offers one.
    QString version;
    // Why it failed, was unreadable or did not start; empty otherwise.
    QString failureText;
    Failure::Kind failureKind = Failure::Kind::Other;

    static MinerUpdateOutcome of(Kind kind, QString failureText = {},
                                 Failure::Kind failureKind = Failure::Kind::Other) {
        MinerUpdateOutcome outcome;
        outcome.kind = kind;
        outcome.failureText = std::move(failureText);
        outcome.failureKind = failureKind;
        return outcome;
    }

    // What an operator must look at again: the failed, the unreadable, the unconfirmed and the cut.
    bool isFailure() const {
        return kind == Kind::Failed || kind == Kind::Unreadable || kind == Kind::NotConfirmed ||
               kind == Kind::Cancelled;
    }
};
