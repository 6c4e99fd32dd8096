#pragma once

#include "ui/widgets/overlay_dialog.h"

class QLabel;
class QPushButton;

// A short notice: a coloured icon, a title, an optional text and one centred button that closes it.
class NoticeDialog final : public OverlayDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoticeDialog)

public:
    enum class Kind { Success, Failure };

    NoticeDialog(Kind kind, const QString &title, const QString &text, const QString &buttonText,
                 QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    Kind m_kind;
    QLabel *m_icon;
    QPushButton *m_button;
};
