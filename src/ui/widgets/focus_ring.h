#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QPalette;
class QWidget;

// The outline that marks the control with the keyboard focus on our own painted controls. It shows
// only when the focus came from the keyboard, as the style's own focus frames do, so a click leaves
// no mark behind.
class FocusRing final {
public:
    FocusRing() = delete;

    static constexpr qreal Width = 2.0;

    static bool isShown(const QWidget &widget);
    // The ring's colour on a ground of the palette's window colour: strong in both themes.
    static QColor colour(const QPalette &palette);
    static void paint(QPainter &painter, const QRectF &rect, qreal radius, const QColor &colour);
};
