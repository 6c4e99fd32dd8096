/*
 * Keeps the filtered and sorted rows of the fleet as two vectors that mirror each other: m_rows
 * gives the source row at each shown position, m_positions the position of each source row, or -1.
 * accepts() decides whether a row is shown and before() where it stands. A new filter or order
 * goes through rebuild(), while single rows come, go and move through show(), hide() and
 * reposition(). Each edit of m_rows has to be followed by renumbering before the change is
 * announced as finished, and the binary search in insertionPoint() relies on m_rows being in
 * before() order.
 */
#include "ui/miner/miner_filter_proxy.h"

#include "ui/miner/miner_list_model.h"

#include <QRegularExpression>

#include <algorithm>

MinerFilterProxy::MinerFilterProxy(MinerListModel *fleet, QObject *parent)
    : QAbstractProxyModel(parent), m_fleet(fleet) {
    QAbstractProxyModel::setSourceModel(fleet);
    connect(fleet, &QAbstractItemModel::rowsInserted, this, &MinerFilterProxy::sourceRowsInserted);
    connect(fleet, &QAbstractItemModel::dataChanged, this, &MinerFilterProxy::sourceDataChanged);
    // The fleet only grows; only the inventory-only rows after it are taken out.
    connect(fleet, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MinerFilterProxy::sourceRowsAboutToBeRemoved);
    connect(fleet, &QAbstractItemModel::rowsRemoved, this, &MinerFilterProxy::sourceRowsRemoved);
    // A reset never happens but would be followed all the same.
    connect(fleet, &QAbstractItemModel::modelReset, this, &MinerFilterProxy::rebuild);
    const int count = fleet->rowCount();
    // With no words, Status::All and fleet order, every source row passes and stands at its own
    // number, so no filtering or sorting is needed here.
    m_positions.assign(static_cast<size_t>(count), -1);
    for (int row = 0; row < count; ++row) {
        m_positions[size_t(row)] = row;
        m_rows.push_back(row);
    }
}

QModelIndex MinerFilterProxy::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || column != 0 || row < 0 || row >= rowCount())
        return {};
    return createIndex(row, 0);
}

QModelIndex MinerFilterProxy::parent(const QModelIndex &) const {
    return {};
}

int MinerFilterProxy::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int MinerFilterProxy::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : 1;
}

bool MinerFilterProxy::hasChildren(const QModelIndex &parent) const {
    return !parent.isValid() && !m_rows.empty();
}

QModelIndex MinerFilterProxy::mapToSource(const QModelIndex &proxyIndex) const {
    // sourceRow() does not check its argument, so a row past the end has to be stopped here.
    if (!proxyIndex.isValid() || proxyIndex.row() >= rowCount())
        return {};
    return m_fleet->index(sourceRow(proxyIndex.row()));
}

QModelIndex MinerFilterProxy::mapFromSource(const QModelIndex &sourceIndex) const {
    // A source row that m_positions does not cover maps to nothing instead of being read past the
    // end.
    if (!sourceIndex.isValid() || size_t(sourceIndex.row()) >= m_positions.size())
        return {};
    const int position = m_positions[size_t(sourceIndex.row())];
    return position < 0 ? QModelIndex() : createIndex(position, 0);
}

void MinerFilterProxy::setFilterText(const QString &text) {
    if (text == m_text)
        return;
    m_text = text;
    // Text of blanks alone gives no words and so filters nothing. The words are case folded
    // because accepts() compares them case sensitively with searchText.
    m_words = text.toCaseFolded().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    rebuild();
}

void MinerFilterProxy::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = status;
    rebuild();
}

void MinerFilterProxy::sortByColumn(int column, Qt::SortOrder order) {
    // lacksValue() and compareColumn() depend on this range: once columns 0, 6, 7 and 8 are dealt
    // with, 1 to 5 remain and become indexes 0 to 4 of infoKeys.
    if (column < FleetOrder || column > LabelsColumn)
        column = FleetOrder;
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    rebuild();
}

bool MinerFilterProxy::accepts(int sourceRow) const {
    const MinerFacts &facts = m_fleet->facts(sourceRow);
    switch (m_status) {
    case Status::All:
        break;
    case Status::Selected:
        if (!m_fleet->isSelected(sourceRow))
            return false;
        break;
    case Status::Failed:
        if (!facts.failed)
            return false;
        break;
    case Status::Updated:
        if (!facts.updated)
            return false;
        break;
    case Status::UpdateAvailable:
        if (!facts.updateAvailable)
            return false;
        break;
    case Status::New:
        if (facts.change != InventoryChange::New)
            return false;
        break;
    case Status::Missing:
        if (facts.change != InventoryChange::Missing)
            return false;
        break;
    case Status::Moved:
        if (facts.change != InventoryChange::Moved)
            return false;
        break;
    case Status::Changed:
        if (facts.change != InventoryChange::Changed)
            return false;
        break;
    }
    // A row has to pass the status above and contain each word, in whatever order the words come.
    // With no words all_of() is true and the status alone decides.
    return std::all_of(m_words.cbegin(), m_words.cend(),
                       [&facts](const QString &word) { return facts.searchText.contains(word); });
}

