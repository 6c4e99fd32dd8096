#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The versions that the simulated catalogues of this process released, by model and the SHA-256 of
// their images: a simulated miner that installs such an image reports its version afterwards, as a
// real one does, without every farm naming each image again. When one catalogue offers the same
// image under several versions, the first entry (the newest channel) is the one it installs.
class ReleasedImages final {
public:
    ReleasedImages() = delete;

    // Forgets what the model's catalogue released before.
    static void forget(const QString &model);
    // Keeps the first version recorded for the image since the model was last forgotten.
    static void record(const QString &model, const QByteArray &sha256, const QString &version);
    static std::optional<QString> versionOf(const QString &model, const QByteArray &sha256);

private:
    static QHash<QString, QHash<QByteArray, QString>> &versions();
};
