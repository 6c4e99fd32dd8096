#pragma once

#include "http_fault.h"
#include "recorded_request.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class FakeHttpServer;

// Plays the maker's hosts on 127.0.0.1: the update catalogue "/updater/korvelru.php", the version
// endpoint "/updater/version.php" and firmware images under "/images/".
class UpdateHostSimulator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateHostSimulator)

public:
    struct Image {
        qint64 size = 1024;
        QByteArray etag = "\"v1\"";
        std::optional<QByteArray> cacheControl = std::nullopt; // none: no Cache-Control header
        bool sendContentLength = true;
        int status = 200;     // 200 or 202 for a good answer
        int chunkDelayMs = 0; // pause between chunks of 64 KiB, to keep a download running
    };

    explicit UpdateHostSimulator(QObject *parent = nullptr);
    ~UpdateHostSimulator() override;

    // Listens on 127.0.0.1:port (0 for any free port). Throws std::runtime_error on failure.
    void listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>", the value for TAVRO_UPDATE_BASE_URL.
    QUrl baseUrl() const;

    // The catalogue's JSON answer for one model, platform and installation type (a JSON array of
    // {channel, version, label, url}); unknown combinations answer "[]".
    void setCatalogue(const QString &model, const QString &platform, const QString &installType,
                      const QJsonArray &updates);
    // Every catalogue entry of `channel` gives `url` as its image URL instead of its own: any text, such
    // as "file:///etc/passwd" or "not a URL".
    void setImageUrl(const QString &channel, const QString &url);
    // The body of "/updater/version.php".
    void setVersionBody(const QByteArray &body);

    // Serves an image at "/images/<name>"; returns its URL. Its bytes are a deterministic pattern of
    // `size` bytes (see imageBytes), generated while sending, never held whole in memory.
    QUrl addImage(const QString &name, const Image &image);
    Image &image(const QString &name);
    static QByteArray imageBytes(const QString &name, qint64 size);
    // The raw SHA-256 of the image served as `name` now (of its current size), computed piece by piece.
    QByteArray imageSha256(const QString &name);

    // Faults by path ("/updater/korvelru.php", "/updater/version.php", "/images/<name>"). A status
    // outside 2xx on an image comes with a short error text instead of the image, unless the fault
    // sets a body (or generates one).
    QHash<QString, HttpFault> &faults();

    // Every request whose head arrived, in order; those dropped while coming in (by a fault or by the
    // client) are among them, with `complete` false when part of them was missing.
    const QList<RecordedRequest> &requests() const;
    QList<RecordedRequest> requestsTo(const QString &path) const;
    void clearRequests();

signals:
    void requestReceived(const RecordedRequest &request);

private:
    class Private;
    std::unique_ptr<Private> d;
};
