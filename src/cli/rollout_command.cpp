/*
 * Lists the rollouts kept in the update history, shows one in detail, or abandons an interrupted
 * one. run() picks the job by the command given. All three open the history for reading; only
 * abandon() later switches it to writing, once the rollout has been checked and the user has
 * agreed. Whether a rollout is interrupted is not read from its record alone but asked of
 * m_operations, whose process lock the constructor switches on. Tables and JSON go to
 * Console::out, notices and failures to Console::error.
 */
#include "cli/rollout_command.h"

#include "cli/console.h"
#include "cli/console_input.h"
#include "cli/exit_code.h"
#include "cli/text_table.h"
#include "core/async/failure.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/staged_rollout.h"
#include "core/fleet/update_choices.h"
#include "core/history/history_names.h"
#include "core/history/update_history.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// How long abandoning waits at its end for a history another process holds; what is left then waits
// in the history's journal.
constexpr std::chrono::seconds HistoryFlushBound{5};

// Local time for the tables; the JSON output formats the recorded times itself, with milliseconds.
// An invalid time leaves the cell empty.
QString timeText(const QDateTime &time) {
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// These words appear in the JSON as well as in the table, so scripts may depend on them. The
// switch has no default, which lets the compiler point out a value added later without a word
// here.
QString progressText(RolloutRecord::Progress progress) {
    switch (progress) {
    case RolloutRecord::Progress::Pending:
        return QStringLiteral("pending");
    case RolloutRecord::Progress::Transferring:
        return QStringLiteral("transferring");
    case RolloutRecord::Progress::Waiting:
        return QStringLiteral("waiting");
    case RolloutRecord::Progress::Ended:
        return QStringLiteral("ended");
    }
    return {};
}

// The wave of each position: the last one it is in (a retry puts a miner in a later wave again).
std::vector<int> wavesOf(const RolloutRecord &rollout) {
    // Waves count from 1 in the result, and 0 means the position is in no wave yet. With the waves
    // {0, 1}, {2} and {1}, position 0 gets 1, position 2 gets 2, and position 1 ends with 3,
    // because its later wave overwrites the earlier one.
    std::vector<int> waves(rollout.entries.size(), 0);
    for (size_t wave = 0; wave < rollout.position.waves.size(); ++wave) {
        for (const int position : rollout.position.waves[wave]) {
            // A position outside the entries is skipped, so a record that does not fit together
            // cannot write past the result.
            if (position >= 0 && size_t(position) < waves.size())
                waves[size_t(position)] = int(wave) + 1;
        }
    }
    return waves;
}

} // namespace

RolloutCommand::RolloutCommand(const CliArguments &arguments, ConsoleInput &input, QObject *parent)
    : QObject(parent), m_arguments(arguments), m_input(input), m_operations(FleetOperations::of(m_manager)) {
    // Only to tell which rollouts a running process still holds.
    m_operations.useProcessLock();
}

RolloutCommand::~RolloutCommand() = default;

// Being interrupted takes precedence over the recorded state. The caller finds it out and passes
// it in; passing false gives the state exactly as recorded.
QString RolloutCommand::stateText(const RolloutRecord &rollout, bool interrupted) {
    if (interrupted)
        return QStringLiteral("interrupted");
    return RolloutRecord::stateName(rollout.position.state);
}

QCoro::Task<int> RolloutCommand::run() {
    switch (m_arguments.command) {
    case CliArguments::Command::RolloutList:
        co_return list();
    case CliArguments::Command::RolloutShow:
        co_return show();
    case CliArguments::Command::RolloutAbandon:
        co_return co_await abandon();
    // Only the three rollout commands are handled; any other ends with the usage code.
    default:
        break;
    }
    co_return ExitCode::Usage;
}

