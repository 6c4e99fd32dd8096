/*
 * An alert with a single button that accepts it; its texts are set again on a locale change, so an
 * open dialog follows the language.
 */
#include "ui/app/no_update_dialog.h"

#include "ui/app/localizations.h"

#include <QEvent>
#include <QPushButton>

// The button can be added in the initialiser list because the AlertDialog base is already
// constructed by then.
NoUpdateDialog::NoUpdateDialog(QWidget *parent) : AlertDialog(parent), m_ok(addButton(QStringLiteral("okButton"))) {
    setObjectName(QStringLiteral("noUpdateDialog"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    retranslate();
}

void NoUpdateDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    AlertDialog::changeEvent(event);
}

void NoUpdateDialog::retranslate() {
    const AppLocalizations texts = Localizations::of(this);
    setTitle(texts.noUpdateAvailable());
    setContent(texts.usingLatestVersion());
    m_ok->setText(texts.ok());
}
