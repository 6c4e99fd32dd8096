#include "cli/update_command.h"

#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/exit_code.h"
#include "cli/network_scan.h"
#include "cli/text_table.h"
#include "cli/update_progress_view.h"
#include "cli/update_summary.h"
#include "cli/usage_error.h"
#include "core/async/delay.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/history/update_history.h"
#include "core/l10n/app_localizations.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/rollback_plan.h"
#include "core/miner/staged_rollout.h"
#include "core/settings/settings.h"
#include "core/settings/settings_validator.h"

#include <QDir>
#include <QSet>

namespace {

using MinerPtr = MinerManager::MinerPtr;

// How long the program may wait at its end for a history another process holds locked.
constexpr std::chrono::seconds UpdateHistoryFlushBound{15};

// How often a run started with --wait looks whether the other process has ended.
constexpr std::chrono::milliseconds FleetWaitInterval{1000};

// Whether the update flashes this miner: the version to install (the channel's first entry when none
// was named) is offered, and it is not what the miner runs already (unless asked to reinstall).
bool willFlash(const Miner &miner, const QString &channel, const QString &version, bool reinstall) {
    return miner.offerIn(channel, version) && (reinstall || !miner.runsOfferIn(channel, version));
}

// Only a version named on the command line is checked: the channel's first entry is what the
// maker offers to every miner.
bool willDowngrade(const Miner &miner, const QString &channel, const QString &version, bool reinstall) {
    return !version.isEmpty() && willFlash(miner, channel, version, reinstall) && miner.isDowngradeTo(version);
}

QString plan(const std::vector<MinerPtr> &miners, const QString &channel, const QString &version, bool reinstall) {
    const AppLocalizations texts(QStringLiteral("en"));
    TextTable table({texts.ipAddress(), QStringLiteral("Firmware"), QStringLiteral("Will install")});
    for (const MinerPtr &miner : miners) {
        const auto update = miner->offerIn(channel, version);
        const auto missing = miner->withoutOffer(channel, version);
        QString action;
        if (missing && missing->kind == MinerUpdateOutcome::Kind::NoUpdate && !version.isEmpty())
            action = QStringLiteral("nothing: version %1 not offered in channel %2").arg(version, channel);
        else if (!update)
            action = QStringLiteral("nothing: no update in channel ") + channel;
        else if (!willFlash(*miner, channel, version, reinstall))
            action = QStringLiteral("nothing: already on ") + update->version();
        else if (willDowngrade(*miner, channel, version, reinstall))
            action = QStringLiteral("%1 (downgrade from %2)").arg(update->version(), *miner->fwVersion());
        else
            action = update->version();
        table.addRow({miner->name(), miner->fwVersion().value_or(QStringLiteral("unknown")), action});
    }
    return table.toString();
}

// The version each miner is to install, for the summary.
std::function<QString(const Miner &)> sameVersion(const QString &version) {
    return [version](const Miner &) { return version; };
}

std::function<QString(const Miner &)> versionsOf(const QHash<QString, QString> &versions) {
    return [versions](const Miner &miner) { return versions.value(miner.identityKey()); };
}

// Whether a miner of the plan needs something that cannot be done: only one that already runs its
// previous version needs nothing more.
bool isIncomplete(const RollbackPlan &plan) {
    return std::any_of(plan.entries().cbegin(), plan.entries().cend(), [](const RollbackPlan::Entry &entry) {
        return !entry.willRollBack() && entry.blocker != RollbackPlan::Blocker::AlreadyPrevious;
    });
}

QString rollbackPlanTable(const RollbackPlan &plan) {
    const AppLocalizations texts(QStringLiteral("en"));
    TextTable table({texts.ipAddress(), QStringLiteral("Firmware"), QStringLiteral("Will install")});
    for (const RollbackPlan::Entry &entry : plan.entries()) {
        const QString action = entry.willRollBack()
                                   ? QStringLiteral("%1 (roll back from %2)").arg(entry.previous, entry.current)
                                   : QStringLiteral("nothing: ") + entry.reasonText(plan.channel());
        table.addRow({entry.address, entry.current.isEmpty() ? QStringLiteral("unknown") : entry.current, action});
    }
    return table.toString();
}

// A password given on standard input is the only one tried; otherwise the stored ones, and a
// credential storage that cannot be read ends the run rather than sending another password.
QCoro::Task<MinerPasswords> passwordOf(std::optional<QString> given, std::shared_ptr<Settings> settings) {
    if (given)
        co_return MinerPasswords(*given);
    co_return co_await settings->minerPasswords();
}

FleetOperations::PasswordSource passwordSource(const std::optional<QString> &given,
                                               const std::shared_ptr<Settings> &settings) {
    return [given, settings]() { return passwordOf(given, settings); };
}

} // namespace

