/*
 * Runs the three commands that flash miners: an update, the roll-back of a rollout and the
 * resuming of an interrupted one. Each prepares the history and settings, waits for or refuses a
 * busy fleet, scans, shows what will happen, asks, and then runs the update under a progress view.
 * finish() prints the summary, closes the history and picks the exit code. prepare() has to come
 * first, because the later steps use m_history without a check. m_view, m_rollout and m_updating
 * tie the running update to interrupt(), which is called from outside while the coroutines are
 * suspended.
 */
#include "cli/update_command.h"

#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/exit_code.h"
#include "cli/network_scan.h"
#include "cli/plan_table.h"
#include "cli/update_progress_view.h"
#include "cli/update_summary.h"
#include "cli/usage_error.h"
#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/rollback_plan.h"
#include "core/fleet/staged_rollout.h"
#include "core/fleet/update_passwords.h"
#include "core/history/update_history.h"
#include "core/miner/miner_korvel_os.h"
#include "core/settings/settings.h"
#include "core/settings/settings_validator.h"

#include <QDir>
#include <QSet>

namespace {

using MinerPtr = MinerManager::MinerPtr;

// How long the program may wait at its end for a history another process holds locked; what is left
// then waits in the history's journal.
constexpr std::chrono::seconds UpdateHistoryFlushBound{5};

// How often a run started with --wait looks whether the other process has ended.
constexpr std::chrono::milliseconds FleetWaitInterval{1000};

// Whether a miner of a roll-back needs something that cannot be done: only one that already runs
// its previous version needs nothing more.
bool isIncomplete(const UpdatePlan &plan) {
    // An entry that is flashed is fine here, whatever comes of it later; its outcome is counted by
    // the summary instead.
    return std::any_of(plan.entries().cbegin(), plan.entries().cend(), [](const UpdatePlan::Entry &entry) {
        return !entry.isFlashed() && entry.reason != UpdatePlan::Reason::AlreadyPrevious;
    });
}

} // namespace

// m_operations refers to the operations of m_manager, so the class has to declare m_manager before
// it: members are initialised in the order of declaration.
UpdateCommand::UpdateCommand(const CliArguments &arguments, ConsoleInput &input, QObject *parent)
    : QObject(parent), m_arguments(arguments), m_input(input), m_operations(FleetOperations::of(m_manager)) {
    m_operations.useProcessLock();
}

UpdateCommand::~UpdateCommand() = default;

// A failed read, an end of input and a password the validator rejects all become a UsageError that
// names the option, so the run ends before the history is opened or the network is touched.
QCoro::Task<QString> UpdateCommand::passwordFromInput() {
    // A local, not a temporary in the awaited call: GCC 12 mishandles temporaries there.
    const QString prompt = QStringLiteral("Miner password: ");
    std::optional<QString> line;
    try {
        line = co_await m_input.readLine(true, prompt);
    } catch (const Failure &failure) {
        throw UsageError(QStringLiteral("--password-stdin: ") + failure.text());
    }
    if (!line)
        throw UsageError(QStringLiteral("--password-stdin: no password on standard input"));
    if (const auto message = SettingsValidator::check(SettingsFields::Password, *line))
        throw UsageError(QStringLiteral("--password-stdin: ") + *message);
    co_return *line;
}

// Picks miners from the last scan in one of two ways. With a label selector the inventory decides,
// the given addresses are ignored and notFound stays as it was. Otherwise --all or the given
// addresses decide, and addresses without a miner go to notFound in the order they were typed.
std::vector<MinerPtr> UpdateCommand::chosenMiners(QList<QHostAddress> &notFound) const {
    QSet<QString> asked;
    // Addresses are compared as text with the name of a miner, so both sides have to use the form
    // that toString() gives.
    for (const QHostAddress &address : m_arguments.miners)
        asked.insert(address.toString());
    if (m_arguments.labelSelector) {
        // The labelled miners of the inventory, by identity and by last address: a miner found on
        // another link than before is known by its address alone.
        QSet<QString> labelled;
        // An inventory that cannot be read is reported but does not end the run here. The choice
        // is then made from the labels read so far, and with none of them the caller finds no
        // miner and fails.
        try {
            m_history->readInventory({}, [this, &labelled](const InventoryEntry &entry) {
                if (entry.labels.matches(m_arguments.labelSelector->first, m_arguments.labelSelector->second)) {
                    labelled.insert(entry.identity);
                    labelled.insert(entry.address);
                }
                return true;
            });
        } catch (const Failure &failure) {
            Console::error(failure.text());
        }
        std::vector<MinerPtr> chosen;
        for (const MinerPtr &miner : m_manager) {
            if (labelled.contains(miner->inventoryIdentity()) || labelled.contains(miner->name()))
                chosen.push_back(miner);
        }
        return chosen;
    }
    std::vector<MinerPtr> chosen;
    QSet<QString> found;
    for (const MinerPtr &miner : m_manager) {
        if (m_arguments.all || asked.contains(miner->name())) {
            chosen.push_back(miner);
            found.insert(miner->name());
        }
    }
    QSet<QString> reported;
    for (const QHostAddress &address : m_arguments.miners) {
        const QString text = address.toString();
        if (!found.contains(text) && !reported.contains(text)) {
            reported.insert(text);
            notFound << address;
        }
    }
    return chosen;
}

