#include "ui/miner/miner_list_view.h"

#include "ui/miner/miner_column_header.h"
#include "ui/miner/miner_list_model.h"
#include "ui/miner/miner_row_delegate.h"
#include "ui/miner/miner_row_layout.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

MinerListView::MinerListView(MinerListModel *fleet, QAbstractItemModel *shown, QWidget *parent)
    : QListView(parent), m_delegate(new MinerRowDelegate(this)), m_header(new MinerColumnHeader(this)) {
    setObjectName(QStringLiteral("minerList"));
    setModel(shown);
    setItemDelegate(m_delegate);
    // Every row has the same height, so thousands of rows are laid out without asking each one.
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    verticalScrollBar()->setSingleStep(MinerRowLayout::rowHeight(fontMetrics()) / 2);

    m_header->setRows(m_delegate->density(), font());
    // A scroll bar that comes or goes narrows or widens the viewport, at times while it is not yet
    // shown and tells nothing; the header follows once the area has settled.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { QTimer::singleShot(0, this, &MinerListView::placeHeader); });
    m_spinTimer.setInterval(SpinFrameMs);
    connect(&m_spinTimer, &QTimer::timeout, this, &MinerListView::spinVisibleRings);
    connect(fleet, &MinerListModel::spinningChanged, this, [this](bool anySpinning) {
        if (anySpinning)
            m_spinTimer.start();
        else
            m_spinTimer.stop();
    });
    if (fleet->hasSpinningMiners())
        m_spinTimer.start();
}

void MinerListView::setDensity(MinerRowLayout::Density density) {
    if (m_delegate->density() == density)
        return;
    m_delegate->setDensity(density);
    m_header->setRows(density, font());
    verticalScrollBar()->setSingleStep(MinerRowLayout::rowHeight(fontMetrics(), density) / 2);
    // Rows of one size are measured once; the new size needs a new measure. The row in sight stays.
    const QModelIndex top = indexAt(QPoint(0, 0));
    setUniformItemSizes(false);
    setUniformItemSizes(true);
    doItemsLayout();
    if (top.isValid())
        scrollTo(top, PositionAtTop);
    viewport()->update();
}

MinerRowLayout::Density MinerListView::density() const {
    return m_delegate->density();
}

void MinerListView::setExtraColumns(MinerRowLayout::ExtraColumns extras) {
    if (m_delegate->extraColumns() == extras)
        return;
    m_delegate->setExtraColumns(extras);
    m_header->setExtraColumns(extras);
    viewport()->update();
}

MinerRowLayout::ExtraColumns MinerListView::extraColumns() const {
    return m_delegate->extraColumns();
}

MinerRowLayout MinerListView::rowLayout(const QModelIndex &index) const {
    const QFontMetrics metrics(font());
    return MinerRowLayout(visualRect(index), metrics, layoutDirection(),
                          metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()), m_delegate->density(),
                          m_delegate->extraColumns());
}

void MinerListView::setSelectionEnabled(bool enabled) {
    if (m_delegate->isSelectionEnabled() == enabled)
        return;
    m_delegate->setSelectionEnabled(enabled);
    viewport()->update();
}

void MinerListView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange)
        m_header->setRows(m_delegate->density(), font());
    QListView::changeEvent(event);
}

void MinerListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
    // QListView's own handling repaints the whole viewport for any change, even of one row. Its work
    // there is for rows whose sizes change, and every row here has the same size, so the base
    // class's handling, which repaints one row for one changed row, is all that is needed.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles); // NOLINT(bugprone-parent-virtual-call): see above
}

void MinerListView::updateGeometries() {
    const int height = m_header->sizeHint().height();
    if (viewportMargins().top() != height)
        setViewportMargins(0, height, 0, 0);
    placeHeader();
    QListView::updateGeometries();
}

void MinerListView::placeHeader() {
    const int height = viewportMargins().top();
    const QRect area = viewport()->geometry();
    m_header->setGeometry(area.left(), area.top() - height, area.width(), height);
}

MinerListView::Part MinerListView::partAt(const QPoint &point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return Part::None;
    const MinerRowLayout row = rowLayout(index);
    if (row.title.contains(point))
        return Part::Title;
    if (row.tickBox.adjusted(-6, -6, 6, 6).contains(point))
        return Part::TickBox;
    return Part::Row;
}

void MinerListView::mousePressEvent(QMouseEvent *event) {
    QListView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    m_pressedRow = indexAt(point).row();
    m_pressedPart = partAt(point);
}

void MinerListView::mouseReleaseEvent(QMouseEvent *event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    const int row = indexAt(point).row();
    const Part part = partAt(point);
    // A click is a press and a release on the same part of the same row.
    const bool click = row >= 0 && row == m_pressedRow && part == m_pressedPart;
    m_pressedRow = -1;
    m_pressedPart = Part::None;
    if (!click)
        return;
    if (part == Part::Title)
        emit titleClicked(row);
    else
        emit rowToggled(row);
}

void MinerListView::mouseDoubleClickEvent(QMouseEvent *event) {
    // The second press of a double click counts as a press of its own, so two clicks toggle twice.
    mousePressEvent(event);
}

void MinerListView::mouseMoveEvent(QMouseEvent *event) {
    QListView::mouseMoveEvent(event);
    viewport()->setCursor(partAt(event->position().toPoint()) == Part::Title ? Qt::PointingHandCursor
                                                                             : Qt::ArrowCursor);
}

void MinerListView::keyPressEvent(QKeyEvent *event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && currentIndex().isValid()) {
        emit rowToggled(currentIndex().row());
        return;
    }
    // Enter opens the miner's page, as a click on its title does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        currentIndex().isValid()) {
        emit titleClicked(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void MinerListView::spinVisibleRings() {
    // Only the rings on screen are drawn again; rows out of sight pick up the phase when shown.
    const QRect visible = viewport()->rect();
    const QModelIndex first = indexAt(visible.topLeft());
    if (!first.isValid())
        return;
    for (int row = first.row(); row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        const QRect rect = visualRect(index);
        if (rect.top() > visible.bottom())
            break;
        if (!index.data(MinerListModel::HasProgressRole).toBool())
            viewport()->update(MinerRowLayout(rect, fontMetrics(), layoutDirection(), 0, density()).ring);
    }
}
