/*
 * Stores update attempts and inventory scans as JSON objects, one to a line, in a file whose path
 * is the history's path with a suffix. append() takes the lock, turns records into text through
 * line() and adds them at the end of the file; read() splits the file at line ends and hands each
 * line to recordOf(), the inverse of line(). The keys and defaults in those two must therefore
 * change together. The state lives in the file, and reading, counting and removing do not take the
 * lock themselves.
 */
#include "core/history/history_journal.h"

#include "core/files/file_lock.h"
#include "core/files/file_sync.h"
#include "core/files/regular_file.h"
#include "core/history/history_names.h"
#include "core/miner/miner_scan_range_by_intervals.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace {

// The format of a line; a later format gets a number of its own, and lines of a number this build
// does not know are not read as records.
constexpr int LineFormat = 1;

// Times are stored as milliseconds since the epoch, which drops their time zone; an invalid time
// becomes null, which timeOf() turns back into an invalid time.
QJsonValue timeValue(const QDateTime &time) {
    return time.isValid() ? QJsonValue(double(time.toMSecsSinceEpoch())) : QJsonValue(QJsonValue::Null);
}

QDateTime timeOf(const QJsonValue &value) {
    return value.isDouble() ? QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble()), QTimeZone::utc()) : QDateTime();
}

// The scanned addresses as inclusive intervals of IPv4 numbers.
QJsonArray intervalsOf(const MinerScanRange &range) {
    // JSON numbers are doubles, and a double holds every 32-bit value exactly, so no address is
    // rounded.
    QJsonArray intervals;
    const auto add = [&intervals](quint32 first, quint32 last) {
        intervals.append(QJsonArray{double(first), double(last)});
    };
    // A range that already consists of intervals is copied as it stands; any other kind has to be
    // walked address by address.
    if (const auto *known = dynamic_cast<const MinerScanRangeByIntervals *>(&range)) {
        for (const auto &[first, last] : known->intervals())
            add(first, last);
        return intervals;
    }
    // Joins neighbouring addresses into runs, which relies on nextIPv4() returning them in
    // ascending order. For 10, 11, 12, 20 the run grows to 10-12; 20 is not 12 + 1, so [10, 12] is
    // added and a new run starts at 20.
    quint32 first = range.firstIPv4();
    quint32 last = first;
    for (std::optional<quint32> next = range.nextIPv4(first); next; next = range.nextIPv4(*next)) {
        if (*next != last + 1) {
            add(first, last);
            first = *next;
        }
        last = *next;
    }
    // The loop adds a run only when a gap follows it, so the last one is still open here; in the
    // example this adds [20, 20].
    add(first, last);
    return intervals;
}

// Accepts whole numbers from 0 to 0xffffffff. The bounds are tested before the conversion because
// converting a double outside the range of quint32 is undefined; 3.5 fails the last test, as it
// converts to 3.
bool isAddressNumber(const QJsonValue &value) {
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() <= double(0xffffffffU) &&
           value.toDouble() == double(quint32(value.toDouble()));
}

} // namespace

HistoryJournal::HistoryJournal(const QString &historyPath)
    : m_path(historyPath + QStringLiteral(".waiting.jsonl")),
      m_lockPath(historyPath + QStringLiteral(".waiting.lock")) {}

bool HistoryJournal::exists() const {
    return QFileInfo::exists(m_path);
}

// A caller that reads the journal and then removes it must hold this lock across both steps, or a
// line appended in between is deleted unread.
std::unique_ptr<FileLock> HistoryJournal::tryLock(std::chrono::milliseconds patience) const {
    return FileLock::tryLock(m_lockPath, patience);
}

// Returns nothing on success and the reason on failure. A failure does not mean the file is
// unchanged: part of the text may already have been written, and it is not taken back.
std::optional<QString> HistoryJournal::append(const std::vector<Record> &records,
                                              std::chrono::milliseconds patience) const {
    if (records.empty())
        return std::nullopt;
    const std::unique_ptr<FileLock> lock = tryLock(patience);
    if (!lock)
        return QStringLiteral("its journal %1 stayed locked by another program").arg(m_path);
    QByteArray bytes;
    // A program killed while it wrote left part of a line: it ends here, and stays one unreadable line.
    if (QFileInfo(m_path).size() > 0) {
        // With a file ending in {"v":1,"ki the new text starts with a line end, so only that
        // fragment is unreadable; without it the first new record would be joined to the fragment
        // and lost too. A failure to open the file here is passed over, since opening it for
        // writing below reports its own.
        QFile before(m_path);
        QString error;
        if (RegularFile::open(before, QIODevice::ReadOnly, error) && before.seek(before.size() - 1) &&
            before.read(1) != "\n")
            bytes += '\n';
    }
    for (const Record &record : records)
        bytes += line(record) + '\n';
    QFile file(m_path);
    QString error;
    if (!RegularFile::open(file, QIODevice::WriteOnly | QIODevice::Append, error))
        return QStringLiteral("its journal %1 cannot be written: %2").arg(m_path, error);
    // A short write counts as a failure, and success is reported only once the sync has succeeded
    // as well.
    if (file.write(bytes) != bytes.size() || !FileSync::sync(file))
        return QStringLiteral("its journal %1 cannot be written: %2").arg(m_path, file.errorString());
    return std::nullopt;
}

