#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Shell scripts standing in for operating-system commands. While an instance lives, PATH holds only
// its folder, so nothing but these fakes can run; the old PATH comes back when it is destroyed.
// The scripts have only the shell's built-in commands.
class FakeCommands final {
    Q_DISABLE_COPY_MOVE(FakeCommands)

public:
    FakeCommands();
    ~FakeCommands();

    QString path() const { return m_dir.path(); }
    // Writes an executable script with the given body after "#!/bin/sh".
    void add(const QString &name, const QByteArray &body);
    // A named pipe in the folder: a script that reads it waits until release() writes a line to it.
    QString addGate(const QString &name);
    // Waits (up to five seconds) for a script to come to the gate: a command starts some time after
    // it is run.
    void release(const QString &gatePath);
    // The file a script touched with ": > FILE", to see whether it ran.
    bool exists(const QString &name) const;

private:
    static bool tryRelease(const QString &gatePath);

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    QStringList m_gates;
};
