/*
 * Builds one button per entry of a fixed table and hands the chosen language code to the shared
 * state. The buttons keep their labels whatever language is shown. Only the title is translated,
 * once on construction and again when a locale change reaches the dialog.
 */
#include "ui/app/language_dialog.h"

#include "ui/app/localizations.h"
#include "ui/app/tavro_state.h"
#include "ui/widgets/list_entry_button.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The label is UTF-16 because it holds non-Latin scripts; the code is read as Latin-1 and also
// ends the button's object name, as in "language_en".
struct Choice {
    const char16_t *label;
    const char *code;
};
// Fixed labels, as the languages' speakers would look for them.
constexpr Choice Choices[] = {
    {u"English", "en"}, {u"Русский", "ru"}, {u"فارسی", "fa"}, {u"中國人", "zh"}, {u"Española", "es"},
};
} // namespace

LanguageDialog::LanguageDialog(TavroState &state, QWidget *parent) : OverlayDialog(parent), m_title(new QLabel(this)) {
    setObjectName(QStringLiteral("languageDialog"));
    m_title->setObjectName(QStringLiteral("languageDialogTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    m_title->setFont(font);
    m_title->setContentsMargins(16, 0, 16, 8);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 24, 8, 16);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    for (const Choice &choice : Choices) {
        auto *entry = new ListEntryButton(QString(), this);
        // The click handler keeps its own copy of the code but only a reference to the state,
        // which must therefore outlive the dialog.
        const QString code = QString::fromLatin1(choice.code);
        entry->setObjectName(QStringLiteral("language_") + code);
        entry->setText(QString::fromUtf16(choice.label));
        // The dialog closes before the language changes under it.
        connect(entry, &QAbstractButton::clicked, this, [this, &state, code] {
            accept();
            state.changeLanguage(code);
        });
        layout->addWidget(entry);
    }
    m_title->setText(Localizations::of(this).selectLanguage());
}

void LanguageDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        m_title->setText(Localizations::of(this).selectLanguage());
    OverlayDialog::changeEvent(event);
}
