#include "core/nettools/command_runner.h"

#include "core/async/failure.h"

#include <QCoroSignal>
#include <QProcess>
#include <QStringDecoder>

namespace {
// Passes a process's state changes on as a signal a task can wait for.
class StateChangeRelay final : public QObject {
    Q_OBJECT

public:
    explicit StateChangeRelay(QProcess &process) {
        connect(&process, &QProcess::stateChanged, this, &StateChangeRelay::stateChanged);
    }

signals:
    void stateChanged();
};

// A failed start ends the process without finished(), so the wait follows the state instead.
// The process is the caller's, which awaits this before it lets the process go.
QCoro::Task<> untilNotRunning(QProcess &process) { // NOLINT(cppcoreguidelines-avoid-reference-coroutine-parameters)
    StateChangeRelay relay(process);
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&relay, &StateChangeRelay::stateChanged);
}
} // namespace

QCoro::Task<CommandRunner::Result> CommandRunner::execute(PlatformCommand command) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(command.program, command.arguments, QIODevice::ReadOnly);
    co_await untilNotRunning(process);
    if (process.error() == QProcess::FailedToStart)
        throw Failure::plain(QStringLiteral("Could not run %1: %2").arg(command.program, process.errorString()));
    Result result;
    result.output = QStringDecoder(QStringDecoder::System).decode(process.readAllStandardOutput());
    result.errorOutput = QStringDecoder(QStringDecoder::System).decode(process.readAllStandardError());
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.exitStatus = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return result;
}

QCoro::Task<QString> CommandRunner::run(PlatformCommand command) {
    const Result result = co_await execute(std::move(command));
    co_return result.output;
}

#include "command_runner.moc"
