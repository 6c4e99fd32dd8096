#pragma once

#include "cli/cli_arguments.h"
#include "core/fleet/miner_manager.h"

#include <QCoroTask>
#include <QObject>

class ConsoleInput;
class FleetOperations;
struct RolloutRecord;

// `rollout list`, `rollout show` and `rollout abandon`: the staged rollouts the update history keeps.
// `rollout resume` runs as an update does (UpdateCommand).
class RolloutCommand final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolloutCommand)

public:
    RolloutCommand(const CliArguments &arguments, ConsoleInput &input, QObject *parent = nullptr);
    ~RolloutCommand() override;

    // Completes with the exit code.
    QCoro::Task<int> run();

    // The state a list shows: running and halted only while a process runs the rollout.
    static QString stateText(const RolloutRecord &rollout, bool interrupted);

private:
    int list();
    int show();
    QCoro::Task<int> abandon();

    const CliArguments &m_arguments;
    ConsoleInput &m_input;
    MinerManager m_manager;
    FleetOperations &m_operations;
};
