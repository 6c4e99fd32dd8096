/*
 * Builds a centred notice in one column: an icon, a title, an optional text and one button that
 * accepts the dialog. The contents are set at construction, and the kind is kept to choose the
 * icon and its colour. Those colours follow the palette, so restyle runs at the end of the
 * constructor, when icon and button exist, and again on a palette change.
 */
#include "ui/widgets/notice_dialog.h"

#include "ui/app/theme.h"
#include "ui/widgets/icons.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// In logical pixels: at a device pixel ratio of 2 the icon is rendered 112 pixels wide.
constexpr int IconSize = 56;
}

NoticeDialog::NoticeDialog(Kind kind, const QString &title, const QString &text, const QString &buttonText,
                           QWidget *parent)
    : OverlayDialog(parent), m_kind(kind), m_icon(new QLabel(this)), m_button(new QPushButton(buttonText, this)) {
    m_icon->setObjectName(QStringLiteral("noticeIcon"));
    m_icon->setAlignment(Qt::AlignCenter);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("noticeTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleLabel->setFont(titleFont);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_icon);
    layout->addWidget(titleLabel);
    // An empty label would still take its place in the column and add a second gap of 16 between
    // title and button.
    if (!text.isEmpty()) {
        auto *textLabel = new QLabel(text, this);
        textLabel->setObjectName(QStringLiteral("noticeText"));
        textLabel->setAlignment(Qt::AlignCenter);
        textLabel->setWordWrap(true);
        textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(textLabel);
    }

    m_button->setObjectName(QStringLiteral("noticeButton"));
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    QFont buttonFont = m_button->font();
    buttonFont.setPointSizeF(buttonFont.pointSizeF() * 1.5);
    buttonFont.setUnderline(true);
    m_button->setFont(buttonFont);
    connect(m_button, &QPushButton::clicked, this, &QDialog::accept);
    // The alignment keeps the button at its own width; without it the column would stretch it.
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    restyle();
}

void NoticeDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        restyle();
    OverlayDialog::changeEvent(event);
}

void NoticeDialog::restyle() {
    const QPalette p = palette();
    const bool success = m_kind == Kind::Success;
    const QColor colour = success ? Theme::successColour(p) : Theme::errorColour(p);
    // The colour is baked into the pixmap, so a new palette needs a new rendering.
    m_icon->setPixmap(Icons::pixmap(success ? QStringLiteral("check_circle-fill") : QStringLiteral("error-fill"),
                                    IconSize, colour, devicePixelRatioF()));
    // Starting from the button's own palette changes this one role and keeps the others. The
    // change event goes to the button, not to the dialog, so restyle does not set itself off
    // again.
    QPalette buttonPalette = m_button->palette();
    buttonPalette.setColor(QPalette::ButtonText, p.color(QPalette::Highlight));
    m_button->setPalette(buttonPalette);
}