// A journal that is missing or cannot be opened reads as empty. Text after the last line end is
// neither a record nor counted as unreadable, as it may be a line that is still being written.
HistoryJournal::Contents HistoryJournal::read() const {
    Contents contents;
    QFile file(m_path);
    QString error;
    if (!RegularFile::open(file, QIODevice::ReadOnly, error))
        return contents;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        const QByteArrayView line(bytes.constData() + start, end - start);
        if (line.trimmed().isEmpty())
            continue;
        // Lines that give no record, including those of another format number, are counted so that
        // the caller can tell that something was left behind.
        if (std::optional<Record> record = recordOf(line))
            contents.records.push_back(std::move(*record));
        else
            ++contents.unreadable;
    }
    return contents;
}

// Counts finished lines that are not blank without parsing them, so unreadable ones count too. A
// blank line, a full line and a tail without a line end give 1.
int HistoryJournal::count() const {
    QFile file(m_path);
    QString error;
    if (!RegularFile::open(file, QIODevice::ReadOnly, error))
        return 0;
    int lines = 0;
    // Kept outside the loop over the buffers, so that a line crossing from one buffer into the
    // next is counted once.
    bool empty = true;
    char buffer[64 * 1024];
    for (qint64 read = file.read(buffer, sizeof buffer); read > 0; read = file.read(buffer, sizeof buffer)) {
        for (qint64 i = 0; i < read; ++i) {
            if (buffer[i] == '\n') {
                lines += empty ? 0 : 1;
                empty = true;
            } else if (buffer[i] != ' ' && buffer[i] != '\r' && buffer[i] != '\t') {
                empty = false;
            }
        }
    }
    return lines;
}

// A journal that does not exist counts as removed.
bool HistoryJournal::remove() const {
    return !exists() || QFile::remove(m_path);
}

