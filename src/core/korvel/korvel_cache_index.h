#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// One image of the download cache as the index records it.
struct KorvelCacheEntry {
    QString url;      // the key: the image's URL, fully encoded
    QString fileName; // the image's name in the image folder, derived from the URL
    QByteArray etag;
    QByteArray sha256; // of the image's bytes, lower-case hexadecimal
    qint64 size = 0;
    QDateTime validUntil;
    QDateTime lastUsed;

    // The same image on disk: a change of its use or validity alone does not make another image.
    bool sameImage(const KorvelCacheEntry &other) const {
        return url == other.url && fileName == other.fileName && size == other.size && sha256 == other.sha256;
    }
};

// The index of the download cache: its entries by URL, and their JSON form on disk. The file is
// shared by every process of the user, written whole and replaced in one step, and read by programs
// of other versions too; what it holds is checked, never trusted.
class KorvelCacheIndex final {
public:
    using Entries = QHash<QString, KorvelCacheEntry>;

    KorvelCacheIndex() = delete;

    // The entries of a JSON index. Entries that are incomplete or malformed are left out; times are
    // clamped into a range that date arithmetic cannot overflow: no earlier than 1970, use times no
    // later than a minute after `now`, validity no later than the longest validity after `now`.
    static Entries fromJson(const QByteArray &json, const QDateTime &now);
    static QByteArray toJson(const Entries &entries);

    // The longest validity the cache gives an image, whatever a Cache-Control header asks for.
    static constexpr qint64 MaxValiditySeconds = 10LL * 365 * 24 * 3600;
    static bool isDigestText(const QByteArray &text);
};
