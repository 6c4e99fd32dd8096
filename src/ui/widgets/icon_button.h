#pragma once

#include <QToolButton>

// A button that shows only an icon. Its label is what a screen reader says and what its tooltip
// shows, since nothing on screen names it; Tab reaches it, and the keyboard focus is ringed in a
// colour that stands out on the ground it sits on.
class IconButton final : public QToolButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconButton)

public:
    explicit IconButton(QWidget *parent = nullptr);

    void setLabel(const QString &label);
    QString label() const { return accessibleName(); }
    // None (the default) takes the ring colour of the palette.
    void setRingColour(const QColor &colour);
    // On a coloured ground the style's hover and press panel (the palette's button colour) can hide
    // an icon of the same colour: given a colour, the button shows hover and press as a translucent
    // wash of it instead. None (the default) leaves them to the style.
    void setHighlightColour(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QColor m_ringColour;
    QColor m_highlightColour;
};
