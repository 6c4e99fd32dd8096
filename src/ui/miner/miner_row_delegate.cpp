#include "ui/miner/miner_row_delegate.h"

#include "ui/app/theme.h"
#include "ui/miner/miner_list_model.h"
#include "ui/miner/miner_row_layout.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace {
constexpr int CellPadding = 6;
constexpr qreal CellRadius = 6.0;
constexpr qreal RingPen = 3.5;
constexpr int SpinPeriodMs = 1000;
constexpr int SpinSpanDegrees = 100;

const QColor SelectedLight(0xFF6CAB68u);
const QColor SelectedDark(0xFF4B9C44u);
const QColor UnselectedLight(0xFFE0E0E0u);
const QColor UnselectedDark(0xFF424242u);
const QColor TitleLight(0xFF1E6FD9u);
const QColor TitleDark(0xFF64B5F6u);

// Red on a failed update, green on a finished one, otherwise the theme's text colour.
QColor ringColour(bool hasError, bool hasSuccess, const QPalette &palette) {
    if (hasError)
        return Theme::errorColour(palette);
    if (hasSuccess)
        return Theme::successColour(palette);
    return palette.color(QPalette::Text);
}

QColor cellsColour(bool selected, const QPalette &palette) {
    const bool dark = Theme::isDark(palette);
    if (selected)
        return dark ? SelectedDark : SelectedLight;
    return dark ? UnselectedDark : UnselectedLight;
}

QColor titleColour(const QPalette &palette) {
    return Theme::isDark(palette) ? TitleDark : TitleLight;
}
} // namespace

MinerRowDelegate::MinerRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {
    m_clock.start();
}

QSize MinerRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {400, MinerRowLayout::rowHeight(QFontMetrics(option.font), m_density)};
}

void MinerRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QPalette &palette = option.palette;
    const QFontMetrics metrics(option.font);
    const bool selected = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const QString title = index.data(Qt::DisplayRole).toString();
    const int titleWidth = metrics.horizontalAdvance(title);
    const MinerRowLayout layout(option.rect, metrics, option.direction, titleWidth, m_density);

    painter->save();
    // A painter takes the application's direction, not the view's: leading edges are the row's own.
    painter->setLayoutDirection(option.direction);
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // The selected style of the list: a light wash of the highlight over the whole row.
        QColor wash = palette.color(QPalette::Highlight);
        wash.setAlpha(36);
        painter->fillRect(option.rect, wash);
    }
    painter->setPen(QPen(palette.color(QPalette::Midlight), 1));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    paintRing(*painter, layout.ring, index, palette, option.font);

    painter->setFont(option.font);
    painter->setPen(titleColour(palette));
    // Cut short only when the row is too narrow: elidedText measures a hair wider than the advance
    // and would cut a title that fits.
    painter->drawText(
        layout.title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
        titleWidth <= layout.title.width() ? title : metrics.elidedText(title, Qt::ElideRight, layout.title.width()));

    paintCells(*painter, option, layout.cells, layout.cell, index.data(MinerListModel::CellTextsRole).toStringList(),
               selected);

    QStyleOptionButton tick;
    tick.rect = layout.tickBox;
    tick.palette = palette;
    tick.direction = option.direction;
    tick.state = selected ? QStyle::State_On : QStyle::State_Off;
    if (m_selectionEnabled) {
        tick.state |= QStyle::State_Enabled;
    } else {
        // Faded as well as disabled: the style's own disabled box can look like an enabled one.
        tick.palette.setCurrentColorGroup(QPalette::Disabled);
        painter->setOpacity(0.4);
    }
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &tick, painter, widget);
    painter->setOpacity(1.0);
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_KeyboardFocusChange)) {
        // The row that Space toggles, outlined for whoever moves through the list with the keyboard;
        // an outline only, so that the row keeps its colours.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(palette.color(QPalette::Highlight), 2));
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), CellRadius, CellRadius);
    }
    painter->restore();
}

