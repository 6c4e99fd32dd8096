/*
 * Formats recorded update attempts as a table, JSON or CSV while they are being read. The
 * constructor emits what precedes the rows, add() formats one row, and finish() closes the
 * document and hands over what is left. All three formats pass through emitText(), which gathers
 * text in m_buffer and calls the write function once a piece is large enough. Text may therefore
 * stay in memory until finish(), which has to run even when reading stopped early.
 */
#include "cli/history_formatter.h"

#include "core/history/history_names.h"
#include "core/l10n/app_localizations.h"
#include "core/miner/fleet_csv.h"

#include <QDate>

namespace {

// Written to the stream in pieces of about this size: one write per row would cost a system call each.
constexpr qsizetype WriteChunk = qsizetype{64} * 1024;

// Times are formatted by hand: QDateTime::toString costs more than everything else a row needs.
void appendNumber(QString &text, int value, int digits) {
    // Takes a value that is not negative and at most 8 digits. The number is filled in from the
    // right with leading zeros, so 7 with two digits gives "07"; digits beyond the requested width
    // would be dropped.
    char buffer[8];
    for (int i = digits - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text += QLatin1String(buffer, digits);
}

// "yyyy-MM-ddTHH:mm:ss.zzzZ", or with a space and without milliseconds and zone for the table.
QString utcTime(const QDateTime &time, bool iso) {
    // An invalid time becomes an empty text, which the JSON then shows as null and the CSV as an
    // empty cell.
    if (!time.isValid())
        return {};
    constexpr qint64 DayMs = qint64{24} * 3600 * 1000;
    const qint64 ms = time.toMSecsSinceEpoch();
    // Rounds down also before 1970, where plain division would round towards zero and leave a
    // negative time of day. For ms = -1 this gives day -1 and ofDay 86399999, which is 1969-12-31
    // 23:59:59.999.
    const qint64 days = ms >= 0 ? ms / DayMs : -((-ms + DayMs - 1) / DayMs);
    const qint64 ofDay = ms - days * DayMs;
    const QDate date = QDate(1970, 1, 1).addDays(days);
    // The code below writes exactly four year digits without a sign, so years that do not fit are
    // left to Qt.
    if (date.year() < 0 || date.year() > 9999)
        return iso ? time.toUTC().toString(Qt::ISODateWithMs)
                   : time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString text;
    text.reserve(24);
    appendNumber(text, date.year(), 4);
    text += QLatin1Char('-');
    appendNumber(text, date.month(), 2);
    text += QLatin1Char('-');
    appendNumber(text, date.day(), 2);
    text += iso ? QLatin1Char('T') : QLatin1Char(' ');
    // For example, ofDay = 45296789 gives 12 hours, 754 % 60 = 34 minutes, 45296 % 60 = 56 seconds
    // and 789 milliseconds.
    appendNumber(text, static_cast<int>(ofDay / 3600000), 2);
    text += QLatin1Char(':');
    appendNumber(text, static_cast<int>(ofDay / 60000 % 60), 2);
    text += QLatin1Char(':');
    appendNumber(text, static_cast<int>(ofDay / 1000 % 60), 2);
    if (iso) {
        text += QLatin1Char('.');
        appendNumber(text, static_cast<int>(ofDay % 1000), 3);
        text += QLatin1Char('Z');
    }
    return text;
}

QString shownTime(const QDateTime &time) {
    return utcTime(time, false);
}

QString isoTime(const QDateTime &time) {
    return utcTime(time, true);
}

QString failureKindOf(const UpdateAttempt &attempt) {
    // The kind is reported only together with a failure text; without one it stays empty, and so
    // null in JSON.
    return attempt.outcome.failureText.isEmpty() ? QString() : HistoryNames::failureKind(attempt.outcome.failureKind);
}

// A JSON string as RFC 8259 escapes it; an empty text is null.
void appendJson(QString &line, const QString &text) {
    if (text.isEmpty()) {
        line += QLatin1String("null");
        return;
    }
    line += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'"' || code == u'\\') {
            line += QLatin1Char('\\');
            line += c;
        } else if (code < 0x20) {
            line += QLatin1String("\\u00");
            line += QLatin1Char("0123456789abcdef"[code >> 4]);
            line += QLatin1Char("0123456789abcdef"[code & 0xF]);
        } else {
            line += c;
        }
    }
    line += QLatin1Char('"');
}

// Starts with a comma, so it can only follow a first member. The name is written unescaped and
// must need no escaping.
void appendMember(QString &line, QLatin1String name, const QString &text) {
    line += QLatin1String(",\"");
    line += name;
    line += QLatin1String("\":");
    appendJson(line, text);
}

QStringList tableHeader() {
    // The fleet screen's titles where it has them, in English.
    const AppLocalizations texts(QStringLiteral("en"));
    // The order and number of these titles must match the cells that add() gives the table.
    return {QStringLiteral("Ended (UTC)"),
            texts.ipAddress(),
            QStringLiteral("MAC"),
            texts.hostName(),
            texts.minerModel(),
            QStringLiteral("From"),
            QStringLiteral("To"),
            QStringLiteral("Channel"),
            QStringLiteral("Outcome"),
            QStringLiteral("Rollout"),
            QStringLiteral("Reason")};
}

