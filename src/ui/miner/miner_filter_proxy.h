#pragma once

#include <QAbstractProxyModel>
#include <QStringList>

#include <vector>

class MinerListModel;

// The rows of the fleet that the screen shows: those that pass the search words and the status
// filter, in fleet order or sorted by a column. It follows the fleet row by row, as miners are found
// and change, so that a fleet of thousands stays smooth: a changed miner is checked alone and moves,
// comes or goes alone; only a new filter, a new order or a new channel looks at every row again.
class MinerFilterProxy final : public QAbstractProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerFilterProxy)

public:
    // New to Missing: what the last scan changed in the farm inventory.
    enum class Status { All, Selected, Failed, Updated, UpdateAvailable, New, Missing, Moved, Changed };
    // Sort column of the fleet's own order (addresses ascending).
    static constexpr int FleetOrder = -1;
    static constexpr int AddressColumn = 0;
    static constexpr int OffersColumn = 6;
    static constexpr int MacColumn = 7;
    static constexpr int LabelsColumn = 8;

    explicit MinerFilterProxy(MinerListModel *fleet, QObject *parent = nullptr);

    MinerListModel *fleet() const { return m_fleet; }

    // Words separated by blanks; a row is shown when each word is part of its address, host name,
    // model, platform, build name, firmware version or offered versions, ignoring case.
    void setFilterText(const QString &text);
    const QString &filterText() const { return m_text; }
    void setStatus(Status status);
    Status status() const { return m_status; }
    bool isFiltering() const { return !m_words.isEmpty() || m_status != Status::All; }

    // Column 0 sorts by address, columns 1 to 5 by their texts, column 6 by the newest version offered
    // in the channel, column 7 by MAC address and column 8 by site, rack, position and tags; rows that
    // tie stay in fleet order, and rows without a value come last.
    void sortByColumn(int column, Qt::SortOrder order);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int sourceRow(int row) const { return m_rows[static_cast<size_t>(row)]; }
    const std::vector<int> &shownSourceRows() const { return m_rows; }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

signals:
    // Rows were shown, hidden or moved.
    void shownRowsChanged();

private:
    bool accepts(int sourceRow) const;
    // Whether source row a stands before source row b.
    bool before(int a, int b) const;
    int compareColumn(int a, int b) const;
    bool lacksValue(int sourceRow) const;
    int insertionPoint(int sourceRow) const;
    void show(int sourceRow);
    void hide(int position);
    void reposition(int position);
    void renumberFrom(int position);
    void rebuild();
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);

    MinerListModel *m_fleet;
    QString m_text;
    QStringList m_words;
    Status m_status = Status::All;
    int m_sortColumn = FleetOrder;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // Shown position to source row, and source row to shown position (-1 when hidden).
    std::vector<int> m_rows;
    std::vector<int> m_positions;
    // Rows that were shown are being taken out of the fleet's list.
    bool m_removedShown = false;
};
