/*
 * Turns the index's JSON text into entries keyed by URL and back. fromJson takes each object of
 * the "entries" array by itself and drops one it cannot use, so a bad entry does not cost the
 * others. toJson writes the same keys, which makes the constants below the disk format: renaming
 * one loses the entries already stored. Neither function touches the disk.
 */
#include "core/korvel/korvel_cache_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
const QString EntriesKey = QStringLiteral("entries");
const QString UrlKey = QStringLiteral("url");
const QString FileKey = QStringLiteral("file");
const QString EtagKey = QStringLiteral("etag");
const QString Sha256Key = QStringLiteral("sha256");
const QString SizeKey = QStringLiteral("size");
const QString ValidUntilKey = QStringLiteral("validUntil");
const QString LastUsedKey = QStringLiteral("lastUsed");

// Use times can run slightly ahead of the clock, since KorvelUpdateCache::useTime adds a
// millisecond whenever the clock has not moved on.
constexpr qint64 UseTimeSlackMs = qint64{60} * 1000;

// Milliseconds since 1970 as the index holds them, clamped to [0, latest]. Values that are not
// integers (a double out of range, a text) count as 0.
QDateTime clampedTime(const QJsonValue &value, qint64 latestMs) {
    const qint64 ms = std::clamp<qint64>(value.toInteger(0), 0, latestMs);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
} // namespace

bool KorvelCacheIndex::isDigestText(const QByteArray &text) {
    // The 32 digest bytes give 64 digits. Upper case is refused because digestHex writes lower
    // case and sameImage compares the text as it stands.
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

KorvelCacheIndex::Entries KorvelCacheIndex::fromJson(const QByteArray &json, const QDateTime &now) {
    // `now` itself comes from a clock that may be wrong; keep the bounds' own arithmetic safe.
    const qint64 nowMs = std::clamp<qint64>(now.toMSecsSinceEpoch(), 0, 4'000'000'000'000LL);
    const qint64 latestUse = nowMs + UseTimeSlackMs;
    // At the highest nowMs this is 4,000,000,000,000 + 315,360,000,000 ms, far inside qint64.
    const qint64 latestValidity = nowMs + MaxValiditySeconds * 1000;

    Entries entries;
    // Text that is not JSON gives a null document, hence an empty array and no entries rather than
    // an error.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    for (const auto &value : document.object().value(EntriesKey).toArray()) {
        const QJsonObject object = value.toObject();
        KorvelCacheEntry entry;
        entry.url = object.value(UrlKey).toString();
        entry.fileName = object.value(FileKey).toString();
        entry.etag = object.value(EtagKey).toString().toLatin1();
        entry.sha256 = object.value(Sha256Key).toString().toLatin1();
        entry.size = object.value(SizeKey).toInteger(-1);
        entry.validUntil = clampedTime(object.value(ValidUntilKey), latestValidity);
        entry.lastUsed = clampedTime(object.value(LastUsedKey), latestUse);
        // A missing or fractional size was read as -1 and fails here. An empty ETag is allowed:
        // the next request then goes out without If-None-Match.
        if (entry.url.isEmpty() || entry.fileName.isEmpty() || entry.size <= 0 || !isDigestText(entry.sha256))
            continue;
        // Of two entries with the same URL, the later one wins.
        entries.insert(entry.url, entry);
    }
    return entries;
}

QByteArray KorvelCacheIndex::toJson(const Entries &entries) {
    QJsonArray array;
    for (const KorvelCacheEntry &entry : entries) {
        array.append(QJsonObject{{UrlKey, entry.url},
                                 {FileKey, entry.fileName},
                                 {EtagKey, QString::fromLatin1(entry.etag)},
                                 {Sha256Key, QString::fromLatin1(entry.sha256)},
                                 {SizeKey, entry.size},
                                 {ValidUntilKey, entry.validUntil.toMSecsSinceEpoch()},
                                 {LastUsedKey, entry.lastUsed.toMSecsSinceEpoch()}});
    }
    return QJsonDocument(QJsonObject{{EntriesKey, array}}).toJson(QJsonDocument::Compact);
}
