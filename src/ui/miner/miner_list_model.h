#pragma once

#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/inventory/inventory_changes.h"
#include "core/miner/natural_order.h"
#include "ui/miner/miner_row_layout.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// What sorting, filtering and the summary read of one miner, kept up to date with it, so that none of
// them builds texts for thousands of rows.
struct MinerFacts {
    // The address as a number, for miners whose host is an IPv4 address.
    std::optional<quint32> address;
    QString model;
    // The firmware version, empty when the miner reports none.
    QString firmware;
    // Casefolded address, host, model, platform, build name, firmware and offered versions, one a line,
    // so that a search word never matches across two of them.
    QString searchText;
    // Columns 2 to 6 and the newest version offered in the channel, as sort keys.
    std::array<NaturalOrder::Key, 5> infoKeys;
    NaturalOrder::Key newestOffer;
    // How the miner's last update ended, read once no update of it is running.
    bool failed = false;
    bool updated = false;
    // The channel offers a version newer than the installed one (any version when none is known).
    bool updateAvailable = false;
    // What the last scan recorded in the farm inventory found about the miner.
    InventoryChange change = InventoryChange::None;
    // The hardware address as shown, empty when unknown; its lower-case form sorts it, since hex
    // digits read as numbers would put 0a before 09.
    QString mac;
    QString macKey;
    // The labels as the column shows them, and site, rack, position and tags as a sort key.
    QString labelsText;
    NaturalOrder::Key labelsKey;
    // The labels themselves, so that new labels from the inventory touch only the rows they change.
    MinerLabels labels;
};

// The fleet of a manager as list rows, in fleet order. Each miner's change updates its own row only;
// a change of the selection updates the selection state of every row.
//
// After the fleet's rows come the miners that the last scan recorded in the farm inventory found
// missing and that are not in the fleet at all (the application started afresh): read from the
// inventory, greyed, never selected. They are rows of this list only: the manager, and so every
// update, never sees them.
class MinerListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MinerListModel)