// The record must hold an attempt or a scan: with neither, the line has no kind and recordOf()
// rejects it. If both are set, only the attempt is written.
QByteArray HistoryJournal::line(const Record &record) {
    QJsonObject object{{QStringLiteral("v"), LineFormat}};
    if (record.attempt) {
        const UpdateAttempt &attempt = *record.attempt;
        const MinerUpdateOutcome &outcome = attempt.outcome;
        object.insert(QStringLiteral("kind"), QStringLiteral("attempt"));
        object.insert(QStringLiteral("startedAt"), timeValue(attempt.startedAt));
        object.insert(QStringLiteral("endedAt"), timeValue(attempt.endedAt));
        object.insert(QStringLiteral("address"), attempt.address);
        object.insert(QStringLiteral("identity"), attempt.identity);
        object.insert(QStringLiteral("mac"), attempt.mac);
        object.insert(QStringLiteral("hostName"), attempt.hostName);
        object.insert(QStringLiteral("model"), attempt.model);
        object.insert(QStringLiteral("fromVersion"), attempt.fromVersion);
        object.insert(QStringLiteral("toVersion"), attempt.toVersion);
        object.insert(QStringLiteral("channel"), attempt.channel);
        object.insert(QStringLiteral("outcome"), HistoryNames::outcome(outcome.kind));
        object.insert(QStringLiteral("stage"), HistoryNames::stage(outcome.stage));
        object.insert(QStringLiteral("failureKind"), HistoryNames::failureKind(outcome.failureKind));
        object.insert(QStringLiteral("failureText"), outcome.failureText);
        object.insert(QStringLiteral("version"), outcome.version);
        object.insert(QStringLiteral("rolloutId"), attempt.rolloutId);
        object.insert(QStringLiteral("undoesRolloutId"), attempt.undoesRolloutId);
        // A negative position is left out, and recordOf() gives -1 for a missing one.
        if (attempt.rolloutPosition >= 0)
            object.insert(QStringLiteral("rolloutPosition"), attempt.rolloutPosition);
    } else if (record.scan) {
        const InventoryScan &scan = *record.scan;
        object.insert(QStringLiteral("kind"), QStringLiteral("scan"));
        object.insert(QStringLiteral("endedAt"), timeValue(scan.endedAt));
        // An absent range is written as null, which reads back as no intervals and so as an absent
        // range again.
        object.insert(QStringLiteral("range"), scan.range ? QJsonValue(intervalsOf(*scan.range)) : QJsonValue());
        QJsonArray seen;
        for (const InventorySighting &sighting : scan.seen)
            seen.append(QJsonObject{{QStringLiteral("identity"), sighting.identity},
                                    {QStringLiteral("mac"), sighting.mac},
                                    {QStringLiteral("address"), sighting.address},
                                    {QStringLiteral("hostName"), sighting.hostName},
                                    {QStringLiteral("model"), sighting.model},
                                    {QStringLiteral("platform"), sighting.platform},
                                    {QStringLiteral("fwVersion"), sighting.fwVersion}});
        object.insert(QStringLiteral("seen"), seen);
    }
    // The compact form has no line breaks, and those inside texts are escaped, so a record always
    // stays on one line; append() adds the line end.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Returns nothing when a line lacks what a record cannot do without; details that are missing or
// unknown fall back to defaults instead.
std::optional<HistoryJournal::Record> HistoryJournal::recordOf(QByteArrayView line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing or non-numeric format number reads as 0 and is rejected here too.
    if (object.value(QStringLiteral("v")).toInt() != LineFormat)
        return std::nullopt;
    const QString kind = object.value(QStringLiteral("kind")).toString();
    const auto text = [&object](const char *name) { return object.value(QLatin1String(name)).toString(); };
    Record record;
    if (kind == QLatin1String("attempt")) {
        UpdateAttempt attempt;
        const std::optional<MinerUpdateOutcome::Kind> outcome = HistoryNames::outcomeOf(text("outcome"));
        if (!outcome || text("address").isEmpty())
            return std::nullopt;
        attempt.startedAt = timeOf(object.value(QStringLiteral("startedAt")));
        attempt.endedAt = timeOf(object.value(QStringLiteral("endedAt")));
        attempt.address = text("address");
        attempt.identity = text("identity");
        attempt.mac = text("mac");
        attempt.hostName = text("hostName");
        attempt.model = text("model");
        attempt.fromVersion = text("fromVersion");
        attempt.toVersion = text("toVersion");
        attempt.channel = text("channel");
        attempt.outcome.kind = *outcome;
        // A stage or failure kind with an unknown name does not cost the whole attempt, whereas an
        // unknown outcome does.
        attempt.outcome.stage = HistoryNames::stageOf(text("stage")).value_or(MinerStatus::Stage::Idle);
        attempt.outcome.failureKind = HistoryNames::failureKindOf(text("failureKind")).value_or(Failure::Kind::Other);
        attempt.outcome.failureText = text("failureText");
        attempt.outcome.version = text("version");
        attempt.rolloutId = text("rolloutId");
        attempt.undoesRolloutId = text("undoesRolloutId");
        attempt.rolloutPosition = object.value(QStringLiteral("rolloutPosition")).toInt(-1);
        record.attempt = std::move(attempt);
        return record;
    }
    if (kind == QLatin1String("scan")) {
        InventoryScan scan;
        scan.endedAt = timeOf(object.value(QStringLiteral("endedAt")));
        // Unlike an attempt, a scan is rejected when it has no valid end time.
        if (!scan.endedAt.isValid())
            return std::nullopt;
        std::vector<MinerScanRangeByIntervals::Interval> intervals;
        for (const QJsonValue &value : object.value(QStringLiteral("range")).toArray()) {
            const QJsonArray pair = value.toArray();
            // One bad pair, such as [9, 5] or one with three numbers, rejects the whole scan, so a
            // scan is not kept with only part of its range.
            if (pair.size() != 2 || !isAddressNumber(pair[0]) || !isAddressNumber(pair[1]) ||
                pair[0].toDouble() > pair[1].toDouble())
                return std::nullopt;
            intervals.emplace_back(quint32(pair[0].toDouble()), quint32(pair[1].toDouble()));
        }
        if (!intervals.empty())
            scan.range = std::make_shared<MinerScanRangeByIntervals>(std::move(intervals));
        for (const QJsonValue &value : object.value(QStringLiteral("seen")).toArray()) {
            const QJsonObject seen = value.toObject();
            const auto field = [&seen](const char *name) { return seen.value(QLatin1String(name)).toString(); };
            if (field("address").isEmpty())
                return std::nullopt;
            // The values are matched to the members by position and all are texts, so a changed
            // member order would still compile but mix them up.
            scan.seen.push_back({field("identity"), field("mac"), field("address"), field("hostName"), field("model"),
                                 field("platform"), field("fwVersion")});
        }
        record.scan = std::move(scan);
        return record;
    }
    return std::nullopt;
}
