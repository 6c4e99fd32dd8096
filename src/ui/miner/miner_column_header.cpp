#include "miner/miner_column_header.h"

#include "miner/miner_row_layout.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int VerticalPadding = 6;
constexpr int TitlePadding = 4;
} // namespace

MinerColumnHeader::MinerColumnHeader(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("minerColumnHeader"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

void MinerColumnHeader::setTitles(const QStringList &titles) {
    m_titles = titles;
    update();
}

QFont MinerColumnHeader::titleFont() const {
    QFont bold = font();
    bold.setBold(true);
    return bold;
}

QSize MinerColumnHeader::sizeHint() const {
    // Room for titles that wrap onto a second line in narrow columns.
    return {400, 2 * QFontMetrics(titleFont()).height() + 2 * VerticalPadding};
}

void MinerColumnHeader::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setFont(titleFont());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(titleFont());
    const auto columns =
        MinerRowLayout::columns(rect().adjusted(0, VerticalPadding, 0, -VerticalPadding), layoutDirection());
    for (size_t i = 0; i < columns.size() && qsizetype(i) < m_titles.size(); ++i) {
        const QRect area = columns[i].adjusted(TitlePadding, 0, -TitlePadding, 0);
        const QString &title = m_titles.at(qsizetype(i));
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        // A title too long even for two lines is cut short rather than spilling over its neighbours.
        const QRect needed = metrics.boundingRect(area, flags, title);
        const bool fits = needed.height() <= area.height() && needed.width() <= area.width();
        painter.drawText(area, fits ? flags : Qt::AlignCenter | Qt::TextSingleLine,
                         fits ? title : metrics.elidedText(title, Qt::ElideRight, area.width()));
    }
}

void MinerColumnHeader::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
