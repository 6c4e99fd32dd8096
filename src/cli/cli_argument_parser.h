#pragma once

#include "cli/cli_arguments.h"

#include <QStringList>

// Turns the command line (without the program name) into CliArguments. Every check that needs no
// preference, network or input happens here, so bad input ends the run before anything is done:
// a UsageError names the problem.
class CliArgumentParser final {
public:
    CliArgumentParser() = delete;

    static CliArguments parse(const QStringList &arguments);

    // Every command's help, or with a topic ("scan", "settings set") that command's.
    static QString helpText(const QString &topic = {});
    // The options that apply to command alone, beside those of every command.
    static QStringList optionsOf(CliArguments::Command command);
    static QString versionText();
};
