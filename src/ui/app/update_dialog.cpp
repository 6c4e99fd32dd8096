/*
 * Fills an alert dialog with the offer of a new version and two buttons. Download starts opening
 * the package address and accepts the dialog, while cancel rejects it. All texts are set in
 * retranslate(), which runs once at construction and again on each locale change, so an open
 * dialog follows a switch of language.
 */
#include "ui/app/update_dialog.h"

#include "core/async/detached.h"
#include "ui/app/localizations.h"
#include "ui/app/update_notifications.h"

#include <QEvent>
#include <QPushButton>

UpdateDialog::UpdateDialog(const QString &latestVersion, QWidget *parent)
    : AlertDialog(parent), m_latestVersion(latestVersion), m_download(addButton(QStringLiteral("downloadButton"))),
      m_cancel(addButton(QStringLiteral("cancelButton"))) {
    setObjectName(QStringLiteral("updateDialog"));
    // The browser fetches the package; nobody waits for it to open.
    connect(m_download, &QPushButton::clicked, this, [this] {
        startDetached(UpdateNotifications::launchURL());
        accept();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Needs both buttons, which the initialiser list has already created.
    retranslate();
}

void UpdateDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    AlertDialog::changeEvent(event);
}

void UpdateDialog::retranslate() {
    const AppLocalizations texts = Localizations::of(this);
    setTitle(texts.updateAvailable());
    setContent(texts.newVersionAvailable(m_latestVersion));
    m_download->setText(texts.download());
    m_cancel->setText(texts.cancel());
}
