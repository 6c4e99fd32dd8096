#pragma once

#include <QString>

class UpdatePlan;

// The command line's rendering of an update plan: one row per miner with its firmware and what it will
// be given, or "nothing: " and the reason.
class PlanTable final {
public:
    PlanTable() = delete;

    static QString of(const UpdatePlan &plan);
};
