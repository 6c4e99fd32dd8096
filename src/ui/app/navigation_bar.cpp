/*
 * Lays out a row of checkable items and reports a click as the index of the item. A click emits
 * entryChosen() but leaves m_current alone; the owner answers by calling setCurrentIndex(), which
 * sets the checked state of all items anew. Each item paints itself from its checked state, its
 * text and the palette.
 */
#include "ui/app/navigation_bar.h"

#include "ui/widgets/focus_ring.h"
#include "ui/widgets/icons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int IconSize = 24;

// An icon in a pill that is filled while the entry is current, and the label under it. Space or Enter
// chooses it when it has the keyboard focus, which a ring round the entry shows.
class NavigationItem final : public QAbstractButton {
public:
    NavigationItem(const QString &iconName, QWidget *parent) : QAbstractButton(parent), m_iconName(iconName) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(72);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette p = palette();
        // In an item 200 wide the pill runs from x 68 to 132 and from y 10 to 42. The icon is
        // centred in it, and the label starts at y 46, just below.
        const QRectF pill(width() / 2.0 - 32, 10, 64, 32);
        if (isChecked()) {
            QColor fill = p.color(QPalette::Highlight);
            // The fill is mostly transparent so that the icon, drawn in the same highlight colour
            // at full strength, stands out from it.
            fill.setAlpha(60);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(pill, 16, 16);
        }
        const QColor colour = isChecked() ? p.color(QPalette::Highlight) : p.color(QPalette::WindowText);
        Icons::paint(painter, m_iconName,
                     QRectF(pill.center().x() - IconSize / 2.0, pill.center().y() - IconSize / 2.0, IconSize, IconSize),
                     colour);
        QFont font = painter.font();
        // Set before the text is measured: bold text is wider, and the elision below has to use
        // the font that is drawn.
        font.setBold(isChecked());
        painter.setFont(font);
        painter.setPen(colour);
        const QRect label(0, 46, width(), height() - 50);
        painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 8));
        if (FocusRing::isShown(*this))
            FocusRing::paint(painter, QRectF(rect()).adjusted(4, 4, -4, -2), 16, FocusRing::colour(p));
    }

    // Return goes through click(), so it ends in the same clicked signal as the mouse. Other keys,
    // Space among them, are left to the base class.
    void keyPressEvent(QKeyEvent *event) override {
        if (event->modifiers() == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QString m_iconName;
};
} // namespace

NavigationBar::NavigationBar(const QStringList &iconNames, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("navigationBar"));
    // Without this the bar would show its parent's background and the role set below would not be
    // seen.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    for (int i = 0; i < iconNames.size(); ++i) {
        auto *item = new NavigationItem(iconNames.at(i), this);
        item->setObjectName(QStringLiteral("navigationItem%1").arg(i));
        connect(item, &QAbstractButton::clicked, this, [this, i] { emit entryChosen(i); });
        layout->addWidget(item);
        m_items.append(item);
    }
}

// Lists of different lengths are allowed: surplus labels are ignored, and items without a label
// keep their text.
void NavigationBar::setLabels(const QStringList &labels) {
    for (int i = 0; i < m_items.size() && i < labels.size(); ++i)
        m_items.at(i)->setText(labels.at(i));
}

// An index without an item is stored too and leaves nothing highlighted: with four items, 4
// unchecks them all.
void NavigationBar::setCurrentIndex(int index) {
    m_current = index;
    for (int i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setChecked(i == index);
}
