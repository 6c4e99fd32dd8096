#pragma once

#include <QString>

#include <optional>
#include <vector>

// How a staged rollout cuts its miners into waves: a small canary wave first, then waves that double
// in size up to the number of updates that run at once, the last one taking what is left.
class WavePlan final {
public:
    WavePlan() = delete;

    // The size of the canary wave: a number of miners, or a percentage of the rollout's miners.
    struct Canary {
        int value = 3;
        bool percent = false;

        bool operator==(const Canary &) const = default;
        // "3" or "5%": a whole number from 1 (as a percentage at most 100); none for anything else.
        static std::optional<Canary> parse(const QString &text);
        QString toString() const;
        // The canary's number of miners among `total`: a percentage rounds up, so a canary is never
        // empty; never more than `total`.
        int countOf(int total) const;
    };

    static constexpr int DefaultCanary = 3;

    // The size of each wave for `total` miners. A wave after the canary is twice the one before, up to
    // `limit` (a canary larger than the limit keeps later waves at its size, never smaller).
    static std::vector<int> sizes(int total, Canary canary, int limit);
};
