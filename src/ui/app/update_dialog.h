#pragma once

#include "ui/widgets/alert_dialog.h"

class QPushButton;

// Offers the download of a newer (or merely different) version of the application.
class UpdateDialog final : public AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDialog)

public:
    explicit UpdateDialog(const QString &latestVersion, QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QString m_latestVersion;
    QPushButton *m_download;
    QPushButton *m_cancel;
};
