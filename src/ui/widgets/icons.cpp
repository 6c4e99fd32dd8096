/*
 * Turns SVG resources into pixmaps and icons of a given size and colour. A name becomes a resource
 * path, a cached renderer draws that file on a transparent image, and the result is recoloured
 * through its alpha; the logo keeps its own colours. Sizes are logical and are multiplied by the
 * device pixel ratio before drawing.
 */
#include "ui/widgets/icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace {
QSvgRenderer &renderer(const QString &path) {
    // Holds one parsed file per path until the program ends. The renderers live on the heap, so a
    // returned reference survives the growth of the hash.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    auto &slot = cache[path];
    if (!slot)
        slot = std::make_shared<QSvgRenderer>(path);
    return *slot;
}

QImage render(const QString &path, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer(path).render(&painter, QRectF(0, 0, pixels, pixels));
    return image;
}

QString iconPath(const QString &name) {
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}
} // namespace

QPixmap Icons::pixmap(const QString &name, int size, const QColor &colour, qreal devicePixelRatio) {
    // At least one pixel, since an image of size 0 is null and cannot be painted on.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QImage image = render(iconPath(name), pixels);
    QPainter painter(&image);
    // SourceIn keeps the alpha of the drawing and takes the colour from the fill, so the SVG's own
    // colours do not matter.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon Icons::icon(const QString &name, const QColor &colour) {
    QIcon result;
    for (const int size : {16, 20, 24, 32, 48}) {
        result.addPixmap(pixmap(name, size, colour));
        result.addPixmap(pixmap(name, size, colour, 2.0));
    }
    return result;
}

void Icons::paint(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawPixmap(rect.topLeft(), pixmap(name, qRound(rect.width()), colour, ratio));
}

QPixmap Icons::logo(int size, qreal devicePixelRatio) {
    QPixmap result =
        QPixmap::fromImage(render(QStringLiteral(":/logo/tavro_logo.svg"), qMax(1, qRound(size * devicePixelRatio))));
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}
