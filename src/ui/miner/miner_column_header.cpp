#include "ui/miner/miner_column_header.h"

#include "ui/miner/column_title_button.h"

#include <QEvent>

namespace {
constexpr int VerticalPadding = 2;
} // namespace

MinerColumnHeader::MinerColumnHeader(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("minerColumnHeader"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        auto *button = new ColumnTitleButton(this);
        button->setObjectName(QStringLiteral("columnTitle%1").arg(i));
        connect(button, &QAbstractButton::clicked, this, [this, i] { emit sortRequested(int(i)); });
        m_buttons[i] = button;
    }
}

void MinerColumnHeader::setTitles(const QStringList &titles) {
    m_titles = titles;
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setText(titles.value(qsizetype(i)));
    updateGeometry();
}

void MinerColumnHeader::setSortIndicator(int column, Qt::SortOrder order) {
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setSortOrder(int(i) == column ? std::optional(order) : std::nullopt);
}

void MinerColumnHeader::setRows(MinerRowLayout::Density density, const QFont &font) {
    m_density = density;
    m_rowFont = font;
    placeTitles();
}

QSize MinerColumnHeader::sizeHint() const {
    return {400, m_buttons[0]->sizeHint().height() + 2 * VerticalPadding};
}

void MinerColumnHeader::resizeEvent(QResizeEvent *event) {
    placeTitles();
    QWidget::resizeEvent(event);
}

void MinerColumnHeader::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange)
        placeTitles();
    QWidget::changeEvent(event);
}

void MinerColumnHeader::placeTitles() {
    // The rows' font, not the header's own (an item view may have a font of its own), decides a
    // compact row's inset.
    const auto columns = MinerRowLayout::columns(rect().adjusted(0, VerticalPadding, 0, -VerticalPadding),
                                                 layoutDirection(), m_density, QFontMetrics(m_rowFont));
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setGeometry(columns[i]);
}
