#pragma once

#include "ui/miner/miner_row_layout.h"

#include <QStringList>
#include <QWidget>

#include <array>

class ColumnTitleButton;

// The titles of the seven columns, each standing over the cells of its column in the rows below.
// Each title is a button that asks for the rows to be sorted by its column.
class MinerColumnHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerColumnHeader)

public:
    explicit MinerColumnHeader(QWidget *parent = nullptr);

    void setTitles(const QStringList &titles);
    const QStringList &titles() const { return m_titles; }
    ColumnTitleButton *title(int column) const { return m_buttons[size_t(column)]; }
    // The column the rows are sorted by, or -1 for none.
    void setSortIndicator(int column, Qt::SortOrder order);
    // The rows' density and font, which decide where a compact row's cells begin.
    void setRows(MinerRowLayout::Density density, const QFont &font);

    QSize sizeHint() const override;

signals:
    void sortRequested(int column);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeTitles();

    QStringList m_titles;
    std::array<ColumnTitleButton *, MinerRowLayout::ColumnCount> m_buttons{};
    MinerRowLayout::Density m_density = MinerRowLayout::Density::Regular;
    QFont m_rowFont;
};
