#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What tavro-cli says about itself, kept once in tables: its --help, each command's --help, the
// manual page and the shell completion are all written from them, so that none can say something
// the others do not.
class CliHelp final {
public:
    CliHelp() = delete;

    // A term with its text: an option ("--format FORMAT"), a preference, a range form, an exit code.
    struct Entry {
        QString term;
        QString text;
    };
    struct Command {
        QString name;      // "scan", "settings set"
        QStringList usage; // the command's synopsis, one line each, without the program name
        QStringList text;  // paragraphs
        QList<Entry> options;
        bool takesRanges = false;
        bool setsPreferences = false;
    };

    static const QList<Command> &commands();
    static const QList<Entry> &globalOptions();
    static const QList<Entry> &preferences();
    static const QList<Entry> &ranges();
    static const QList<Entry> &exitCodes();

    // tavro-cli --help: every command with its options.
    static QString text();
    // tavro-cli TOPIC --help: the commands whose name is TOPIC or begins with it ("settings" gives
    // both settings commands); every command for an unknown topic.
    static QString text(const QString &topic);

    // The manual page tavro-cli(1), in the format man reads.
    static QString manPage(const QString &version);
    // A bash completion script for commands, options, their fixed values and preference keys.
    static QString bashCompletion();
};
