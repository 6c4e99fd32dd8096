#pragma once

#include "cli/cli_arguments.h"
#include "cli/console.h"
#include "cli/update_summary.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class ConsoleInput;
class Settings;
class UpdateHistory;
class UpdateProgressView;
class RollbackPlan;

// `update`: scans, selects the miners asked for, shows what each will install, asks for
// confirmation, runs the bulk update with per-miner progress and prints a summary.
class UpdateCommand final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateCommand)

public:
    UpdateCommand(const CliArguments &arguments, ConsoleInput &input, QObject *parent = nullptr);
    ~UpdateCommand() override;

    // Completes with the exit code.
    QCoro::Task<int> run();

    // A Ctrl-C (or SIGTERM, SIGHUP). True when the command takes care of it: the first one during
    // the update starts no further miner and lets the running updates end, the second cancels the
    // running transfers. False when the run should end at once.
    bool interrupt();
    // The program ends at once: what the history has not written yet goes into its journal.
    void keepRecords();

private:
    QCoro::Task<QString> passwordFromInput();
    // What an update and a roll-back both begin with: the password from standard input when asked
    // (kept in m_givenPassword), the history wired to the attempts, and the settings.
    QCoro::Task<std::shared_ptr<Settings>> prepare();
    // From here on the run records: the history, read until now, is opened for writing.
    void startRecording();
    QCoro::Task<int> runRollback();
    // The preferences with the options given on the command line over them.
    UpdateChoices choices(const Settings &settings) const;
    // Where the miners a roll-back is about were last seen: as recorded, and where the inventory saw
    // them since.
    QList<QHostAddress> rollbackAddresses(const RollbackPlan &recorded) const;
    static QCoro::Task<> refreshAll(std::vector<MinerManager::MinerPtr> miners);
    // Prints the summary, writes the history and decides the exit code; `incomplete`: something asked
    // for could not be done before anything started.
    QCoro::Task<int> finish(UpdateSummary summary, bool incomplete);
    std::vector<MinerManager::MinerPtr> chosenMiners(QList<QHostAddress> &notFound) const;
    QCoro::Task<bool> confirm(qsizetype count, QString verb);
    // Whether this process may update: at once when no other holds the fleet, after waiting with
    // --wait, else false with the holder named on stderr.
    QCoro::Task<bool> fleetFree();
    QCoro::Task<BulkUpdateResult> runBulkUpdate(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                UpdatePasswords::Source password, Console::Stream display);
    QCoro::Task<BulkUpdateResult> runRollout(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                             UpdatePasswords::Source password, Console::Stream display);
    // `rollout resume`: an interrupted rollout, from where it stood.
    QCoro::Task<int> runResume();
    // The rollout's progress shown and noted; its result once it ended.
    void watchRollout(std::vector<MinerManager::MinerPtr> miners, Console::Stream display);
    BulkUpdateResult rolloutResult(StagedRollout::State state);
    // The interrupted rollouts the history keeps, for refusing an update of their miners.
    void noteInterrupted();
    void startView(std::vector<MinerManager::MinerPtr> miners, Console::Stream display);
    // The countdown of a rollout's wait for its start, a pause or its window.
    void showWait(const StagedRollout &rollout);
    // One line per miner of the plan that was found, with how its part ended.
    static UpdateSummary summarize(const UpdatePlan &plan, const QList<QHostAddress> &notFound,
                                   const BulkUpdateResult &result);

    const CliArguments &m_arguments;
    ConsoleInput &m_input;
    MinerManager m_manager;
    FleetOperations &m_operations;
    std::unique_ptr<UpdateHistory> m_history;
    std::unique_ptr<UpdateProgressView> m_view;
    std::optional<QString> m_givenPassword;
    bool m_updating = false;
    int m_interrupts = 0;
    StagedRollout *m_rollout = nullptr;
    Console::Stream m_display = Console::Stream::Out;
    int m_shownWait = 0;
};
