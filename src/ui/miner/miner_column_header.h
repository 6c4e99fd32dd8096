#pragma once

#include "ui/miner/miner_row_layout.h"

#include <QStringList>
#include <QWidget>

#include <array>

class ColumnTitleButton;
class QAction;
class QMenu;

// The titles of the shown columns, each standing over the cells of its column in the rows below.
// Each title is a button that asks for the rows to be sorted by its column. The header's context menu
// (also the menu key or Shift+F10 on a title) shows or hides the two optional columns.
class MinerColumnHeader final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerColumnHeader)

public:
    explicit MinerColumnHeader(QWidget *parent = nullptr);

    void setTitles(const QStringList &titles);
    const QStringList &titles() const { return m_titles; }
    ColumnTitleButton *title(int column) const { return m_buttons[size_t(column)]; }
    // The optional columns shown; the menu's entries follow.
    void setExtraColumns(MinerRowLayout::ExtraColumns extras);
    MinerRowLayout::ExtraColumns extraColumns() const { return m_extras; }
    // The menu that shows or hides the optional columns, and a title for it (read by screen readers).
    QMenu *columnsMenu() const { return m_menu; }
    void setMenuTitle(const QString &title);
    // The column the rows are sorted by, or -1 for none.
    void setSortIndicator(int column, Qt::SortOrder order);
    // The rows' density and font, which decide where a compact row's cells begin.
    void setRows(MinerRowLayout::Density density, const QFont &font);

    QSize sizeHint() const override;

signals:
    void sortRequested(int column);
    // The operator ticked or unticked an optional column in the menu.
    void extraColumnsRequested(MinerRowLayout::ExtraColumns extras);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeTitles();
    void showMenu(const QPoint &globalPosition);

    QStringList m_titles;
    std::array<ColumnTitleButton *, MinerRowLayout::AllColumnCount> m_buttons{};
    MinerRowLayout::ExtraColumns m_extras;
    QMenu *m_menu;
    QAction *m_macAction;
    QAction *m_labelsAction;
    MinerRowLayout::Density m_density = MinerRowLayout::Density::Regular;
    QFont m_rowFont;
};
