/*
 * Stacks a title, a text, any added widgets and a button row in one column. Callers fill it piece
 * by piece, and the setters and add methods may be called in any order. The buttons take their
 * text colour from the dialog's palette, so restyle runs after each added button and again on a
 * palette change.
 */
#include "ui/widgets/alert_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AlertDialog::AlertDialog(QWidget *parent)
    : OverlayDialog(parent), m_title(new QLabel(this)), m_content(new QLabel(this)), m_buttons(new QHBoxLayout) {
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);

    m_content->setObjectName(QStringLiteral("alertContent"));
    m_content->setTextFormat(Qt::PlainText);
    m_content->setWordWrap(true);
    m_content->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_buttons->setSpacing(8);
    // The stretch comes first and takes the spare width, which pushes the buttons appended after
    // it to the trailing edge.
    m_buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addWidget(m_content);
    layout->addLayout(m_buttons);
    restyle();
}

void AlertDialog::setTitle(const QString &title) {
    m_title->setText(title);
}

void AlertDialog::setContent(const QString &content) {
    m_content->setText(content);
}

void AlertDialog::addContentWidget(QWidget *widget) {
    // The constructor installs a QVBoxLayout, so the cast holds. Inserting at the button row's
    // index keeps the order of calls: the first widget goes in at 2, after title 0 and text 1, and
    // moves the buttons to 3.
    auto *column = static_cast<QVBoxLayout *>(layout());
    column->insertWidget(column->indexOf(m_buttons), widget);
}

QPushButton *AlertDialog::addButton(const QString &objectName) {
    auto *button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    m_buttons->addWidget(button);
    restyle();
    return button;
}

void AlertDialog::changeEvent(QEvent *event) {
    if (event->type() == QEvent::PaletteChange)
        restyle();
    OverlayDialog::changeEvent(event);
}

void AlertDialog::restyle() {
    const QColor accent = palette().color(QPalette::Highlight);
    // Buttons nested inside an added content widget are not direct children and keep their own
    // colours.
    for (auto *button : findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)) {
        QPalette buttonPalette = button->palette();
        buttonPalette.setColor(QPalette::ButtonText, accent);
        button->setPalette(buttonPalette);
    }
}
