#pragma once

#include "cli/cli_arguments.h"

class UpdateHistory;

// `label`: sets labels on many miners at once, or imports and exports them as CSV.
class LabelCommand final {
    Q_DISABLE_COPY_MOVE(LabelCommand)

public:
    // Label files are small: a farm of a hundred thousand miners fits well below this.
    static constexpr qint64 MaxImportSize = qint64{64} * 1024 * 1024;

    explicit LabelCommand(const CliArguments &arguments);

    // The exit code.
    int run();

private:
    int set(UpdateHistory &history);
    int importFile(UpdateHistory &history);
    int exportAll(const UpdateHistory &history);

    const CliArguments &m_arguments;
};