void MinerRowDelegate::paintRing(QPainter &painter, const QRect &rect, const QModelIndex &index,
                                 const QPalette &palette, const QFont &font) const {
    const QColor colour = ringColour(index.data(MinerListModel::HasErrorRole).toBool(),
                                     index.data(MinerListModel::HasSuccessRole).toBool(), palette);
    const QRectF ring = QRectF(rect).adjusted(RingPen / 2, RingPen / 2, -RingPen / 2, -RingPen / 2);
    QColor track = colour;
    track.setAlphaF(0.25f);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, RingPen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(colour, RingPen, Qt::SolidLine, Qt::FlatCap));
    if (index.data(MinerListModel::HasProgressRole).toBool()) {
        const double progress = std::clamp(index.data(MinerListModel::ProgressRole).toDouble(), 0.0, 1.0);
        // Clockwise from twelve o'clock; Qt counts angles anticlockwise in sixteenths of a degree.
        painter.drawArc(ring, 90 * 16, -qRound(progress * 360 * 16));
    } else {
        const double turn = double(m_clock.elapsed() % SpinPeriodMs) / SpinPeriodMs;
        painter.drawArc(ring, qRound((90 - turn * 360) * 16), -SpinSpanDegrees * 16);
    }
    painter.setFont(ringFont(font, rect.width()));
    // An ended update shows its outcome in the number too, which stays readable when the ring is
    // still empty (a login refused before any download).
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignCenter, index.data(MinerListModel::PercentTextRole).toString());
}

QFont MinerRowDelegate::ringFont(const QFont &font, int ringWidth) const {
    // Worked out once for all rows: every row has the same font and the same ring.
    if (ringWidth != m_ringWidth || font != m_ringBase) {
        QFont small = font;
        small.setPointSizeF(font.pointSizeF() * 0.75);
        // The small ring of a compact row still holds "100%".
        const qreal room = ringWidth - 2 * RingPen;
        const qreal widest = QFontMetricsF(small).horizontalAdvance(QStringLiteral("100%"));
        if (widest > room)
            small.setPointSizeF(small.pointSizeF() * room / widest);
        m_ringBase = font;
        m_ringWidth = ringWidth;
        m_ringFont = small;
    }
    return m_ringFont;
}

void MinerRowDelegate::paintCells(QPainter &painter, const QStyleOptionViewItem &option, const QRect &area,
                                  const std::array<QRect, 7> &cells, const QStringList &texts, bool selected) const {
    const QPalette &palette = option.palette;
    const QColor ground = cellsColour(selected, palette);
    const QColor border = Theme::isDark(palette) ? palette.color(QPalette::Mid) : palette.color(QPalette::Dark);
    const QRectF table = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(ground);
    painter.drawRoundedRect(table, CellRadius, CellRadius);
    painter.setBrush(Qt::NoBrush);
    for (size_t i = 1; i < cells.size(); ++i) {
        // The line between a cell and the one before it, on the side that faces it.
        const qreal x = option.direction == Qt::RightToLeft ? cells[i].right() + 1.0 : cells[i].left();
        painter.drawLine(QPointF(x + 0.5, table.top()), QPointF(x + 0.5, table.bottom()));
    }
    // Light text on the dark grounds, dark text on the light ones.
    const QColor text = ground.lightness() < 128 ? QColor(Qt::white) : QColor(0x1C, 0x1B, 0x1F);
    const QFontMetrics metrics(option.font);
    painter.setPen(text);
    painter.setFont(option.font);
    for (size_t i = 0; i < cells.size(); ++i) {
        const QRect inner = cells[i].adjusted(CellPadding, 0, -CellPadding, 0);
        const QString shown = i < size_t(texts.size()) ? texts.at(qsizetype(i)) : QString();
        // Measured first: most texts fit, and cutting one short costs more than measuring it.
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                         metrics.horizontalAdvance(shown) <= inner.width()
                             ? shown
                             : metrics.elidedText(shown, Qt::ElideRight, inner.width()));
    }
}

bool MinerRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A cell's whole text, for the ones cut short in a narrow window.
    const MinerRowLayout layout(option.rect, QFontMetrics(option.font), option.direction, 0, m_density);
    const QStringList texts = index.data(MinerListModel::CellTextsRole).toStringList();
    for (size_t i = 0; i < layout.cell.size(); ++i) {
        if (layout.cell[i].contains(event->pos()) && i < size_t(texts.size()) && !texts.at(qsizetype(i)).isEmpty()) {
            QToolTip::showText(event->globalPos(), texts.at(qsizetype(i)), view->viewport(), layout.cell[i]);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}
