#pragma once

#include <QFontMetrics>
#include <QRect>

#include <array>

// Which of the fleet screen's two optional columns are shown; the labels are, the MAC is not, until the
// operator says otherwise. Columns are numbered as in MinerRowLayout.
struct MinerExtraColumns {
    static constexpr int FixedCount = 7;
    static constexpr int Mac = 7;
    static constexpr int Labels = 8;

    bool mac = false;
    bool labels = true;

    bool operator==(const MinerExtraColumns &) const = default;
    bool shows(int column) const {
        return (column >= 0 && column < FixedCount) || (column == Mac && mac) || (column == Labels && labels);
    }
    int count() const { return FixedCount + (mac ? 1 : 0) + (labels ? 1 : 0); }
};

// Where the parts of one miner row stand, shared by the painting delegate, the mouse handling and the
// column header, so that a click lands on what was drawn and the header stands over the cells. Rects
// are in the row's coordinates, already mirrored for right-to-left layouts.
//
// A regular row has the address as a title line above the cells. A compact row is one line high, for
// big farms: a small ring, the address in a column of its own before the cells, then the tick box.
//
// After the seven columns of every row come two the operator may show or hide: the MAC address and
// the labels. Shown columns share the width equally; a hidden one has an empty rect.
class MinerRowLayout final {
public:
    enum class Density { Regular, Compact };

    // The columns every row has.
    static constexpr int ColumnCount = MinerExtraColumns::FixedCount;
    static constexpr int MacColumn = MinerExtraColumns::Mac;
    static constexpr int LabelsColumn = MinerExtraColumns::Labels;
    static constexpr int AllColumnCount = 9;
    static constexpr int RingDiameter = 40;

    using ExtraColumns = MinerExtraColumns;
    using Columns = std::array<QRect, AllColumnCount>;

    MinerRowLayout(const QRect &row, const QFontMetrics &metrics, Qt::LayoutDirection direction, int titleTextWidth = 0,
                   Density density = Density::Regular, ExtraColumns extras = {});

    // The height of every row for a font.
    static int rowHeight(const QFontMetrics &metrics, Density density = Density::Regular);
    // The shown columns across a strip of the given rect (a header or the cells of a row), inset on
    // both sides as the cells of a row are. A compact row's inset depends on the font of its rows.
    static Columns columns(const QRect &strip, Qt::LayoutDirection direction, Density density = Density::Regular,
                           const QFontMetrics &metrics = QFontMetrics(QFont()), ExtraColumns extras = {});

    QRect ring;
    // The clickable title text, as wide as the text (at most the space there is).
    QRect title;
    // The whole table of cells and each of its cells.
    QRect cells;
    Columns cell;
    QRect tickBox;

private:
    static QRect mirrored(Qt::LayoutDirection direction, const QRect &bounds, const QRect &rect);
    static int leadingInset(Density density, const QFontMetrics &metrics);
};
