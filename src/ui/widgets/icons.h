#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The application's icons: single-colour SVGs compiled into the resources, tinted when drawn so that
// one file serves every theme.
class Icons final {
public:
    Icons() = delete;

    static QPixmap pixmap(const QString &name, int size, const QColor &colour, qreal devicePixelRatio = 1.0);
    static QIcon icon(const QString &name, const QColor &colour);
    static void paint(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);
    static QPixmap logo(int size, qreal devicePixelRatio = 1.0);
};
