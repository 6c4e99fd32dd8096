#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// Standard input read line by line without blocking the event loop, so a Ctrl-C at a prompt is
// handled at once. Bytes after a line stay buffered for the next one.
class ConsoleInput final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleInput)

public:
    // Longer lines are refused: nothing read here (a password, an answer) is anywhere near as long.
    static constexpr qsizetype MaxLineBytes = 4096;

    explicit ConsoleInput(QObject *parent = nullptr);
    ~ConsoleInput() override;

    // The next line without its line end; none at the end of input. With hideEcho, a terminal does
    // not show what is typed (for a password). A line over MaxLineBytes is a Failure.
    // On a terminal the prompt is written once the echo is off: a secret typed as soon as the prompt
    // shows is never echoed.
    QCoro::Task<std::optional<QString>> readLine(bool hideEcho, QString prompt = QString());

    // Writes the question to stderr and reads the answer: true for "y" or "yes" in any case.
    QCoro::Task<bool> askYesNo(QString question);

    // Gives the terminal its echo back if a hidden read is under way; for a run that ends at once.
    static void restoreTerminal();

signals:
    void readable();

private:
    std::optional<QString> takeLine();
    // The parts that differ per operating system (console_input_posix.cpp, console_input_windows.cpp):
    // stop the terminal's echo, and wait for more bytes without blocking the event loop, then read them.
    void hideEcho();
    QCoro::Task<bool> readMore();

    QByteArray m_buffer;
    qsizetype m_searched = 0; // m_buffer holds no line end before this
    bool m_atEnd = false;
    bool m_echoHidden = false;
};
