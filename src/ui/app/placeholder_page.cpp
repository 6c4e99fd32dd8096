/*
 * Shows a large icon above a title, centred vertically between two equal stretches. The title
 * comes from a function applied to the current texts and the icon takes a palette colour, so a
 * locale change refreshes the one and a palette change the other.
 */
#include "app/placeholder_page.h"

#include "app/localizations.h"
#include "widgets/icons.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &iconName, TitleOf title, QWidget *parent)
    : QWidget(parent), m_iconName(iconName), m_title(std::move(title)), m_icon(new QLabel(this)),
      m_label(new QLabel(this)) {
    m_icon->setAlignment(Qt::AlignCenter);
    m_label->setObjectName(QStringLiteral("placeholderTitle"));
    m_label->setAlignment(Qt::AlignCenter);
    QFont font = m_label->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    m_label->setFont(font);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    layout->addStretch(1);
    retranslate();
    restyle();
}

void PlaceholderPage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void PlaceholderPage::retranslate() {
    m_label->setText(m_title(Localizations::of(this)));
}

void PlaceholderPage::restyle() {
    // A pixmap keeps the colour it was drawn with, so it has to be rendered again for a new
    // palette.
    m_icon->setPixmap(Icons::pixmap(m_iconName, 96, palette().color(QPalette::Mid), devicePixelRatioF()));
}
