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

    static QString helpText();
    static QString versionText();
};
