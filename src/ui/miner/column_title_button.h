#pragma once

#include <QAbstractButton>

#include <optional>

// The title of one column of the fleet, in bold over its cells. A click (or Space or Enter when it has
// the keyboard focus) asks for the rows to be sorted by the column; an arrow shows the order.
class ColumnTitleButton final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColumnTitleButton)

public:
    explicit ColumnTitleButton(QWidget *parent = nullptr);

    // None when the rows are not sorted by this column.
    void setSortOrder(std::optional<Qt::SortOrder> order);
    std::optional<Qt::SortOrder> sortOrder() const { return m_order; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QFont titleFont() const;

    std::optional<Qt::SortOrder> m_order;
};
