/*
 * Keeps one process-wide table from model and image hash to version, which record() fills,
 * versionOf() reads and forget() clears one model at a time.
 */
#include "released_images.h"

QHash<QString, QHash<QByteArray, QString>> &ReleasedImages::versions() {
    static QHash<QString, QHash<QByteArray, QString>> known;
    return known;
}

void ReleasedImages::forget(const QString &model) {
    versions().remove(model);
}

void ReleasedImages::record(const QString &model, const QByteArray &sha256, const QString &version) {
    QHash<QByteArray, QString> &images = versions()[model];
    if (!images.contains(sha256))
        images.insert(sha256, version);
}

std::optional<QString> ReleasedImages::versionOf(const QString &model, const QByteArray &sha256) {
    // Looks up with constFind, so asking about an unknown model doesn't create an entry for it.
    const auto images = versions().constFind(model);
    if (images == versions().constEnd())
        return std::nullopt;
    const auto found = images->constFind(sha256);
    if (found == images->constEnd())
        return std::nullopt;
    return *found;
}