UpdateCommand::UpdateCommand(const CliArguments &arguments, ConsoleInput &input, QObject *parent)
    : QObject(parent), m_arguments(arguments), m_input(input), m_operations(FleetOperations::of(m_manager)) {
    m_operations.useProcessLock();
}

UpdateCommand::~UpdateCommand() = default;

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

std::vector<MinerPtr> UpdateCommand::chosenMiners(QList<QHostAddress> &notFound) const {
    QSet<QString> asked;
    for (const QHostAddress &address : m_arguments.miners)
        asked.insert(address.toString());
    if (m_arguments.labelSelector) {
        // The labelled miners of the inventory, by identity and by last address: a miner found on
        // another link than before is known by its address alone.
        QSet<QString> labelled;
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

QCoro::Task<bool> UpdateCommand::confirm(qsizetype count, QString verb) {
    if (m_arguments.yes || !Console::isInputTerminal())
        co_return true;
    co_return co_await m_input.askYesNo(QStringLiteral("%1 %2 %3? [y/N] ")
                                            .arg(verb)
                                            .arg(count)
                                            .arg(count == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
}

QCoro::Task<bool> UpdateCommand::fleetFree() {
    std::optional<QString> holder = m_operations.otherHolder();
    if (!holder)
        co_return true;
    if (!m_arguments.wait) {
        Console::error(*holder);
        co_return false;
    }
    Console::error(QStringLiteral("waiting: ") + *holder);
    while ((holder = m_operations.otherHolder()))
        co_await delay(FleetWaitInterval);
    co_return true;
}

QCoro::Task<std::shared_ptr<Settings>> UpdateCommand::prepare() {
    if (m_arguments.passwordStdin)
        m_givenPassword = co_await passwordFromInput();

    // Every attempt is recorded; a history that cannot be opened is reported and the update goes on.
    m_history = std::make_unique<UpdateHistory>();
    for (const QString &notice : m_history->notices())
        Console::error(notice);
    connect(&m_operations, &FleetOperations::attemptEnded, m_history.get(), &UpdateHistory::submit);
    connect(m_history.get(), &UpdateHistory::recordingFailed, this, &Console::error);

    co_return co_await Settings::getInstance();
}

QCoro::Task<int> UpdateCommand::run() {
    if (m_arguments.command == CliArguments::Command::Rollback)
        co_return co_await runRollback();
    const bool json = m_arguments.format == CliArguments::Format::Json;
    // With JSON, stdout holds the summary alone.
    const Console::Stream display = json ? Console::Stream::Err : Console::Stream::Out;

    std::shared_ptr<Settings> settings = co_await prepare();
    const std::optional<QString> password = m_givenPassword;
    const QString channel = m_arguments.channel.value_or(settings->softwareChannel());
    const int limit = m_arguments.parallel.value_or(settings->maxParallelUpdates());
    const bool reinstall = m_arguments.reinstall;
    const QString version = m_arguments.targetVersion.value_or(QString());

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
    // The scan goes into the farm inventory on the history's own thread, written by the end.
    if (m_history->isWritable())
        m_history->submitScan(m_operations.lastSighting());

    QList<QHostAddress> notFound;
    const std::vector<MinerPtr> chosen = chosenMiners(notFound);
    for (const QHostAddress &address : notFound)
        Console::error(QStringLiteral("no miner found at ") + address.toString());
    if (chosen.empty()) {
        if (m_arguments.labelSelector)
            Console::error(QStringLiteral("no miner found has the label %1=%2")
                               .arg(m_arguments.labelSelector->first, m_arguments.labelSelector->second));
        else
            Console::error(QStringLiteral("no miners matched"));
        co_return ExitCode::Failure;
    }

    Console::write(display, plan(chosen, channel, version, reinstall));
    std::vector<MinerPtr> toUpdate;
    qsizetype downgrades = 0;
    for (const MinerPtr &miner : chosen) {
        if (willFlash(*miner, channel, version, reinstall))
            toUpdate.push_back(miner);
        if (willDowngrade(*miner, channel, version, reinstall))
            ++downgrades;
    }
    // Going back is asked for explicitly: an older image may lack fixes the farm relies on.
    if (downgrades > 0 && !m_arguments.allowDowngrade) {
        Console::error(QStringLiteral("version %1 would downgrade %2 %3; nothing was sent. Add --allow-downgrade "
                                      "to install it anyway")
                           .arg(version)
                           .arg(downgrades)
                           .arg(downgrades == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
        co_return ExitCode::Usage;
    }

    BulkUpdateResult result;
    result.started = true;
    if (!toUpdate.empty()) {
        if (!co_await confirm(static_cast<qsizetype>(toUpdate.size()), QStringLiteral("Update"))) {
            Console::error(QStringLiteral("update cancelled"));
            co_return ExitCode::Failure;
        }
        const FleetOperations::PasswordSource source = passwordSource(password, settings);
        if (m_arguments.staged) {
            RolloutOptions options = rolloutOptions(*settings, limit);
            options.channel = channel;
            options.version = version;
            options.reinstall = reinstall;
            result = co_await runRollout(toUpdate, source, options, display);
        } else {
            const UpdateOptions options{.channel = channel,
                                        .limit = limit,
                                        .reinstall = reinstall,
                                        .confirmWait = settings->rolloutHealthWait(),
                                        .version = version};
            result = co_await runBulkUpdate(toUpdate, source, options, display);
        }
        if (!result.started) {
            Console::error(result.refusal == Refusal::PasswordUnreadable
                               ? QStringLiteral("the miner password could not be read: ") + result.failureText
                               : result.failureText);
            co_return ExitCode::Failure;
        }
    }

    const UpdateSummary summary = summarize(chosen, notFound, channel, sameVersion(version), reinstall, result);
    co_return co_await finish(summary, false);
}

RolloutOptions UpdateCommand::rolloutOptions(const Settings &settings, int limit) const {
    RolloutOptions options;
    options.canary = *WavePlan::Canary::parse(m_arguments.canary.value_or(settings.rolloutCanary()));
    options.haltAtPercent = m_arguments.haltAt.value_or(settings.rolloutHaltPercent());
    options.healthWait = settings.rolloutHealthWait();
    options.limit = limit;
    options.schedule.startAt = m_arguments.startAt;
    options.schedule.until = m_arguments.windowUntil;
    options.schedule.wavePause = m_arguments.wavePause.value_or(std::chrono::milliseconds(0));
    return options;
}

QCoro::Task<int> UpdateCommand::runRollback() {
    const bool json = m_arguments.format == CliArguments::Format::Json;
    const Console::Stream display = json ? Console::Stream::Err : Console::Stream::Out;
    const QString &rolloutId = m_arguments.rolloutId;

    std::shared_ptr<Settings> settings = co_await prepare();
    if (!m_history->isOpen()) {
        Console::error(QStringLiteral("the update history cannot be read: ") + m_history->openFailure());
        co_return ExitCode::Failure;
    }
    // First which miners the rollout changed, so that only they are probed.
    RollbackPlan recorded;
    try {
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
    if (recorded.entries().empty()) {
        Console::error(QStringLiteral("rollout %1 changed no miner: nothing to roll back").arg(rolloutId));
        co_return ExitCode::Success;
    }
    if (!co_await fleetFree())
        co_return ExitCode::Failure;

    std::vector<MinerScanRangeByIntervals::Interval> intervals = m_arguments.intervals;
    if (intervals.empty()) {
        for (const RollbackPlan::Entry &entry : recorded.entries()) {
            const QHostAddress address(entry.address);
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                intervals.emplace_back(address.toIPv4Address(), address.toIPv4Address());
        }
    }
    if (!co_await NetworkScan::run(m_operations, std::move(intervals), *settings, m_arguments.yes, m_input))
        co_return ExitCode::Failure;

    RollbackPlan plan;
    try {
        plan = RollbackPlan::fromHistory(*m_history, rolloutId, {m_manager.begin(), m_manager.end()});
    } catch (const Failure &failure) {
        Console::error(QStringLiteral("the update history cannot be read: ") + failure.text());
        co_return ExitCode::Failure;
    }
    Console::write(display, rollbackPlanTable(plan));
    const std::vector<MinerPtr> miners = plan.miners();
    const bool incomplete = isIncomplete(plan);
    if (miners.empty()) {
        Console::error(QStringLiteral("nothing in rollout %1 can be rolled back").arg(rolloutId));
        co_return incomplete ? ExitCode::Failure : ExitCode::Success;
    }
    if (!co_await confirm(static_cast<qsizetype>(miners.size()), QStringLiteral("Roll back"))) {
        Console::error(QStringLiteral("roll-back cancelled"));
        co_return ExitCode::Failure;
    }
    const int limit = m_arguments.parallel.value_or(settings->maxParallelUpdates());
    const RolloutOptions options = plan.applyTo(rolloutOptions(*settings, limit));
    const BulkUpdateResult result =
        co_await runRollout(miners, passwordSource(m_givenPassword, settings), options, display);
    if (!result.started) {
        Console::error(result.refusal == Refusal::PasswordUnreadable
                           ? QStringLiteral("the miner password could not be read: ") + result.failureText
                           : result.failureText);
        co_return ExitCode::Failure;
    }
    const UpdateSummary summary = summarize(miners, {}, plan.channel(), versionsOf(options.versions), false, result);
    co_return co_await finish(summary, incomplete);
}

QCoro::Task<int> UpdateCommand::finish(UpdateSummary summary, bool incomplete) {
    const bool json = m_arguments.format == CliArguments::Format::Json;
    Console::out(json ? summary.json()
                      : summary.table(Console::colorAllowed(Console::Stream::Out, m_arguments.noColor)));
    // Attempts waiting for another process's lock on the history are written before the program ends.
    if (!co_await m_history->flush(UpdateHistoryFlushBound))
        Console::error(QStringLiteral("%1 update attempts were not recorded: the update history %2 stayed locked")
                           .arg(m_history->pending())
                           .arg(QDir::toNativeSeparators(m_history->path())));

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
    const bool allSucceeded = !incomplete && summary.count(UpdateSummary::Result::Failed) == 0 &&
                              summary.count(UpdateSummary::Result::NotConfirmed) == 0 &&
                              summary.count(UpdateSummary::Result::NotFound) == 0;
    co_return allSucceeded ? ExitCode::Success : ExitCode::Failure;
}

QCoro::Task<BulkUpdateResult> UpdateCommand::runBulkUpdate(std::vector<MinerPtr> miners,
                                                           FleetOperations::PasswordSource password,
                                                           UpdateOptions options, Console::Stream display) {
    startView(miners, display);
    BulkUpdateResult result = co_await m_operations.update(std::move(miners), std::move(password), std::move(options));
    m_view->finish();
    m_updating = false;
    co_return result;
}

void UpdateCommand::startView(std::vector<MinerPtr> miners, Console::Stream display) {
    const UpdateProgressView::Style style{.live = Console::canRedraw(display),
                                          .color = Console::colorAllowed(display, m_arguments.noColor),
                                          .width = Console::width(display)};
    m_view = std::make_unique<UpdateProgressView>(std::move(miners), style,
                                                  [display](const QString &text) { Console::write(display, text); });
    m_updating = true;
    m_view->start();
}

QCoro::Task<BulkUpdateResult> UpdateCommand::runRollout(std::vector<MinerPtr> miners,
                                                        FleetOperations::PasswordSource password,
                                                        RolloutOptions options, Console::Stream display) {
    StagedRollout &rollout = m_operations.rollout();
    m_rollout = &rollout;
    m_display = display;
    startView(miners, display);
    connect(&rollout, &StagedRollout::waveStarted, this, [this](int number, int count, int size) {
        m_view->note(QStringLiteral("Wave %1 of %2 started: %3 %4.")
                         .arg(number)
                         .arg(count)
                         .arg(size)
                         .arg(size == 1 ? QStringLiteral("miner") : QStringLiteral("miners")));
    });
    // A lambda's parameter, not the coroutine's.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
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
    connect(&rollout, &StagedRollout::waitChanged, this, [this, &rollout] { showWait(rollout); });
    const StagedRollout::State state = co_await rollout.start(miners, std::move(password), std::move(options));
    m_view->finish();
    m_updating = false;

    BulkUpdateResult result;
    result.started = state != StagedRollout::State::NotStarted;
    result.refusal = rollout.refusal();
    result.failureText = rollout.failureText();
    for (const StagedRollout::Entry &entry : rollout.entries())
        result.entries.push_back({entry.miner, entry.outcome});
    co_return result;
}

UpdateSummary UpdateCommand::summarize(const std::vector<MinerPtr> &chosen, const QList<QHostAddress> &notFound,
                                       const QString &channel, const std::function<QString(const Miner &)> &versionOf,
                                       bool reinstall, const BulkUpdateResult &result) {
    UpdateSummary summary(channel);
    for (const MinerPtr &miner : chosen) {
        const QString version = versionOf(*miner);
        UpdateSummary::Entry entry;
        entry.address = miner->name();
        MinerUpdateOutcome outcome;
        const auto updated = std::find_if(result.entries.cbegin(), result.entries.cend(),
                                          [&miner](const BulkUpdateResult::Entry &e) { return e.miner == miner; });
        if (updated != result.entries.cend())
            outcome = updated->outcome;
        else if (const auto before = miner->withoutOffer(channel, version))
            outcome = *before;
        else if (!willFlash(*miner, channel, version, reinstall))
            outcome.kind = MinerUpdateOutcome::Kind::AlreadyCurrent;
        if (const auto update = miner->offerIn(channel, version))
            entry.version = update->version();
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
        summary.add({address.toString(), UpdateSummary::Result::NotFound, QString(), QString()});
    return summary;
}

void UpdateCommand::showWait(const StagedRollout &rollout) {
    const StagedRollout::Wait wait = rollout.wait();
    if (wait == StagedRollout::Wait::None) {
        m_view->setStatus(QString());
        m_shownWait = int(wait);
        return;
    }
    const QString at = rollout.waitingUntil().toString(QStringLiteral("HH:mm"));
    const QString left = RolloutSchedule::countdown(rollout.clock().now().msecsTo(rollout.waitingUntil()));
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
    if (m_rollout && m_rollout->wait() != StagedRollout::Wait::None) {
        m_view->note(QStringLiteral("Interrupted while waiting: the rollout ends without starting another wave."));
        return true;
    }
    const int running = m_view->runningCount();
    m_view->note(QStringLiteral("Interrupted: no further miner will be started. Waiting for the %1 update%2 "
                                "already running to end, since a cut upload can leave a miner unusable. "
                                "Press Ctrl-C again to cancel them.")
                     .arg(running)
                     .arg(running == 1 ? QString() : QStringLiteral("s")));
    return true;
}