// Prints a summary of each rollout. Having none is a success in both formats: JSON prints an empty
// array, while the table is replaced by a hint on Console::error.
int RolloutCommand::list() {
    // Reading changes nothing.
    const UpdateHistory history(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;
    std::vector<RolloutRecord> rollouts;
    try {
        rollouts = history.rollouts();
    } catch (const Failure &failure) {
        Console::error(failure.text());
        return ExitCode::Failure;
    }
    if (m_arguments.format == CliArguments::Format::Json) {
        QJsonArray array;
        for (const RolloutRecord &rollout : rollouts) {
            // The number of the next wave doubles as the count of waves done, as they count from
            // zero: a next wave of 2 means that waves 0 and 1 are over. The table shows the same
            // pair as "2/5".
            array.append(QJsonObject{
                {QStringLiteral("id"), rollout.id},
                {QStringLiteral("state"), stateText(rollout, m_operations.isInterrupted(rollout))},
                {QStringLiteral("started"), rollout.startedAt.toString(Qt::ISODateWithMs)},
                {QStringLiteral("updated"), rollout.updatedAt.toString(Qt::ISODateWithMs)},
                {QStringLiteral("wavesDone"), rollout.position.nextWave},
                {QStringLiteral("waves"), int(rollout.position.waves.size())},
                {QStringLiteral("done"), rollout.succeeded},
                {QStringLiteral("failed"), rollout.failed},
                {QStringLiteral("left"), rollout.left},
                {QStringLiteral("host"), rollout.host},
                {QStringLiteral("pid"), rollout.pid},
            });
        }
        Console::out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return ExitCode::Success;
    }
    if (rollouts.empty()) {
        Console::error(QStringLiteral("no rollouts kept"));
        return ExitCode::Success;
    }
    TextTable table({QStringLiteral("ROLLOUT"), QStringLiteral("STATE"), QStringLiteral("STARTED"),
                     QStringLiteral("WAVES"), QStringLiteral("DONE"), QStringLiteral("FAILED"),
                     QStringLiteral("LEFT")});
    for (const RolloutRecord &rollout : rollouts) {
        // The state is worked out here for each rollout, through the same stateText() as in the
        // JSON, so both formats agree on what counts as interrupted.
        table.addRow({rollout.id, stateText(rollout, m_operations.isInterrupted(rollout)), timeText(rollout.startedAt),
                      QStringLiteral("%1/%2").arg(rollout.position.nextWave).arg(rollout.position.waves.size()),
                      QString::number(rollout.succeeded), QString::number(rollout.failed),
                      QString::number(rollout.left)});
    }
    Console::out(table.toString());
    return ExitCode::Success;
}

// Prints one rollout with a row or object for each miner. A failed read and an unknown id both end
// with the failure code, but with different messages: the first throws, the second returns no
// value.
int RolloutCommand::show() {
    const UpdateHistory history(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        return ExitCode::Failure;
    std::optional<RolloutRecord> rollout;
    try {
        rollout = history.rollout(m_arguments.rolloutId);
    } catch (const Failure &failure) {
        Console::error(failure.text());
        return ExitCode::Failure;
    }
    if (!rollout) {
        Console::error(
            QStringLiteral("no rollout %1 is kept; tavro-cli rollout list shows them").arg(m_arguments.rolloutId));
        return ExitCode::Failure;
    }
    const QString state = stateText(*rollout, m_operations.isInterrupted(*rollout));
    // The choices are kept as JSON within the record; they are parsed here only for the channel.
    const UpdateChoices choices = UpdateChoices::fromJson(rollout->choices);
    // Worked out once for both formats. Entries look up their wave by entry.position, which has to
    // be an index below the number of entries, since the result is sized by them.
    const std::vector<int> waves = wavesOf(*rollout);
    if (m_arguments.format == CliArguments::Format::Json) {
        QJsonArray entries;
        for (const RolloutRecord::Entry &entry : rollout->entries) {
            // An outcome is shown only for a miner that has ended; until then it is null in the
            // JSON and blank in the table, so that nobody takes it for a result.
            const bool ended = entry.progress == RolloutRecord::Progress::Ended;
            entries.append(QJsonObject{
                {QStringLiteral("address"), entry.address},
                {QStringLiteral("identity"), entry.identity},
                {QStringLiteral("hostName"), entry.hostName},
                {QStringLiteral("model"), entry.model},
                {QStringLiteral("from"), entry.from},
                {QStringLiteral("to"), entry.to},
                {QStringLiteral("wave"), waves[size_t(entry.position)]},
                {QStringLiteral("progress"), progressText(entry.progress)},
                {QStringLiteral("transfers"), entry.transfers},
                {QStringLiteral("outcome"),
                 ended ? QJsonValue(HistoryNames::outcome(entry.outcome.kind)) : QJsonValue()},
                {QStringLiteral("reason"), entry.outcome.failureText},
            });
        }
        // The halt text is written even when empty, so the key is there for every rollout; the
        // text output below prints its line only when there is a reason.
        const QJsonObject object{
            {QStringLiteral("id"), rollout->id},
            {QStringLiteral("state"), state},
            {QStringLiteral("started"), rollout->startedAt.toString(Qt::ISODateWithMs)},
            {QStringLiteral("updated"), rollout->updatedAt.toString(Qt::ISODateWithMs)},
            {QStringLiteral("channel"), choices.channel},
            {QStringLiteral("wavesDone"), rollout->position.nextWave},
            {QStringLiteral("waves"), int(rollout->position.waves.size())},
            {QStringLiteral("halt"), rollout->position.halt},
            {QStringLiteral("entries"), entries},
        };
        Console::out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
        return ExitCode::Success;
    }
    // The first arg() fills %1 to %4 in one go, and the two numbers then take %5 and %6. A next
    // wave of 2 with five waves reads "wave 2 of 5 done".
    QString head = QStringLiteral("Rollout %1: %2, started %3, channel %4, wave %5 of %6 done.\n")
                       .arg(rollout->id, state, timeText(rollout->startedAt), choices.channel)
                       .arg(rollout->position.nextWave)
                       .arg(rollout->position.waves.size());
    if (!rollout->position.halt.isEmpty())
        head += QStringLiteral("Halted: %1\n").arg(rollout->position.halt);
    Console::out(head);
    TextTable table({QStringLiteral("ADDRESS"), QStringLiteral("HOST NAME"), QStringLiteral("FROM"),
                     QStringLiteral("TO"), QStringLiteral("WAVE"), QStringLiteral("PROGRESS"),
                     QStringLiteral("OUTCOME"), QStringLiteral("REASON")});
    for (const RolloutRecord::Entry &entry : rollout->entries) {
        const bool ended = entry.progress == RolloutRecord::Progress::Ended;
        // A miner in no wave yet has 0, which the table leaves blank and the JSON writes as a
        // number.
        const int wave = waves[size_t(entry.position)];
        table.addRow({entry.address, entry.hostName, entry.from, entry.to, wave > 0 ? QString::number(wave) : QString(),
                      progressText(entry.progress), ended ? HistoryNames::outcome(entry.outcome.kind) : QString(),
                      entry.outcome.failureText});
    }
    Console::out(table.toString());
    return ExitCode::Success;
}

// Gives up the rest of an interrupted rollout. The order matters: find the rollout, make sure it
// is interrupted, ask, switch the history to writing, connect it, abandon, and close it last so
// that the records reach the file. Each step that fails ends the run with the failure code, and up
// to the switch nothing has been written.
QCoro::Task<int> RolloutCommand::abandon() {
    // Read first: a rollout that cannot be abandoned leaves the file as it was.
    UpdateHistory history(UpdateHistory::standardPath(), nullptr, UpdateHistory::Access::Read);
    for (const QString &notice : history.notices())
        Console::error(notice);
    if (!history.isOpen())
        co_return ExitCode::Failure;
    std::optional<RolloutRecord> rollout;
    try {
        rollout = history.rollout(m_arguments.rolloutId);
    } catch (const Failure &failure) {
        Console::error(failure.text());
        co_return ExitCode::Failure;
    }
    if (!rollout) {
        Console::error(
            QStringLiteral("no rollout %1 is kept; tavro-cli rollout list shows them").arg(m_arguments.rolloutId));
        co_return ExitCode::Failure;
    }
    // Only an interrupted rollout may be given up. The message passes false to stateText() to name
    // the recorded state, as interrupted has just been ruled out.
    if (!m_operations.isInterrupted(*rollout)) {
        Console::error(QStringLiteral("rollout %1 is %2, not interrupted: nothing was changed")
                           .arg(rollout->id, stateText(*rollout, false)));
        co_return ExitCode::Failure;
    }
    // Every miner that has not ended counts, whether pending, transferring or waiting: of four
    // entries with one ended, 3 are left. Counted before abandoning, so the question and the
    // closing message give the same number.
    int left = 0;
    for (const RolloutRecord::Entry &entry : rollout->entries)
        left += entry.progress == RolloutRecord::Progress::Ended ? 0 : 1;
    // Off a terminal the command goes ahead without asking, unlike a large scan, which then
    // demands --yes.
    bool agreed = m_arguments.yes || !Console::isInputTerminal();
    // Awaited in a statement of its own: GCC 12 mishandles the temporaries of a co_await in a condition.
    if (!agreed)
        agreed = co_await m_input.askYesNo(
            QStringLiteral("Abandon rollout %1 with %2 miners left? [y/N] ").arg(rollout->id).arg(left));
    if (!agreed) {
        Console::error(QStringLiteral("nothing was changed"));
        co_return ExitCode::Failure;
    }
    // The switch to writing may fail even though reading worked, so the history is asked again
    // whether it can be written before anything is changed.
    for (const QString &notice : history.startWriting())
        Console::error(notice);
    if (!history.isWritable())
        co_return ExitCode::Failure;
    // Both links must stand before abandon() runs: the ends of attempts it signals go to the
    // history through submit(), and a signal sent before the connection would leave no record.
    connect(&m_operations, &FleetOperations::attemptEnded, &history, &UpdateHistory::submit);
    m_operations.keepRolloutsIn(&history);
    // Awaited in a statement of its own: GCC 12 mishandles the temporaries of a co_await in a condition.
    const std::optional<QString> refused = co_await m_operations.rollout().abandon(*rollout);
    // A returned text is the reason for refusing; no text means that the rollout was abandoned.
    if (refused) {
        Console::error(*refused);
        co_return ExitCode::Failure;
    }
    // Submitted records may still be on their way to the file, so success is claimed only after
    // close() has reported what became of them, within the bound set above.
    const UpdateHistory::Kept kept = co_await history.close(HistoryFlushBound);
    // The rollout is already abandoned at this point; lost records still fail the run, so that a
    // script learns that the history is incomplete.
    if (kept.lost > 0) {
        Console::error(QStringLiteral("%1 records were not written into the update history %2: %3")
                           .arg(kept.lost)
                           .arg(QDir::toNativeSeparators(history.path()), kept.reason));
        co_return ExitCode::Failure;
    }
    // Said last, once no record is known to be lost, since the sentence promises that the miners
    // left were recorded.
    Console::out(QStringLiteral("Rollout %1 abandoned: %2 miners left were recorded as not updated.\n")
                     .arg(rollout->id)
                     .arg(left));
    co_return ExitCode::Success;
}
