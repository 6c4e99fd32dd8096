#pragma once

#include "ui/miner/miner_row_layout.h"

#include <QListView>
#include <QTimer>

class MinerColumnHeader;
class MinerListModel;
class MinerRowDelegate;

// The scrolling list of miner rows under the column header. It tells which part of a row was clicked
// and keeps spinning rings turning; what a click does is up to the screen. Rows are regular or compact.
class MinerListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerListView)

public:
    static constexpr int SpinFrameMs = 33;

    // Shows the rows of `shown`, a view of `fleet` that may leave rows out and order them otherwise.
    MinerListView(MinerListModel *fleet, QAbstractItemModel *shown, QWidget *parent = nullptr);

    MinerColumnHeader *header() const { return m_header; }
    // The tick boxes are drawn disabled while the selection cannot be changed.
    void setSelectionEnabled(bool enabled);
    void setDensity(MinerRowLayout::Density density);
    MinerRowLayout::Density density() const;
    // The optional columns shown, in the header and in every row.
    void setExtraColumns(MinerRowLayout::ExtraColumns extras);
    MinerRowLayout::ExtraColumns extraColumns() const;
    MinerRowLayout rowLayout(const QModelIndex &index) const;

    enum class Part { None, Title, TickBox, Row };
    // The part of the row under a point of the viewport.
    Part partAt(const QPoint &point) const;

signals:
    // A click on the title, or Enter on the current row.
    void titleClicked(int row);
    // A click on the tick box, the cells or elsewhere on the row, or Space on the current row.
    void rowToggled(int row);

protected:
    void changeEvent(QEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void spinVisibleRings();
    void placeHeader();

    MinerRowDelegate *m_delegate;
    MinerColumnHeader *m_header;
    QTimer m_spinTimer;
    int m_pressedRow = -1;
    Part m_pressedPart = Part::None;
};
