#pragma once

#include "cli/cli_arguments.h"
#include "cli/streaming_table.h"
#include "core/history/update_history.h"

#include <QString>

#include <functional>
#include <optional>

// The update history in the three formats of `history`, newest first as given, written as the rows
// arrive in memory that does not grow with them. Times are UTC; kinds are the names the history
// stores them under, which scripts can rely on.
//
// - table: columns at most MaxColumnWidth wide, sized on the first SizingRows rows; a longer cell is
//   cut with an ellipsis. Nothing at all when there is no row.
// - json: an array with one object per line: id, startedAt, endedAt (ISO 8601), address, hostName,
//   model, fromVersion, toVersion, channel, outcome, stage, failureKind, failureText and rolloutId
//   (null when empty).
// - csv: a header row, then one line per attempt, each cell neutralised as the fleet's export does.
class HistoryFormatter final {
    Q_DISABLE_COPY_MOVE(HistoryFormatter)

public:
    using Write = std::function<void(const QString &text)>;

    static constexpr int MaxColumnWidth = 64;
    static constexpr int SizingRows = 500;

    HistoryFormatter(CliArguments::Format format, Write write);

    void add(const UpdateHistory::Row &row);
    // Writes the rest; call once, after the last row.
    void finish();
    qint64 count() const { return m_count; }

private:
    void emitText(const QString &text);

    CliArguments::Format m_format;
    Write m_write;
    std::optional<StreamingTable> m_table;
    QString m_buffer;
    qint64 m_count = 0;
};
