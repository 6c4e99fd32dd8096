/*
 * Points the PATH of the test process at a temporary folder of scripts, and can hold a script at a
 * named pipe. The constructor saves the old PATH for the destructor to restore. addGate() records
 * each pipe so that the destructor can free a script still reading it, and release() repeats the
 * single attempt of tryRelease() until a reader is there.
 */
#include "fake_commands.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

FakeCommands::FakeCommands() : m_oldPath(qgetenv("PATH")) {
    // Must come before PATH changes: a constructor that throws gets no destructor call to restore
    // it.
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder for fake commands");
    qputenv("PATH", QFile::encodeName(m_dir.path()));
}

FakeCommands::~FakeCommands() {
    // A test that failed half-way leaves no command waiting for ever.
    for (const QString &gate : std::as_const(m_gates))
        tryRelease(gate);
    qputenv("PATH", m_oldPath);
}

void FakeCommands::add(const QString &name, const QByteArray &body) {
    QFile script(m_dir.filePath(name));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write a fake command");
    script.write("#!/bin/sh\n" + body);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString FakeCommands::addGate(const QString &name) {
    QString gate = m_dir.filePath(name);
    if (::mkfifo(QFile::encodeName(gate).constData(), 0600) != 0)
        throw std::runtime_error("cannot make a named pipe");
    m_gates << gate;
    return gate;
}

void FakeCommands::release(const QString &gatePath) {
    QDeadlineTimer deadline(std::chrono::seconds(5));
    while (!tryRelease(gatePath)) {
        if (deadline.hasExpired())
            throw std::runtime_error("no command came to the gate");
        // Keeps the event loop running, so code under test can still start the awaited command.
        QTest::qWait(10);
    }
}

bool FakeCommands::tryRelease(const QString &gatePath) {
    // Non-blocking: opening a pipe nobody reads fails at once instead of hanging the test.
    const int fd = ::open(QFile::encodeName(gatePath).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The newline completes the line the script's read waits for.
    [[maybe_unused]] const auto written = ::write(fd, "go\n", 3);
    ::close(fd);
    return true;
}

bool FakeCommands::exists(const QString &name) const {
    return QFile::exists(m_dir.filePath(name));
}
