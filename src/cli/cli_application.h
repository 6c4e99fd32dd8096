#pragma once

#include "core/eventlog/json_lines_sink.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

class ConsoleInput;
class InterruptNotifier;
class UpdateCommand;

// The program: reads the command line, runs one command on the event loop and turns the outcome
// into the exit code. Usage errors end the run before anything is done; Ctrl-C ends it at once
// except during a bulk update, which the update command winds down itself.
class CliApplication final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CliApplication)

public:
    // arguments without the program name.
    explicit CliApplication(QStringList arguments, QObject *parent = nullptr);
    ~CliApplication() override;

    // Completes with the exit code.
    QCoro::Task<int> run();

private:
    QCoro::Task<int> runCommand();
    void onInterrupted();
    [[noreturn]] static void endAtOnce();

    QStringList m_arguments;
    std::unique_ptr<InterruptNotifier> m_interrupts;
    std::unique_ptr<ConsoleInput> m_input;
    JsonLinesSink m_eventLogSink;
    UpdateCommand *m_update = nullptr;
};