// Goes ahead without a question under --yes and also when standard input is not a terminal, so a
// script is not held up. The verb opens the question: "Update" and 1 give "Update 1 miner? [y/N]".
QCoro::Task<bool> UpdateCommand::confirm(qsizetype count, QString verb) {
    if (m_arguments.yes || !Console::isInputTerminal())
        co_return true;
    co_return co_await m_input.askYesNo(QStringLiteral("%1 %2 %3? [y/N] ")
                                            .arg(verb)
                                            .arg(count)
                                            .arg(count == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
}

// Looks for another process but reserves nothing. One can still begin between this check and
// beginUpdate(), so the callers have to handle a refusal there too.
QCoro::Task<bool> UpdateCommand::fleetFree() {
    std::optional<QString> holder = m_operations.otherHolder();
    if (!holder)
        co_return true;
    if (!m_arguments.wait) {
        Console::error(*holder);
        co_return false;
    }
    // Said once before the loop; the loop itself is silent. It asks again every 1000 ms and has no
    // time limit.
    Console::error(QStringLiteral("waiting: ") + *holder);
    while ((holder = m_operations.otherHolder()))
        co_await delay(FleetWaitInterval);
    co_return true;
}

// Sets up what all three commands share. The password is read first, so a bad one leaves the
// history unopened. The signals are connected before any update can run, because an attempt that
// ended before the connection would not be recorded.
QCoro::Task<std::shared_ptr<Settings>> UpdateCommand::prepare() {
    if (m_arguments.passwordStdin)
        m_givenPassword = co_await passwordFromInput();

    // Every attempt is recorded; a history that cannot be opened is reported and the update goes on.
    // Opened for reading until the first record: a run that ends before (a busy fleet, a failed scan,
    // an unknown rollout) leaves the file as it was.
    m_history = std::make_unique<UpdateHistory>(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    for (const QString &notice : m_history->notices())
        Console::error(notice);
    connect(&m_operations, &FleetOperations::attemptEnded, m_history.get(), &UpdateHistory::submit);
    // These two report problems that come up while the run is under way; those known from opening
    // are in notices() above.
    connect(m_history.get(), &UpdateHistory::recordingFailed, this, &Console::error);
    connect(m_history.get(), &UpdateHistory::rolloutKeepingFailed, this, &Console::error);
    // A staged rollout is kept in the history as it runs, so that it can be resumed after a crash.
    m_operations.keepRolloutsIn(m_history.get());

    co_return co_await Settings::getInstance();
}

// Moves the history from read access to writing. The callers do this as late as they can: an
// update after its scan, a roll-back and a resume after the user has agreed.
void UpdateCommand::startRecording() {
    for (const QString &notice : m_history->startWriting())
        Console::error(notice);
}

// Tells the operations about the rollouts kept in the history, and so has to run before
// beginUpdate() or the resume. If the history cannot be read, the error is printed and the run
// continues without them.
void UpdateCommand::noteInterrupted() {
    try {
        m_operations.noteRollouts(m_history->rollouts(true));
    } catch (const Failure &failure) {
        Console::error(failure.text());
    }
}

// The path of a plain update is prepare, check the fleet, scan, choose miners, plan and confirm
// until a lease is held, update, summarise. The roll-back and resume branches have paths of their
// own but share the helpers.
QCoro::Task<int> UpdateCommand::run() {
    if (m_arguments.command == CliArguments::Command::Rollback)
        co_return co_await runRollback();
    if (m_arguments.command == CliArguments::Command::RolloutResume)
        co_return co_await runResume();
    const bool json = m_arguments.format == CliArguments::Format::Json;
    // With JSON, stdout holds the summary alone.
    const Console::Stream display = json ? Console::Stream::Err : Console::Stream::Out;

    // Shared ownership, because the password source made from the settings further down is handed
    // to the update.
    std::shared_ptr<Settings> settings = co_await prepare();
    // These three choices belong to the update command alone; choices() holds those a roll-back
    // uses as well. Without a target version the field is an empty string.
    UpdateChoices choices = this->choices(*settings);
    choices.channel = m_arguments.channel.value_or(choices.channel);
    choices.reinstall = m_arguments.reinstall;
    choices.version = m_arguments.targetVersion.value_or(QString());

    // Before the scan: another process that updates miners now is said at once.
    if (!co_await fleetFree())
        co_return ExitCode::Failure;

    // With --miners and no RANGE, only the given addresses are probed.
    std::vector<MinerScanRangeByIntervals::Interval> intervals = m_arguments.intervals;
    if (intervals.empty()) {
        for (const QHostAddress &address : m_arguments.miners)
            intervals.emplace_back(address.toIPv4Address(), address.toIPv4Address());
    }
    if (!co_await NetworkScan::run(m_operations, std::move(intervals), *settings, m_arguments.yes, m_input))
        co_return ExitCode::Failure;
    startRecording();
    // The scan goes into the farm inventory on the history's own thread, written by the end.
    if (m_history->isWritable())
        m_history->submitScan(m_operations.lastSighting());

    QList<QHostAddress> notFound;
    const std::vector<MinerPtr> chosen = chosenMiners(notFound);
    for (const QHostAddress &address : notFound)
        Console::error(QStringLiteral("no miner found at ") + address.toString());
    // Some addresses may be missing while others were found: the run goes on with those it has,
    // and notFound is carried into the summary.
    if (chosen.empty()) {
        if (m_arguments.labelSelector)
            Console::error(QStringLiteral("no miner found has the label %1=%2")
                               .arg(m_arguments.labelSelector->first, m_arguments.labelSelector->second));
        else
            Console::error(QStringLiteral("no miners matched"));
        co_return ExitCode::Failure;
    }

    // An update that would flash a miner of an interrupted rollout is refused.
    noteInterrupted();
    UpdatePlan plan;
    std::unique_ptr<FleetLease> lease;
    // Goes round until the fleet is leased. A second turn comes only under --wait, when another
    // process took the fleet after the check above. The new plan is then printed and confirmed
    // again, since it may differ from the one the user agreed to.
    while (!lease) {
        plan = UpdatePlan::of(chosen, choices);
        Console::write(display, PlanTable::of(plan));
        // Going back is asked for explicitly: an older image may lack fixes the farm relies on.
        if (const qsizetype downgrades = plan.downgradesToConfirm(); downgrades > 0 && !m_arguments.allowDowngrade) {
            Console::error(QStringLiteral("version %1 would downgrade %2 %3; nothing was sent. Add --allow-downgrade "
                                          "to install it anyway")
                               .arg(choices.version)
                               .arg(downgrades)
                               .arg(downgrades == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
            co_return ExitCode::Usage;
        }
        // Nothing to send: nothing starts and nothing is recorded, as on the fleet screen.
        if (plan.flashedCount() == 0) {
            // A result is made up from the outcomes in the plan, so that the normal summary and
            // exit code apply. If all miners are current the run succeeds; a planned outcome that
            // is a failure still makes it fail.
            BulkUpdateResult nothing;
            nothing.started = true;
            for (const UpdatePlan::Entry &entry : plan.entries())
                nothing.entries.push_back({entry.miner, entry.outcome});
            const UpdateSummary summary = summarize(plan, notFound, nothing);
            co_return co_await finish(summary, false);
        }
        // The question names the miners that will be flashed, which can be fewer than were chosen.
        if (!co_await confirm(plan.flashedCount(), QStringLiteral("Update"))) {
            Console::error(QStringLiteral("update cancelled"));
            co_return ExitCode::Failure;
        }
        // The lease is taken for this very plan and moves along with it into the update. On a
        // refusal it is null, and refused tells why.
        FleetOperations::Leased leased = m_operations.beginUpdate(plan);
        if (leased.lease) {
            lease = std::move(leased.lease);
        } else if (leased.refused.refusal == Refusal::OtherProcess && m_arguments.wait) {
            // The other process may have updated these very miners meanwhile: they are read again
            // and planned afresh once it has ended.
            if (!co_await fleetFree())
                co_return ExitCode::Failure;
            // Without fresh data the next plan would rest on the versions from before the other
            // process ran, and might flash miners that are already done.
            co_await refreshAll(chosen);
        } else {
            Console::error(leased.refused.failureText);
            co_return ExitCode::Failure;
        }
    }

    // Passes on how to get the password, not the password itself: a failure to read it comes back
    // later as the PasswordUnreadable refusal.
    const UpdatePasswords::Source source = UpdatePasswords::from(settings, m_givenPassword);
    // Awaited in statements of their own: GCC 12 mishandles the temporaries of a co_await inside a
    // conditional expression.
    BulkUpdateResult result;
    if (plan.choices().staged)
        result = co_await runRollout(std::move(lease), plan, source, display);
    else
        result = co_await runBulkUpdate(std::move(lease), plan, source, display);
    // This means that the update as a whole did not begin. Failures of single miners come with
    // started set and are told by the summary.
    if (!result.started) {
        Console::error(result.refusal == Refusal::PasswordUnreadable
                           ? QStringLiteral("the miner password could not be read: ") + result.failureText
                           : result.failureText);
        co_return ExitCode::Failure;
    }
    const UpdateSummary summary = summarize(plan, notFound, result);
    co_return co_await finish(summary, false);
}

// Starts all refreshes first and waits afterwards, so they overlap: a QCoro task runs from the
// moment it is called. Awaiting inside the first loop would read the miners one after the other.
// The vector is a copy, which keeps the miners alive across the suspensions.
QCoro::Task<> UpdateCommand::refreshAll(std::vector<MinerPtr> miners) {
    std::vector<QCoro::Task<>> refreshes;
    refreshes.reserve(miners.size());
    for (const MinerPtr &miner : miners)
        refreshes.push_back(miner->refresh());
    for (QCoro::Task<> &refresh : refreshes)
        co_await refresh;
}

// Begins with the stored settings and lets an argument that was given replace its value. With a
// stored limit of 10 and --parallel 4 the limit is 4; without the option it stays 10. A roll-back
// is staged whether or not this was asked for.
UpdateChoices UpdateCommand::choices(const Settings &settings) const {
    UpdateChoices choices = UpdateChoices::fromSettings(settings);
    choices.limit = m_arguments.parallel.value_or(choices.limit);
    choices.staged = m_arguments.staged || m_arguments.command == CliArguments::Command::Rollback;
    // The parsed value is used without a check, so the text must have been accepted as a canary
    // before it gets here.
    if (m_arguments.canary)
        choices.canary = *WavePlan::Canary::parse(*m_arguments.canary);
    choices.haltAtPercent = m_arguments.haltAt.value_or(choices.haltAtPercent);
    // The start time and the window have no stored default: what was not given stays unset. The
    // pause between waves is then zero.
    choices.schedule.startAt = m_arguments.startAt;
    choices.schedule.until = m_arguments.windowUntil;
    choices.schedule.wavePause = m_arguments.wavePause.value_or(std::chrono::milliseconds(0));
    return choices;
}

// Reads the rollout from the history twice. The first time finds out which miners it changed and
// where to look for them; the second time, after the scan, matches the records with the miners
// found and gives the plan.
QCoro::Task<int> UpdateCommand::runRollback() {
    const bool json = m_arguments.format == CliArguments::Format::Json;
    const Console::Stream display = json ? Console::Stream::Err : Console::Stream::Out;
    const QString &rolloutId = m_arguments.rolloutId;

    std::shared_ptr<Settings> settings = co_await prepare();
    // Unlike an update, a roll-back cannot go on without the history, because the previous
    // versions come from it.
    if (!m_history->isOpen()) {
        Console::error(QStringLiteral("the update history cannot be read: ") + m_history->openFailure());
        co_return ExitCode::Failure;
    }
    // First which miners the rollout changed, so that only they are probed.
    RollbackPlan recorded;
    try {
        // The empty list stands for no miners found yet, so this plan is good for identities and
        // addresses, not for flashing.
        recorded = RollbackPlan::fromHistory(*m_history, rolloutId, {});
    } catch (const Failure &failure) {
        Console::error(QStringLiteral("the update history cannot be read: ") + failure.text());
        co_return ExitCode::Failure;
    }
    if (!recorded.isKnown()) {
        Console::error(QStringLiteral("no update attempt of rollout %1 is recorded; tavro-cli history shows the "
                                      "rollouts")
                           .arg(rolloutId));
        co_return ExitCode::Failure;
    }
    // A rollout that is recorded but changed nothing has nothing to undo, which is a success; an
    // id without any record above is a failure.
    if (recorded.entries().empty()) {
        Console::error(QStringLiteral("rollout %1 changed no miner: nothing to roll back").arg(rolloutId));
        co_return ExitCode::Success;
    }
    if (!co_await fleetFree())
        co_return ExitCode::Failure;

    std::vector<MinerScanRangeByIntervals::Interval> intervals = m_arguments.intervals;
    if (intervals.empty()) {
        for (const QHostAddress &address : rollbackAddresses(recorded)) {
            // The scan works on IPv4 ranges, and toIPv4Address() gives no usable number for other
            // addresses, so they are left out.
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                intervals.emplace_back(address.toIPv4Address(), address.toIPv4Address());
        }
    }
    if (!co_await NetworkScan::run(m_operations, std::move(intervals), *settings, m_arguments.yes, m_input))
        co_return ExitCode::Failure;

    RollbackPlan rollback;
    try {
        // Now with the miners that answered, so that an entry can be tied to one that can be
        // flashed.
        rollback = RollbackPlan::fromHistory(*m_history, rolloutId, {m_manager.begin(), m_manager.end()});
    } catch (const Failure &failure) {
        Console::error(QStringLiteral("the update history cannot be read: ") + failure.text());
        co_return ExitCode::Failure;
    }
    const UpdatePlan plan = rollback.plan(choices(*settings));
    Console::write(display, PlanTable::of(plan));
    // Taken from the plan because the summary will cover the flashed miners alone. It reaches the
    // exit code in both ways out: here if nothing can be flashed, or through finish().
    const bool incomplete = isIncomplete(plan);
    if (plan.flashedCount() == 0) {
        Console::error(QStringLiteral("nothing in rollout %1 can be rolled back").arg(rolloutId));
        // If all miners already run their previous version, the wished state is reached and this
        // is a success. One miner left out for another reason makes it a failure.
        co_return incomplete ? ExitCode::Failure : ExitCode::Success;
    }
    if (!co_await confirm(plan.flashedCount(), QStringLiteral("Roll back"))) {
        Console::error(QStringLiteral("roll-back cancelled"));
        co_return ExitCode::Failure;
    }
    // From here on the history is written. Cancelling at the question above therefore leaves it
    // unchanged.
    startRecording();
    noteInterrupted();
    FleetOperations::Leased leased = m_operations.beginUpdate(plan);
    if (!leased.lease) {
        Console::error(leased.refused.failureText);
        co_return ExitCode::Failure;
    }
    const UpdatePasswords::Source source = UpdatePasswords::from(settings, m_givenPassword);
    const BulkUpdateResult result = co_await runRollout(std::move(leased.lease), plan, source, display);
    if (!result.started) {
        Console::error(result.refusal == Refusal::PasswordUnreadable
                           ? QStringLiteral("the miner password could not be read: ") + result.failureText
                           : result.failureText);
        co_return ExitCode::Failure;
    }
    // The summary is of the miners rolled back; the others were listed with their reason above.
    BulkUpdateResult flashed = result;
    // The rollout reports on entries that were not flashed as well. Those, and any without a plan
    // entry, are taken out here; they still count through incomplete.
    std::erase_if(flashed.entries, [&plan](const BulkUpdateResult::Entry &entry) {
        const UpdatePlan::Entry *planned = plan.entryOf(*entry.miner);
        return !planned || !planned->isFlashed();
    });
    const UpdateSummary summary = summarize(plan, {}, flashed);
    co_return co_await finish(summary, incomplete);
}

QList<QHostAddress> UpdateCommand::rollbackAddresses(const RollbackPlan &recorded) const {
    // Where each miner was last seen: the inventory follows a miner that moved by its MAC.
    QSet<QString> identities;
    QList<QHostAddress> addresses;
    // Keeps an address shared by several entries from being probed twice.
    QSet<QString> listed;
    for (const UpdatePlan::Entry &entry : recorded.entries()) {
        identities.insert(entry.identity);
        if (!listed.contains(entry.address)) {
            listed.insert(entry.address);
            addresses << QHostAddress(entry.address);
        }
    }
    // The inventory only adds places to look, so if it cannot be read the recorded addresses are
    // still returned.
    try {
        m_history->readInventory({}, [&](const InventoryEntry &entry) {
            if (identities.contains(entry.identity) && !entry.address.isEmpty() && !listed.contains(entry.address)) {
                listed.insert(entry.address);
                addresses << QHostAddress(entry.address);
            }
            return true;
        });
    } catch (const Failure &failure) {
        Console::error(failure.text());
    }
    return addresses;
}

// The common end of the three commands. The summary is printed before the history is closed, as
// closing may take up to UpdateHistoryFlushBound and the user should not wait for the result. The
// exit code goes by rank: halted, then interrupted, then failed or incomplete, then success.
QCoro::Task<int> UpdateCommand::finish(UpdateSummary summary, bool incomplete) {
    const bool json = m_arguments.format == CliArguments::Format::Json;
    Console::out(json ? summary.json()
                      : summary.table(Console::colorAllowed(Console::Stream::Out, m_arguments.noColor)));
    // Attempts waiting for another process's lock on the history are written before the program ends,
    // or kept in its journal for the next program that records into it.
    const UpdateHistory::Kept kept = co_await m_history->close(UpdateHistoryFlushBound);
    // Records that wait in the journal and records that are lost are reported separately, and one
    // close can give both. Neither changes the exit code, which speaks about the miners.
    if (kept.journaled > 0)
        Console::error(
            QStringLiteral("%1 update records wait in %2: the update history %3 stayed locked; they are "
                           "added to it the next time Tavro records into it")
                .arg(kept.journaled)
                .arg(QDir::toNativeSeparators(m_history->journalPath()), QDir::toNativeSeparators(m_history->path())));
    if (kept.lost > 0)
        Console::error(QStringLiteral("%1 update records were not recorded in the update history %2: %3")
                           .arg(kept.lost)
                           .arg(QDir::toNativeSeparators(m_history->path()), kept.reason));

    // m_rollout is null after an unstaged update or when nothing was sent. A halt is tested first,
    // because it also leaves miners that were not started, and these would otherwise read as an
    // interruption.
    if (m_rollout && m_rollout->state() == StagedRollout::State::Halted) {
        Console::error(QStringLiteral("rollout halted after wave %1 of %2: %3")
                           .arg(m_rollout->currentWave())
                           .arg(m_rollout->waveCount())
                           .arg(m_rollout->halt().text()));
        co_return ExitCode::RolloutHalted;
    }
    // A Ctrl-C that came after the last miner had started changed nothing.
    if (summary.count(UpdateSummary::Result::NotStarted) > 0 || summary.count(UpdateSummary::Result::Cancelled) > 0)
        co_return ExitCode::Interrupted;
    // For example, 9 updated and 1 failed gives Failure. So does a roll-back whose flashed miners
    // all succeeded while another one could not be rolled back.
    co_return !incomplete && summary.failedCount() == 0 ? ExitCode::Success : ExitCode::Failure;
}

QCoro::Task<BulkUpdateResult> UpdateCommand::runBulkUpdate(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                           UpdatePasswords::Source password, Console::Stream display) {
    // The miners are read from the plan before the plan is moved into the update on the next line.
    startView(plan.flashedMiners(), display);
    BulkUpdateResult result = co_await m_operations.update(std::move(lease), std::move(plan), std::move(password));
    m_view->finish();
    // From here interrupt() returns false again, so a Ctrl-C during the summary is not taken for
    // one that stops an update.
    m_updating = false;
    co_return result;
}

// Builds the view for the stream in use: redrawing and colours depend on whether that stream
// allows them. The writer captures display by value because the view lives on after this call.
void UpdateCommand::startView(std::vector<MinerPtr> miners, Console::Stream display) {
    const UpdateProgressView::Style style{.live = Console::canRedraw(display),
                                          .color = Console::colorAllowed(display, m_arguments.noColor),
                                          .width = Console::width(display)};
    m_view = std::make_unique<UpdateProgressView>(std::move(miners), style,
                                                  [display](const QString &text) { Console::write(display, text); });
    // Set after the view exists, since interrupt() writes to m_view as soon as this is true.
    m_updating = true;
    m_view->start();
}

// Has to run before the rollout starts, or the first wave would begin without a note. It also
// remembers the rollout, which finish() and interrupt() look at, and the stream, which showWait()
// needs.
void UpdateCommand::watchRollout(std::vector<MinerPtr> miners, Console::Stream display) {
    StagedRollout &rollout = m_operations.rollout();
    m_rollout = &rollout;
    m_display = display;
    // The view comes before the connections, because their handlers write to it.
    startView(std::move(miners), display);
    connect(&rollout, &StagedRollout::waveStarted, this, [this](int number, int count, int size) {
        m_view->note(QStringLiteral("Wave %1 of %2 started: %3 %4.")
                         .arg(number)
                         .arg(count)
                         .arg(size)
                         .arg(size == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
    });
    connect(&rollout, &StagedRollout::waveEnded, this, [this](const WaveReport &report) {
        m_view->note(QStringLiteral("Wave %1 of %2 ended: %3 updated, %4 failed, %5 did not come back, %6 without "
                                    "update.")
                         .arg(report.number)
                         .arg(report.count)
                         .arg(report.succeeded)
                         .arg(report.failed)
                         .arg(report.notBack)
                         .arg(report.noUpdate));
    });
    // The captured reference is to the rollout that m_operations holds, not to a local, so it
    // remains valid after this method returns.
    connect(&rollout, &StagedRollout::waitChanged, this, [this, &rollout] { showWait(rollout); });
}

// Closes the view and turns the state of the rollout into the result type of an unstaged update,
// so that the same summary and exit code serve both.
BulkUpdateResult UpdateCommand::rolloutResult(StagedRollout::State state) {
    const StagedRollout &rollout = m_operations.rollout();
    m_view->finish();
    m_updating = false;
    BulkUpdateResult result;
    result.started = state != StagedRollout::State::NotStarted;
    result.refusal = rollout.refusal();
    result.failureText = rollout.failureText();
    for (const StagedRollout::Entry &entry : rollout.entries()) {
        // An entry can be without a miner, and summarize() dereferences the miner, so such entries
        // are left out.
        if (entry.miner)
            result.entries.push_back({entry.miner, entry.outcome});
    }
    return result;
}

// Connects the view, hands the lease, the plan and the password source to the rollout, and returns
// when the rollout is over or was refused.
QCoro::Task<BulkUpdateResult> UpdateCommand::runRollout(std::unique_ptr<FleetLease> lease, UpdatePlan plan,
                                                        UpdatePasswords::Source password, Console::Stream display) {
    watchRollout(plan.flashedMiners(), display);
    const StagedRollout::State state =
        co_await m_operations.rollout().start(std::move(lease), std::move(plan), std::move(password));
    co_return rolloutResult(state);
}

// Picks up a rollout from its stored record instead of making a plan. The record gives the miners
// that had not ended, the scan finds them again, and resumeInterrupted() carries on from there.
// There is no beginUpdate() here and so no lease to pass.
QCoro::Task<int> UpdateCommand::runResume() {
    const bool json = m_arguments.format == CliArguments::Format::Json;
    const Console::Stream display = json ? Console::Stream::Err : Console::Stream::Out;
    const QString &rolloutId = m_arguments.rolloutId;

    std::shared_ptr<Settings> settings = co_await prepare();
    if (!m_history->isOpen()) {
        Console::error(QStringLiteral("the update history cannot be read: ") + m_history->openFailure());
        co_return ExitCode::Failure;
    }
    // Empty when the id is unknown, which differs from a history that cannot be read: each gets
    // its own message.
    std::optional<RolloutRecord> kept;
    try {
        kept = m_history->rollout(rolloutId);
    } catch (const Failure &failure) {
        Console::error(QStringLiteral("the update history cannot be read: ") + failure.text());
        co_return ExitCode::Failure;
    }
    if (!kept) {
        Console::error(QStringLiteral("no rollout %1 is kept; tavro-cli rollout list shows them").arg(rolloutId));
        co_return ExitCode::Failure;
    }
    if (!co_await fleetFree())
        co_return ExitCode::Failure;
    if (!m_operations.isInterrupted(*kept)) {
        Console::error(QStringLiteral("rollout %1 is %2, not interrupted: nothing was done")
                           .arg(rolloutId, RolloutRecord::stateName(kept->position.state)));
        co_return ExitCode::Failure;
    }
    // Counts the miners still to be dealt with. With 10 entries of which 7 ended, 3 are left, and
    // the question below names 3.
    int left = 0;
    for (const RolloutRecord::Entry &entry : kept->entries)
        left += entry.progress == RolloutRecord::Progress::Ended ? 0 : 1;
    // Nothing is left to flash and no wave is left to start. The run does not stop here but goes
    // on to resumeInterrupted(), so that the rollout gets its end.
    if (left == 0 && size_t(kept->position.nextWave) >= kept->position.waves.size())
        Console::error(QStringLiteral("every miner of rollout %1 had ended; it is ended now").arg(rolloutId));

    // The rollout's miners where they were, and where the inventory saw them since.
    std::vector<MinerScanRangeByIntervals::Interval> intervals;
    QSet<QString> identities;
    QSet<QString> listed;
    // An empty or malformed text gives an address without the IPv4 protocol and is skipped, so the
    // callers need not test for it.
    const auto add = [&](const QString &text) {
        const QHostAddress address(text);
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !listed.contains(text)) {
            listed.insert(text);
            intervals.emplace_back(address.toIPv4Address(), address.toIPv4Address());
        }
    };
    // Miners that had ended are neither probed nor looked up in the inventory.
    for (const RolloutRecord::Entry &entry : kept->entries) {
        if (entry.progress == RolloutRecord::Progress::Ended)
            continue;
        identities.insert(entry.identity);
        add(entry.address);
    }
    try {
        m_history->readInventory({}, [&](const InventoryEntry &entry) {
            if (identities.contains(entry.identity))
                add(entry.address);
            return true;
        });
    } catch (const Failure &failure) {
        Console::error(failure.text());
    }
    // With no address to look for, the scan is skipped: an empty list would leave the choice of
    // ranges to something other than this rollout.
    if (!intervals.empty() &&
        !co_await NetworkScan::run(m_operations, std::move(intervals), *settings, m_arguments.yes, m_input))
        co_return ExitCode::Failure;
    // nextWave counts from zero, so it is also the number of waves done: 2 of 5 waves means that
    // the third comes next.
    Console::write(display, QStringLiteral("Rollout %1: %2 of %3 miners had not ended; %4 of %5 waves were done.\n")
                                .arg(rolloutId)
                                .arg(left)
                                .arg(kept->entries.size())
                                .arg(kept->position.nextWave)
                                .arg(kept->position.waves.size()));
    // Reads as "Resume rollout", the id, and then for example "with 3 miners? [y/N]".
    if (!co_await confirm(left, QStringLiteral("Resume rollout %1 with").arg(rolloutId))) {
        Console::error(QStringLiteral("resume cancelled"));
        co_return ExitCode::Failure;
    }
    startRecording();
    noteInterrupted();
    const UpdatePasswords::Source source = UpdatePasswords::from(settings, m_givenPassword);
    // The plan exists once the rollout has been resumed, so the view gets all miners the scan
    // found.
    watchRollout({m_manager.begin(), m_manager.end()}, display);
    const StagedRollout::State state = co_await m_operations.rollout().resumeInterrupted(*kept, source);
    // Called before the result is tested, so that the view is closed after a refusal too.
    const BulkUpdateResult result = rolloutResult(state);
    if (!result.started) {
        Console::error(result.refusal == Refusal::PasswordUnreadable
                           ? QStringLiteral("the miner password could not be read: ") + result.failureText
                           : result.failureText);
        co_return ExitCode::Failure;
    }
    const UpdateSummary summary = summarize(m_operations.rollout().plan(), {}, result);
    co_return co_await finish(summary, false);
}

// Turns the outcomes into summary lines, in the order of the result, followed by the addresses
// where no miner was found.
UpdateSummary UpdateCommand::summarize(const UpdatePlan &plan, const QList<QHostAddress> &notFound,
                                       const BulkUpdateResult &result) {
    UpdateSummary summary(plan.choices().channel);
    for (const BulkUpdateResult::Entry &done : result.entries) {
        // Can be null, which is why the version below tests it.
        const UpdatePlan::Entry *planned = plan.entryOf(*done.miner);
        const MinerUpdateOutcome &outcome = done.outcome;
        UpdateSummary::Entry entry;
        entry.address = done.miner->name();
        // An outcome that names no version, such as one that ended early, shows the version the
        // plan was heading for.
        entry.version = outcome.version.isEmpty() && planned ? planned->to : outcome.version;
        // Whether a line counts as failed is taken from the outcome, apart from the result shown,
        // and finish() uses that count.
        entry.failed = outcome.isFailure();
        switch (outcome.kind) {
        case MinerUpdateOutcome::Kind::Succeeded:
            entry.result = UpdateSummary::Result::Succeeded;
            break;
        case MinerUpdateOutcome::Kind::NoUpdate:
            entry.result = UpdateSummary::Result::NoUpdate;
            // Which version was missing, when one was named.
            entry.error = outcome.failureText;
            break;
        case MinerUpdateOutcome::Kind::NotStarted:
            entry.result = UpdateSummary::Result::NotStarted;
            break;
        case MinerUpdateOutcome::Kind::AlreadyCurrent:
            entry.result = UpdateSummary::Result::AlreadyCurrent;
            break;
        // These four share the rule that a reason must be shown. An unreadable miner is listed as
        // Failed; the reason tells the two apart.
        case MinerUpdateOutcome::Kind::NotConfirmed:
        case MinerUpdateOutcome::Kind::Cancelled:
        case MinerUpdateOutcome::Kind::Failed:
        case MinerUpdateOutcome::Kind::Unreadable:
            entry.result = outcome.kind == MinerUpdateOutcome::Kind::NotConfirmed ? UpdateSummary::Result::NotConfirmed
                           : outcome.kind == MinerUpdateOutcome::Kind::Cancelled  ? UpdateSummary::Result::Cancelled
                                                                                  : UpdateSummary::Result::Failed;
            // Never a failure without its reason.
            entry.error = outcome.failureText.isEmpty() ? QStringLiteral("the update failed without a reason")
                                                        : outcome.failureText;
            break;
        }
        summary.add(entry);
    }
    for (const QHostAddress &address : notFound)
        summary.add({address.toString(), UpdateSummary::Result::NotFound, QString(), QString(), true});
    return summary;
}

// Called whenever the rollout reports a change of its wait. On a terminal the status line is
// replaced each time; elsewhere m_shownWait lets through the first call of a wait and holds back
// the repeats.
void UpdateCommand::showWait(const StagedRollout &rollout) {
    const StagedRollout::Wait wait = rollout.wait();
    if (wait == StagedRollout::Wait::None) {
        m_view->setStatus(QString());
        // Remembered as well, so that a second pause after the next wave is noted again instead of
        // being taken for a repeat.
        m_shownWait = int(wait);
        return;
    }
    const QString at = rollout.waitingUntil().toString(QStringLiteral("HH:mm"));
    // Measured on the clock of the rollout, the one its waits go by, and not on a separate reading
    // of the system time.
    const QString left = RolloutSchedule::countdown(rollout.clock().now().msecsTo(rollout.waitingUntil()));
    // In all three texts %1 is the time and %2 what is left, though the pause names them the other
    // way round. That lets one arg(at, left) fill any of them.
    const QString text = wait == StagedRollout::Wait::Start ? QStringLiteral("Waiting for the start at %1: %2 left.")
                         : wait == StagedRollout::Wait::Pause
                             ? QStringLiteral("Pause between waves: the next wave starts in %2 (at %1).")
                             : QStringLiteral("Waiting for the maintenance window to open at %1: %2 left.");
    // A terminal shows the countdown in place; a file or pipe gets one line per wait.
    if (Console::canRedraw(m_display))
        m_view->setStatus(text.arg(at, left));
    else if (int(wait) != m_shownWait)
        m_view->note(text.arg(at, left));
    m_shownWait = int(wait);
}

// Closes the history at once, without the wait that finish() allows. Before prepare() there is no
// history and nothing to do.
void UpdateCommand::keepRecords() {
    if (m_history)
        m_history->closeNow();
}

// Returns true if the interrupt was dealt with and the program should go on, false if the caller
// should end it. While an update runs, the first press stops new starts, the second cancels the
// transfers, and the third returns false. Outside an update the first press already returns false.
bool UpdateCommand::interrupt() {
    if (!m_updating || m_interrupts >= 2)
        return false;
    if (++m_interrupts == 2) {
        m_operations.cancelNow();
        m_view->note(QStringLiteral("Interrupted again: cancelling the running transfers; those miners are "
                                    "recorded as cancelled and may need a new update. Press Ctrl-C again to quit "
                                    "at once."));
        return true;
    }
    m_operations.stop();
    // During a wait between waves the message about running updates would not fit, so the user is
    // told that the rollout ends.
    if (m_rollout && m_rollout->wait() != StagedRollout::Wait::None) {
        m_view->note(QStringLiteral("Interrupted while waiting: the rollout ends without starting another wave."));
        return true;
    }
    const int running = m_view->runningCount();
    // The second placeholder is the plural ending: 1 gives "1 update", 3 gives "3 updates".
    m_view->note(QStringLiteral("Interrupted: no further miner will be started. Waiting for the %1 update%2 "
                                "already running to end, since a cut upload can leave a miner unusable. "
                                "Press Ctrl-C again to cancel them.")
                     .arg(running)
                     .arg(running == 1 ? QString() : QStringLiteral("s")));
    return true;
}
