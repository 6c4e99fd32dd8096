#pragma once

#include "ui/widgets/overlay_dialog.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

// A question or a notice with a title, a text and a row of text buttons at the trailing edge.
// Texts are shown as plain text: they may come from outside.
class AlertDialog : public OverlayDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlertDialog)

public:
    explicit AlertDialog(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setContent(const QString &content);
    // Adds a control under the text, before the buttons (the fields of a small form).
    void addContentWidget(QWidget *widget);
    // Adds a button after the others; its objectName names it in tests.
    QPushButton *addButton(const QString &objectName);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QLabel *m_title;
    QLabel *m_content;
    QHBoxLayout *m_buttons;
};
