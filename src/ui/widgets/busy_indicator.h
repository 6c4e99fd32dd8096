/*
 * Declares a square widget of fixed size that animates itself while it is shown, so its owner has
 * nothing to start or stop.
 */
#pragma once

#include <QVariantAnimation>
#include <QWidget>

// A spinning arc: the indeterminate progress indicator.
class BusyIndicator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyIndicator)

public:
    explicit BusyIndicator(int diameter, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Side of the square in logical pixels; the pen width derives from it too.
    int m_diameter;
    QVariantAnimation m_rotation;
};
