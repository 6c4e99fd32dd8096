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
    const int titleWidth = advance(metrics, option.font, title);
    const MinerRowLayout layout(option.rect, metrics, option.direction, titleWidth, m_density, m_extras);

    painter->save();
    // A miner that did not answer the last scan is greyed and cannot be ticked for an update.
    const bool missing = index.data(MinerListModel::MissingRole).toBool();
    const qreal opacity = missing ? 0.45 : 1.0;
    painter->setOpacity(opacity);
    // A painter takes the application's direction, not the view's: leading edges are the row's own.
    painter->setLayoutDirection(option.direction);
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // The selected style of the list: a light wash of the highlight over the whole row.
        QColor wash = palette.color(QPalette::Highlight);
        wash.setAlpha(36);
        painter->fillRect(option.rect, wash);
    }
    paintRowLine(*painter, option.rect, palette.color(QPalette::Midlight));

    paintRing(*painter, layout.ring, index, palette, option.font);

    painter->setFont(option.font);
    painter->setPen(titleColour(palette));
    // Cut short only when the row is too narrow: elidedText measures a hair wider than the advance
    // and would cut a title that fits.
    painter->drawText(
        layout.title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
        titleWidth <= layout.title.width() ? title : metrics.elidedText(title, Qt::ElideRight, layout.title.width()));

    paintCells(*painter, option, layout.cells, layout.cell, columnTexts(index), selected);

    QStyleOptionButton tick;
    tick.rect = layout.tickBox;
    tick.palette = palette;
    tick.direction = option.direction;
    tick.state = selected ? QStyle::State_On : QStyle::State_Off;
    if (m_selectionEnabled && !missing) {
        tick.state |= QStyle::State_Enabled;
    } else {
        // Faded as well as disabled: the style's own disabled box can look like an enabled one.
        tick.palette.setCurrentColorGroup(QPalette::Disabled);
        painter->setOpacity(0.4 * opacity);
    }
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &tick, painter, widget);
    painter->setOpacity(opacity);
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
    paintCached(painter, rect, QStringLiteral("track|%1|%2|%3").arg(rect.width()).arg(rect.height()).arg(track.rgba()),
                [&ring, &track](QPainter &on) {
                    on.setBrush(Qt::NoBrush);
                    on.setPen(QPen(track, RingPen));
                    on.drawEllipse(ring);
                });
    painter.setBrush(Qt::NoBrush);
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

QStringList MinerRowDelegate::columnTexts(const QModelIndex &index) const {
    QStringList texts = index.data(MinerListModel::CellTextsRole).toStringList();
    texts.resize(MinerRowLayout::ColumnCount);
    texts << (m_extras.mac ? index.data(MinerListModel::MacRole).toString() : QString())
          << (m_extras.labels ? index.data(MinerListModel::LabelsRole).toString() : QString());
    return texts;
}

void MinerRowDelegate::paintCells(QPainter &painter, const QStyleOptionViewItem &option, const QRect &area,
                                  const MinerRowLayout::Columns &cells, const QStringList &texts, bool selected) const {
    const QPalette &palette = option.palette;
    const QColor ground = cellsColour(selected, palette);
    const QColor border = Theme::isDark(palette) ? palette.color(QPalette::Mid) : palette.color(QPalette::Dark);
    paintTable(painter, area, cells, option.direction, ground, border);
    // Light text on the dark grounds, dark text on the light ones.
    const QColor text = ground.lightness() < 128 ? QColor(Qt::white) : QColor(0x1C, 0x1B, 0x1F);
    const QFontMetrics metrics(option.font);
    painter.setPen(text);
    painter.setFont(option.font);
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!m_extras.shows(int(i)))
            continue;
        const QRect inner = cells[i].adjusted(CellPadding, 0, -CellPadding, 0);
        const QString shown = i < size_t(texts.size()) ? texts.at(qsizetype(i)) : QString();
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                         fitted(metrics, option.font, shown, inner.width()));
    }
}