// Must not be called in fleet order: FleetOrder is -1 and would give an index of -2 below.
// before() returns early in that case.
bool MinerFilterProxy::lacksValue(int sourceRow) const {
    const MinerFacts &facts = m_fleet->facts(sourceRow);
    if (m_sortColumn == AddressColumn)
        return !facts.address;
    if (m_sortColumn == OffersColumn)
        return facts.newestOffer.isEmpty();
    if (m_sortColumn == MacColumn)
        return facts.macKey.isEmpty();
    if (m_sortColumn == LabelsColumn)
        return facts.labelsKey.isEmpty();
    return facts.infoKeys[size_t(m_sortColumn - 1)].isEmpty();
}

int MinerFilterProxy::compareColumn(int a, int b) const {
    const MinerFacts &x = m_fleet->facts(a);
    const MinerFacts &y = m_fleet->facts(b);
    if (m_sortColumn == AddressColumn) {
        // Rows without an address are put apart by before(); here both have one.
        const quint32 p = x.address.value_or(0);
        const quint32 q = y.address.value_or(0);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (m_sortColumn == OffersColumn)
        return NaturalOrder::compare(x.newestOffer, y.newestOffer, NaturalOrder::Mode::Version);
    if (m_sortColumn == MacColumn)
        return x.macKey.compare(y.macKey);
    if (m_sortColumn == LabelsColumn)
        return NaturalOrder::compare(x.labelsKey, y.labelsKey, NaturalOrder::Mode::Text);
    const size_t info = size_t(m_sortColumn - 1);
    return NaturalOrder::compare(x.infoKeys[info], y.infoKeys[info], NaturalOrder::Mode::Text);
}

// Distinct rows never tie, since the source row number settles what the column leaves open, so
// each row has exactly one place. With the values none, "b" and "a" in rows 0, 1 and 2, ascending
// order gives 2, 1, 0 and descending order 1, 2, 0.
bool MinerFilterProxy::before(int a, int b) const {
    if (m_sortColumn == FleetOrder || a == b)
        return a < b;
    const bool aLacks = lacksValue(a);
    const bool bLacks = lacksValue(b);
    // The sort order is not consulted here, which keeps rows without a value last in both
    // directions.
    if (aLacks != bLacks)
        return bLacks;
    if (!aLacks) {
        const int order = compareColumn(a, b);
        if (order != 0)
            return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
    }
    return a < b;
}

// m_rows must be sorted and must not contain the row itself, whose changed value could mislead the
// binary search.
int MinerFilterProxy::insertionPoint(int sourceRow) const {
    const auto it = std::upper_bound(m_rows.cbegin(), m_rows.cend(), sourceRow,
                                     [this](int row, int shown) { return before(row, shown); });
    return static_cast<int>(it - m_rows.cbegin());
}

// Positions before the given one are untouched by an insertion or removal there, so their entries
// still hold.
void MinerFilterProxy::renumberFrom(int position) {
    for (size_t i = size_t(position); i < m_rows.size(); ++i)
        m_positions[size_t(m_rows[i])] = static_cast<int>(i);
}

void MinerFilterProxy::show(int sourceRow) {
    const int position = insertionPoint(sourceRow);
    beginInsertRows({}, position, position);
    m_rows.insert(m_rows.begin() + position, sourceRow);
    renumberFrom(position);
    endInsertRows();
}

void MinerFilterProxy::hide(int position) {
    beginRemoveRows({}, position, position);
    // This has to come before the erase, which loses the source row's number; renumberFrom()
    // visits shown rows and would leave the old position standing.
    m_positions[size_t(m_rows[size_t(position)])] = -1;
    m_rows.erase(m_rows.begin() + position);
    renumberFrom(position);
    endRemoveRows();
}

void MinerFilterProxy::reposition(int position) {
    const int row = m_rows[size_t(position)];
    // The other rows are still in order among themselves, so comparing the changed row with its
    // two neighbours is enough.
    const bool inOrder = (position == 0 || before(m_rows[size_t(position) - 1], row)) &&
                         (size_t(position) + 1 == m_rows.size() || before(row, m_rows[size_t(position) + 1]));
    if (inOrder)
        return;
    // The row is taken out for the search and put back at once, because beginMoveRows() must be
    // called while the rows still stand in their old order.
    m_rows.erase(m_rows.begin() + position);
    const int target = insertionPoint(row);
    m_rows.insert(m_rows.begin() + position, row);
    // Qt counts the destination among the rows before the move.
    const int destination = target < position ? target : target + 1;
    // In {4, 7, 2, 9}, moving row 7 from position 1 to stand before 9 gives target 2 and
    // destination 3. The target cannot equal the position here, as the row would then have been in
    // order; Qt refuses such a move.
    beginMoveRows({}, position, position, {}, destination);
    m_rows.erase(m_rows.begin() + position);
    m_rows.insert(m_rows.begin() + target, row);
    renumberFrom(std::min(position, target));
    endMoveRows();
}

// Announced as a layout change and not as a reset, so that persistent indexes, such as those a
// view keeps for its selection, can be carried over. They are turned into source rows while the
// old m_rows still exists and into new positions once it is filled again; those of rows now hidden
// become invalid.
void MinerFilterProxy::rebuild() {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> sources;
    sources.reserve(size_t(before.size()));
    for (const QModelIndex &index : before)
        sources.push_back(index.row() < rowCount() ? sourceRow(index.row()) : -1);

    const int count = m_fleet->rowCount();
    m_rows.clear();
    m_positions.assign(size_t(count), -1);
    for (int row = 0; row < count; ++row) {
        if (accepts(row))
            m_rows.push_back(row);
    }
    // The local list named before hides the member function, hence the explicit this.
    std::sort(m_rows.begin(), m_rows.end(), [this](int a, int b) { return this->before(a, b); });
    renumberFrom(0);

    QModelIndexList after;
    after.reserve(before.size());
    for (const int source : sources) {
        const int position = source < 0 ? -1 : m_positions[size_t(source)];
        after << (position < 0 ? QModelIndex() : createIndex(position, 0));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit shownRowsChanged();
}

void MinerFilterProxy::sourceRowsInserted(const QModelIndex &parent, int first, int last) {
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    // Existing entries must take their new source numbers before accepts() and show() compare
    // rows. Inserting rows 2 and 3 turns {0, 1, 2} into {0, 1, 4}; the shift keeps the relative
    // order, so m_rows stays sorted.
    for (int &row : m_rows) {
        if (row >= first)
            row += count;
    }
    m_positions.insert(m_positions.begin() + first, size_t(count), -1);
    bool shown = false;
    for (int row = first; row <= last; ++row) {
        if (accepts(row)) {
            show(row);
            shown = true;
        }
    }
    if (shown)
        emit shownRowsChanged();
}

void MinerFilterProxy::sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last) {
    if (parent.isValid())
        return;
    // Remembered for sourceRowsRemoved(), which sends shownRowsChanged() only when the row numbers
    // match the fleet again.
    m_removedShown = false;
    for (int row = last; row >= first; --row) {
        const int position = m_positions[size_t(row)];
        if (position >= 0) {
            hide(position);
            m_removedShown = true;
        }
    }
}

void MinerFilterProxy::sourceRowsRemoved(const QModelIndex &parent, int first, int last) {
    if (parent.isValid())
        return;
    const int count = last - first + 1;
    // The removed rows were hidden beforehand, so no entry of m_rows points into the gap. After
    // rows 2 and 3 go, source row 5 becomes 3.
    m_positions.erase(m_positions.begin() + first, m_positions.begin() + last + 1);
    for (int &row : m_rows) {
        if (row > last)
            row -= count;
    }
    if (m_removedShown)
        emit shownRowsChanged();
}

void MinerFilterProxy::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                         const QList<int> &roles) {
    if (!topLeft.isValid() || !bottomRight.isValid())
        return;
    // A new selection changes what the rows show, and which rows pass only under the selected filter.
    if (roles == QList<int>{Qt::CheckStateRole} && m_status != Status::Selected) {
        // The selection cannot change which rows pass here, so a repaint is enough and no row is
        // checked again.
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, 0), roles);
        return;
    }
    if (topLeft.row() != bottomRight.row()) {
        rebuild();
        // A layout change tells of new places but not of new contents, so the data change is sent
        // as well.
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, 0), roles);
        return;
    }
    const int row = topLeft.row();
    const int position = m_positions[size_t(row)];
    const bool passes = accepts(row);
    if (position < 0) {
        if (passes) {
            show(row);
            emit shownRowsChanged();
        }
        return;
    }
    if (!passes) {
        hide(position);
        emit shownRowsChanged();
        return;
    }
    // In fleet order a row's place depends on its number alone, so a change of its data cannot
    // move it.
    if (m_sortColumn != FleetOrder) {
        reposition(position);
        if (m_positions[size_t(row)] != position)
            emit shownRowsChanged();
    }
    // The position is looked up again because reposition() may have moved the row.
    const QModelIndex changed = index(m_positions[size_t(row)], 0);
    emit dataChanged(changed, changed, roles);
}
