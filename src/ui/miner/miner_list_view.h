#pragma once

#include <QListView>
#include <QTimer>

class MinerColumnHeader;
class MinerListModel;
class MinerRowDelegate;

// The scrolling list of miner rows under the column header. It tells which part of a row was clicked
// and keeps spinning rings turning; what a click does is up to the screen.
class MinerListView final : public QListView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerListView)

public:
    static constexpr int SpinFrameMs = 33;

    explicit MinerListView(MinerListModel *model, QWidget *parent = nullptr);

    MinerColumnHeader *header() const { return m_header; }
    // The tick boxes are drawn disabled while the selection cannot be changed.
    void setSelectionEnabled(bool enabled);

    enum class Part { None, Title, TickBox, Row };
    // The part of the row under a point of the viewport.
    Part partAt(const QPoint &point) const;

signals:
    void titleClicked(int row);
    // A click on the tick box, the cells or elsewhere on the row, or Space on the current row.
    void rowToggled(int row);

protected:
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

    MinerListModel *m_model;
    MinerRowDelegate *m_delegate;
    MinerColumnHeader *m_header;
    QTimer m_spinTimer;
    int m_pressedRow = -1;
    Part m_pressedPart = Part::None;
};