QString MinerRowDelegate::fitted(const QFontMetrics &metrics, const QFont &font, const QString &text, int width) const {
    // Measured first: most texts fit, and cutting one short costs more than measuring it.
    if (advance(metrics, font, text) <= width)
        return text;
    // Narrow columns (nine of them in compact rows) cut many texts short in every frame of a scroll.
    if (m_elided.size() >= 20000)
        m_elided.clear();
    const QPair<QString, int> key(text, width);
    auto found = m_elided.constFind(key);
    if (found == m_elided.cend())
        found = m_elided.insert(key, metrics.elidedText(text, Qt::ElideRight, width));
    return *found;
}

int MinerRowDelegate::advance(const QFontMetrics &metrics, const QFont &font, const QString &text) const {
    if (font != m_advanceFont || m_advances.size() >= 20000) {
        m_advanceFont = font;
        m_advances.clear();
        m_elided.clear();
    }
    auto found = m_advances.constFind(text);
    if (found == m_advances.cend())
        found = m_advances.insert(text, metrics.horizontalAdvance(text));
    return *found;
}

template <typename Draw>
void MinerRowDelegate::paintCached(QPainter &painter, const QRect &bounds, const QString &key, Draw draw) const {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QString fullKey = key + QLatin1Char('|') + QString::number(ratio);
    auto found = m_pictures.constFind(fullKey);
    if (found == m_pictures.cend()) {
        // Only a few are in use at a time; a change of width or theme leaves the old ones unused.
        if (m_pictures.size() >= 16)
            m_pictures.clear();
        QPixmap picture(bounds.size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter on(&picture);
        on.setRenderHint(QPainter::Antialiasing);
        on.translate(-bounds.topLeft());
        draw(on);
        on.end();
        found = m_pictures.insert(fullKey, picture);
    }
    painter.drawPixmap(bounds.topLeft(), *found);
}

void MinerRowDelegate::paintRowLine(QPainter &painter, const QRect &row, const QColor &colour) const {
    // The antialiased line reaches half a pixel past its ends and on both sides of its row of pixels.
    const QRect bounds(row.left() - 1, row.bottom() - 1, row.width() + 2, 2);
    const QString key = QStringLiteral("line|%1|%2").arg(row.width()).arg(colour.rgba());
    paintCached(painter, bounds, key, [&row, &colour](QPainter &on) {
        on.setPen(QPen(colour, 1));
        on.drawLine(row.bottomLeft(), row.bottomRight());
    });
}

void MinerRowDelegate::paintTable(QPainter &painter, const QRect &area, const MinerRowLayout::Columns &cells,
                                  Qt::LayoutDirection direction, const QColor &ground, const QColor &border) const {
    QString key = QStringLiteral("table|%1|%2|%3|%4|%5")
                      .arg(area.width())
                      .arg(area.height())
                      .arg(ground.rgba())
                      .arg(border.rgba())
                      .arg(int(direction));
    for (size_t i = 0; i < cells.size(); ++i)
        key += QLatin1Char('|') + (m_extras.shows(int(i)) ? QString::number(cells[i].left() - area.left()) : QString());
    paintCached(painter, area, key, [&](QPainter &on) {
        const QRectF table = QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5);
        on.setPen(QPen(border, 1));
        on.setBrush(ground);
        on.drawRoundedRect(table, CellRadius, CellRadius);
        on.setBrush(Qt::NoBrush);
        for (size_t i = 1; i < cells.size(); ++i) {
            if (!m_extras.shows(int(i)))
                continue;
            // The line between a cell and the one before it, on the side that faces it.
            const qreal x = direction == Qt::RightToLeft ? cells[i].right() + 1.0 : cells[i].left();
            on.drawLine(QPointF(x + 0.5, table.top()), QPointF(x + 0.5, table.bottom()));
        }
    });
}

bool MinerRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A cell's whole text, for the ones cut short in a narrow window.
    const MinerRowLayout layout(option.rect, QFontMetrics(option.font), option.direction, 0, m_density, m_extras);
    const QStringList texts = columnTexts(index);
    for (size_t i = 0; i < layout.cell.size(); ++i) {
        if (m_extras.shows(int(i)) && layout.cell[i].contains(event->pos()) && i < size_t(texts.size()) &&
            !texts.at(qsizetype(i)).isEmpty()) {
            QToolTip::showText(event->globalPos(), texts.at(qsizetype(i)), view->viewport(), layout.cell[i]);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}
