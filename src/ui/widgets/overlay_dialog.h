#pragma once

#include <QDialog>

// A dialog drawn as a rounded card inside the main window, over a dimmed barrier (see Navigator):
// it follows the window's theme and layout direction, and a click beside it closes it. The keyboard
// stays inside it: Tab, Shift+Tab and the up and down arrows go round its own controls, and Escape
// closes it as Cancel does.
class OverlayDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlayDialog)

public:
    explicit OverlayDialog(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
};
