#pragma once

#include "ui/widgets/alert_dialog.h"

class QPushButton;

// Says that the application is already the newest version, after a check the user asked for.
class NoUpdateDialog final : public AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoUpdateDialog)

public:
    explicit NoUpdateDialog(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QPushButton *m_ok;
};