public:
    enum Role {
        // "http://" + name: the miner's own web page.
        PageUrlRole = Qt::UserRole + 1,
        // The seven texts of the cells, in column order.
        CellTextsRole,
        // The whole percentage with its sign, shown inside the ring.
        PercentTextRole,
        ProgressRole,
        HasProgressRole,
        HasSuccessRole,
        HasErrorRole,
        // The miner did not answer the last scan recorded in the farm inventory.
        MissingRole,
        // The hardware address, empty when unknown.
        MacRole,
        // Site, rack, position and tags, as the labels column shows them.
        LabelsRole,
        // A missing miner known only from the farm inventory, not in the fleet.
        InventoryOnlyRole,
    };

    static inline const QString CurrentPrefix = QStringLiteral("Current:");
    static inline const QString UnknownVersion = QStringLiteral("unknown");
    static inline const QString VersionsPrefix = QStringLiteral("v-");
    static inline const QString VersionSeparator = QStringLiteral(", ");

    explicit MinerListModel(MinerManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    MinerManager &manager() const { return m_manager; }
    // The rows of the fleet's miners; the rows after them are inventory-only.
    int fleetRowCount() const { return m_rowCount; }
    bool isInventoryOnly(int row) const { return row >= m_rowCount; }
    // A row of the fleet (below fleetRowCount()).
    const MinerManager::MinerPtr &miner(int row) const { return m_manager.at(row); }
    // The inventory's entry of an inventory-only row.
    const InventoryEntry &inventoryEntry(int row) const { return m_absent[static_cast<size_t>(row - m_rowCount)]; }
    // What the farm inventory knows the row's miner by.
    QString inventoryIdentity(int row) const;
    const MinerFacts &facts(int row) const { return m_facts[static_cast<size_t>(row)]; }
    bool isSelected(int row) const { return row < m_rowCount && m_manager.isSelected(*m_manager.at(row)); }
    // Miners of the whole fleet whose last update failed.
    int failedCount() const { return m_failedCount; }

    // What a screen reader says of a row: the address and the cells' texts as its text, and each
    // cell under its column's title, the progress and whether the miner is selected as its
    // description. The titles and the two words are in the window's language.
    // The MAC and the labels are told when their columns are shown and they are known.
    void setAccessibleTexts(const QStringList &columnTitles, const QString &selected, const QString &notSelected);
    static QString accessibleText(const QString &name, const QStringList &cells);
    void setExtraColumns(MinerRowLayout::ExtraColumns extras);
    // How the labels column writes site, rack and position: each a text with %1 for the value, in the
    // window's language.
    void setLabelFormats(const QString &site, const QString &rack, const QString &position);
    QString labelsText(const MinerLabels &labels) const;

    // What the last scan changed in the farm inventory, by identity; the rows' facts follow.
    void setInventoryChanges(const InventoryChanges &changes);
    InventoryChange changeOf(const Miner &miner) const { return m_changes.value(miner.inventoryIdentity()); }

    // The update channel whose offered versions the last column lists.
    void setChannel(const QString &channel);
    const QString &channel() const { return m_channel; }
    // Miners whose ring spins (no determinate progress).
    bool hasSpinningMiners() const { return !m_spinning.isEmpty(); }

    static QStringList cellTexts(const Miner &miner, const QString &channel);
    static QString percentText(double progress);

signals:
    // The first miner started spinning, or the last one stopped.
    void spinningChanged(bool anySpinning);

private:
    void insertMiner(qsizetype index);
    void watch(const Miner *miner);
    void minerChanged(const Miner *miner);
    void trackSpinning(const Miner *miner);
    void managerChanged();
    void outcomesChanged();
    MinerFacts factsOf(const Miner &miner) const;
    // After a change that touches every row's facts (inventory changes, labels).
    void refreshAllFacts();
    // Where the labels stand among the lines of a row's search text.
    static constexpr qsizetype SearchLabelsLine = 2;
    // After the inventory's labels changed: the rows whose labels differ, and only those.
    void refreshLabelledFacts();
    MinerLabels currentLabels(int row) const;
    MinerLabels labelsOf(const InventoryEntry &entry) const;
    QString accessibleDescription(const QStringList &cells, const QString &percent, bool selected) const;
    // The cells that the screen readers get: the seven, then the shown optional ones.
    QStringList spokenCells(int row, QStringList cells) const;
    void setFacts(int row, MinerFacts facts);
    void addLabelFacts(MinerFacts &facts, const MinerLabels &labels, const QString &mac) const;
    // The inventory-only rows, made again from the last changes when they, or a miner of the fleet
    // that might be one of them, change.
    void syncInventoryOnly();
    std::vector<InventoryEntry> inventoryOnlyEntries() const;
    MinerFacts factsOf(const InventoryEntry &entry) const;
    QVariant inventoryOnlyData(int row, int role) const;
    static QStringList cellTexts(const InventoryEntry &entry);
    // Whether a miner of the fleet may be, or may have been taken for, an inventory-only one.
    bool touchesInventoryOnly(const Miner &miner) const;

    MinerManager &m_manager;
    FleetOperations &m_operations;
    int m_rowCount = 0;
    QString m_channel;
    QSet<const Miner *> m_spinning;
    std::vector<MinerFacts> m_facts;
    int m_failedCount = 0;
    QHash<QString, InventoryChange> m_changes;
    std::vector<InventoryEntry> m_absent;
    // Identities and addresses of every missing entry of the last changes, shown or not.
    QSet<QString> m_missingKeys;
    MinerRowLayout::ExtraColumns m_extras;
    QStringList m_labelFormats{QStringLiteral("%1"), QStringLiteral("%1"), QStringLiteral("%1")};
    QStringList m_columnTitles;
    QString m_selectedWord;
    QString m_notSelectedWord;
    // The selection as last told to the views, so that a change of the manager that leaves it alone
    // (a miner found) does not touch every row.
    std::vector<const Miner *> m_shownSelection;
    bool m_updating;
};