// Written member by member: a QJsonObject per row costs several times the rest of the row.
QString jsonLine(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    QString line;
    line.reserve(400 + attempt.outcome.failureText.size());
    line += QLatin1String("{\"id\":");
    line += QString::number(row.id);
    appendMember(line, QLatin1String("startedAt"), isoTime(attempt.startedAt));
    appendMember(line, QLatin1String("endedAt"), isoTime(attempt.endedAt));
    // The address is never null, even empty.
    line += QLatin1String(",\"address\":");
    // Handled apart because appendJson() would turn an empty text into null.
    if (attempt.address.isEmpty())
        line += QLatin1String("\"\"");
    else
        appendJson(line, attempt.address);
    appendMember(line, QLatin1String("hostName"), attempt.hostName);
    appendMember(line, QLatin1String("model"), attempt.model);
    appendMember(line, QLatin1String("fromVersion"), attempt.fromVersion);
    appendMember(line, QLatin1String("toVersion"), attempt.toVersion);
    appendMember(line, QLatin1String("channel"), attempt.channel);
    appendMember(line, QLatin1String("outcome"), HistoryNames::outcome(attempt.outcome.kind));
    appendMember(line, QLatin1String("stage"), HistoryNames::stage(attempt.outcome.stage));
    appendMember(line, QLatin1String("failureKind"), failureKindOf(attempt));
    appendMember(line, QLatin1String("failureText"), attempt.outcome.failureText);
    appendMember(line, QLatin1String("rolloutId"), attempt.rolloutId);
    appendMember(line, QLatin1String("mac"), attempt.mac);
    // Only a roll-back's attempts name the rollout they undo.
    if (!attempt.undoesRolloutId.isEmpty())
        appendMember(line, QLatin1String("undoesRolloutId"), attempt.undoesRolloutId);
    line += QLatin1Char('}');
    return line;
}

QString csvLine(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    // These cells must stay in the order of the header row that the constructor writes; unlike in
    // the JSON, the end time comes before the start time.
    const QStringList cells{isoTime(attempt.endedAt),
                            isoTime(attempt.startedAt),
                            attempt.address,
                            attempt.hostName,
                            attempt.model,
                            attempt.fromVersion,
                            attempt.toVersion,
                            attempt.channel,
                            HistoryNames::outcome(attempt.outcome.kind),
                            HistoryNames::stage(attempt.outcome.stage),
                            failureKindOf(attempt),
                            attempt.outcome.failureText,
                            attempt.rolloutId,
                            attempt.mac};
    QString line;
    line.reserve(200 + attempt.outcome.failureText.size());
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += FleetCsv::field(cells[i]);
    }
    line += QLatin1Char('\n');
    return line;
}

} // namespace

HistoryFormatter::HistoryFormatter(CliArguments::Format format, Write write)
    : m_format(format), m_write(std::move(write)) {
    switch (m_format) {
    case CliArguments::Format::Table:
        // The table writes through a lambda that holds this object's address, so the formatter
        // must stay where it was built.
        m_table.emplace(tableHeader(), MaxColumnWidth, SizingRows, [this](const QString &text) { emitText(text); });
        break;
    case CliArguments::Format::Json:
        emitText(QStringLiteral("["));
        break;
    case CliArguments::Format::Csv:
        // Written before any row arrives, so a history without attempts still gives a CSV with its
        // header.
        emitText(QStringLiteral("ended_at,started_at,address,host_name,model,from_version,to_version,channel,"
                                "outcome,stage,failure_kind,failure_text,rollout_id,mac\n"));
        break;
    }
}

void HistoryFormatter::add(const UpdateHistory::Row &row) {
    const UpdateAttempt &attempt = row.attempt;
    switch (m_format) {
    case CliArguments::Format::Table:
        m_table->addRow({shownTime(attempt.endedAt), attempt.address, attempt.mac, attempt.hostName, attempt.model,
                         attempt.fromVersion, attempt.toVersion, attempt.channel,
                         HistoryNames::outcome(attempt.outcome.kind), attempt.rolloutId, attempt.outcome.failureText});
        break;
    case CliArguments::Format::Json:
        // The separator goes before a row, since nobody knows yet whether another will follow. Two
        // rows come out as "[", a new line, the first object, a comma and new line, then the
        // second object.
        emitText((m_count == 0 ? QStringLiteral("\n") : QStringLiteral(",\n")) + jsonLine(row));
        break;
    case CliArguments::Format::Csv:
        emitText(csvLine(row));
        break;
    }
    // Raised only after the row is written, because the JSON branch reads it as the number of rows
    // before this one.
    ++m_count;
}

void HistoryFormatter::finish() {
    // Whatever the table still writes goes through emitText() into m_buffer, so this has to come
    // before the last write below.
    if (m_table)
        m_table->finish();
    // Without rows the bracket directly follows the opening one, giving "[]"; otherwise it goes on
    // a line of its own.
    if (m_format == CliArguments::Format::Json)
        m_buffer += m_count == 0 ? QStringLiteral("]\n") : QStringLiteral("\n]\n");
    if (!m_buffer.isEmpty())
        m_write(m_buffer);
    m_buffer.clear();
}

void HistoryFormatter::emitText(const QString &text) {
    m_buffer += text;
    // Tested after the whole text is added, so a piece is never split inside one and may exceed
    // WriteChunk. The size counts UTF-16 units, not bytes.
    if (m_buffer.size() >= WriteChunk) {
        // The write function gets a reference to the buffer that is emptied right afterwards, so
        // it must use or copy the text before it returns.
        m_write(m_buffer);
        // Keeps its capacity for the next piece.
        m_buffer.truncate(0);
    }
}
