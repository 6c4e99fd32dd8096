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

    // What an outcome counts as, wherever outcomes are tallied: the wave report and its halt rule, the
    // summaries and exit codes, the fleet screen's rows. The one place that says it.
    enum class Verdict {
        Succeeded,  // the miner runs the version that was installed
        Failed,     // an operator must look at it again: failed, unreadable, not confirmed or cut
        Skipped,    // nothing had to be sent: it runs the version already, or nothing is offered
        NotStarted, // it was left out before it began (a stop, or the update could not start)
    };
    Verdict verdict() const {
        switch (kind) {
        case Kind::Succeeded:
            return Verdict::Succeeded;
        case Kind::Failed:
        case Kind::Unreadable:
        case Kind::NotConfirmed:
        case Kind::Cancelled:
            return Verdict::Failed;
        case Kind::NoUpdate:
        case Kind::AlreadyCurrent:
            return Verdict::Skipped;
        case Kind::NotStarted:
            break;
        }
        return Verdict::NotStarted;
    }
    bool isFailure() const { return verdict() == Verdict::Failed; }
    // Whether the device took an image: it may run it even when it did not come back in time, so a
    // roll-back undoes it.
    bool reachedDevice() const { return kind == Kind::Succeeded || kind == Kind::NotConfirmed; }
};
