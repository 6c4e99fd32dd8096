/*
 * Lines up title buttons with the columns of the rows and turns presses into requests. A click
 * emits sortRequested() and a menu entry emits extraColumnsRequested(); neither moves the arrow or
 * changes the shown columns, which follow when the receiver calls setSortIndicator() or
 * setExtraColumns(). placeTitles() gives the buttons their places and runs again when the size,
 * font, direction, density or optional columns change.
 */
#include "ui/miner/miner_column_header.h"

#include "ui/miner/column_title_button.h"

#include <QEvent>
#include <QMenu>

namespace {
constexpr int VerticalPadding = 2;
} // namespace

MinerColumnHeader::MinerColumnHeader(QWidget *parent)
    : QWidget(parent), m_menu(new QMenu(this)), m_macAction(m_menu->addAction(QString())),
      m_labelsAction(m_menu->addAction(QString())) {
    setObjectName(QStringLiteral("minerColumnHeader"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_menu->setObjectName(QStringLiteral("columnsMenu"));
    m_macAction->setObjectName(QStringLiteral("macColumnAction"));
    m_labelsAction->setObjectName(QStringLiteral("labelsColumnAction"));
    for (QAction *action : {m_macAction, m_labelsAction})
        action->setCheckable(true);
    m_macAction->setChecked(m_extras.mac);
    m_labelsAction->setChecked(m_extras.labels);
    // setChecked() does not emit triggered(), so setExtraColumns() can set the ticks without
    // sending a new request. When this runs, Qt has already flipped the tick while m_extras still
    // holds the old columns; a call of setExtraColumns() brings the two together again.
    connect(m_macAction, &QAction::triggered, this, [this](bool shown) {
        MinerRowLayout::ExtraColumns wanted = m_extras;
        wanted.mac = shown;
        emit extraColumnsRequested(wanted);
    });
    connect(m_labelsAction, &QAction::triggered, this, [this](bool shown) {
        MinerRowLayout::ExtraColumns wanted = m_extras;
        wanted.labels = shown;
        emit extraColumnsRequested(wanted);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) { showMenu(mapToGlobal(at)); });
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        auto *button = new ColumnTitleButton(this);
        button->setObjectName(QStringLiteral("columnTitle%1").arg(i));
        // The column number is captured by value, because the click comes long after the loop
        // variable is gone.
        connect(button, &QAbstractButton::clicked, this, [this, i] { emit sortRequested(int(i)); });
        // A title passes its context menu on: from the mouse at the pointer, from the keyboard under it.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, button](const QPoint &at) { showMenu(button->mapToGlobal(at)); });
        button->setVisible(m_extras.shows(int(i)));
        m_buttons[i] = button;
    }
}

void MinerColumnHeader::setExtraColumns(MinerRowLayout::ExtraColumns extras) {
    m_extras = extras;
    m_macAction->setChecked(extras.mac);
    m_labelsAction->setChecked(extras.labels);
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setVisible(extras.shows(int(i)));
    placeTitles();
}

void MinerColumnHeader::setMenuTitle(const QString &title) {
    m_menu->setTitle(title);
    m_menu->setAccessibleName(title);
}

void MinerColumnHeader::showMenu(const QPoint &globalPosition) {
    // Not exec(): the menu runs on the application's own event loop.
    m_menu->popup(globalPosition);
}

void MinerColumnHeader::setTitles(const QStringList &titles) {
    m_titles = titles;
    // value() gives an empty text for a column beyond the end of the list, so a short list leaves
    // the remaining titles blank.
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setText(titles.value(qsizetype(i)));
    m_macAction->setText(titles.value(MinerRowLayout::MacColumn));
    m_labelsAction->setText(titles.value(MinerRowLayout::LabelsColumn));
    updateGeometry();
}

void MinerColumnHeader::setSortIndicator(int column, Qt::SortOrder order) {
    // At most one button matches; a column of -1 matches none and so clears every arrow.
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setSortOrder(int(i) == column ? std::optional(order) : std::nullopt);
}

void MinerColumnHeader::setRows(MinerRowLayout::Density density, const QFont &font) {
    m_density = density;
    m_rowFont = font;
    placeTitles();
}

QSize MinerColumnHeader::sizeHint() const {
    // A title's height hint depends on its font and not on its text, so the first button can speak
    // for the others as long as they share a font. With a line height of 16 it asks for 2 * 16 + 8
    // = 40, and the padding makes that 44.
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
                                                 layoutDirection(), m_density, QFontMetrics(m_rowFont), m_extras);
    // Hidden titles are placed too. The index has to mean the same column in both arrays.
    for (size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setGeometry(columns[i]);
}
