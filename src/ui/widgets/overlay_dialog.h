#pragma once

#include <QDialog>

// A dialog drawn as a rounded card inside the main window, over a dimmed barrier (see Navigator):
// it follows the window's theme and layout direction, and a click beside it closes it.
class OverlayDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayDialog)

public:
    explicit OverlayDialog(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
