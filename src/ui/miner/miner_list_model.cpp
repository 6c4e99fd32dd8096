/*
 * Presents the fleet's miners as rows of a flat list, followed by rows for miners that only the
 * inventory still knows as missing. Rows below m_rowCount map to the manager's miners by position,
 * later rows map to m_absent, and m_facts runs parallel to both, so a row inserted or removed must
 * change it at the same place. Signals from the manager, the miners and the fleet's operations
 * lead to facts being derived again through factsOf, stored, and then announced with dataChanged.
 * Selection and live status are not copied into the facts but read from the manager and the miner
 * when data is asked for.
 */
#include "ui/miner/miner_list_model.h"

#include <QHostAddress>

#include <array>
#include <cmath>

namespace {
// The labels as one line of a row's search text, whatever a label holds.
QString searchLine(const MinerLabels &labels) {
    // The search text is split at line breaks to find the labels again, so a break inside a label
    // would shift the lines after it. Labels reading "a", break, "b" become "a b".
    return labels.text().replace(QLatin1Char('\n'), QLatin1Char(' '));
}
} // namespace

namespace {
// Columns 2 to 6 show the information texts at these positions (model, platform, installation type,
// build name, host name as the miner reports them).
constexpr std::array<qsizetype, 5> InfoPositions = {4, 0, 1, 2, 3};
} // namespace

// m_rowCount is the model's own count, not a call to manager.size(), so that it can change exactly
// between beginInsertRows and endInsertRows. m_updating starts from the present state, so a bulk
// update already running when the model is built is still noticed when it ends.
MinerListModel::MinerListModel(MinerManager &manager, QObject *parent)
    : QAbstractListModel(parent), m_manager(manager), m_operations(FleetOperations::of(manager)),
      m_rowCount(static_cast<int>(manager.size())), m_updating(m_operations.isUpdating()) {
    // Facts are pushed in the manager's order, which makes the index in m_facts the row number.
    m_facts.reserve(static_cast<size_t>(manager.size()));
    for (const MinerManager::MinerPtr &miner : manager) {
        m_facts.push_back(factsOf(*miner));
        m_failedCount += m_facts.back().failed ? 1 : 0;
        watch(miner.get());
        trackSpinning(miner.get());
    }
    // A copy of the selection as last announced; managerChanged compares against it to tell a
    // selection change from other changes.
    for (const MinerManager::MinerPtr &miner : manager.selection())
        m_shownSelection.push_back(miner.get());
    connect(&manager, &MinerManager::minerInserted, this, &MinerListModel::insertMiner);
    connect(&manager, &MinerManager::changed, this, &MinerListModel::managerChanged);
    // An update records how it ended after its last change signal: read the outcomes again when the
    // bulk update ends.
    connect(&m_operations, &FleetOperations::activityChanged, this, &MinerListModel::outcomesChanged);
    connect(&m_operations, &FleetOperations::inventoryChangesNoted, this, [this] {
        if (const auto &changes = m_operations.inventoryChanges())
            setInventoryChanges(*changes);
    });
    // Changes noted before this model existed raise no new signal, so they are taken over here
    // once.
    if (const auto &changes = m_operations.inventoryChanges())
        setInventoryChanges(*changes);
    connect(&m_operations, &FleetOperations::labelsNoted, this, &MinerListModel::refreshLabelledFacts);
}

// Derives the facts again for both kinds of row. The inventory-only rows start at m_rowCount, so
// entry i of m_absent belongs to row m_rowCount + i.
void MinerListModel::refreshAllFacts() {
    for (int row = 0; row < m_rowCount; ++row)
        setFacts(row, factsOf(*m_manager.at(row)));
    for (size_t i = 0; i < m_absent.size(); ++i)
        setFacts(m_rowCount + int(i), factsOf(m_absent[i]));
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {CellTextsRole, MacRole, LabelsRole});
}

// A lighter way than refreshAllFacts when only labels changed: the facts are edited in place and
// rows with equal labels are skipped. One signal covers the span from the first to the last
// changed row, so changes in rows 3 and 7 announce 3 to 7, including the unchanged rows between.
void MinerListModel::refreshLabelledFacts() {
    int first = -1;
    int last = -1;
    for (int row = 0; row < rowCount(); ++row) {
        MinerLabels labels = currentLabels(row);
        MinerFacts &facts = m_facts[size_t(row)];
        if (labels == facts.labels)
            continue;
        // Only what the labels make: the search text's line of labels, the column and its sort key.
        QStringList lines = facts.searchText.split(QLatin1Char('\n'));
        // Offered versions may add further lines, but they stand at the end of the search text and
        // do not move the labels. The new line is case-folded because the rest of the text already
        // is.
        if (lines.size() > SearchLabelsLine)
            lines[SearchLabelsLine] = searchLine(labels).toCaseFolded();
        facts.searchText = lines.join(QLatin1Char('\n'));
        addLabelFacts(facts, labels, facts.mac);
        if (first < 0)
            first = row;
        last = row;
    }
    if (first >= 0)
        emit dataChanged(index(first), index(last), {CellTextsRole, MacRole, LabelsRole});
}

MinerLabels MinerListModel::currentLabels(int row) const {
    return row < m_rowCount ? m_operations.labelsOf(*m_manager.at(row)) : labelsOf(inventoryEntry(row));
}

// Looks for labels under the entry's identity first and under its address second. Only when
// neither is known do the labels stored in the entry itself count.
MinerLabels MinerListModel::labelsOf(const InventoryEntry &entry) const {
    // The labels the inventory keeps now (the operator may have changed them since the scan).
    const QHash<QString, MinerLabels> &known = m_operations.labels();
    auto labels = known.constFind(entry.identity);
    if (labels == known.cend())
        labels = known.constFind(entry.address);
    return labels == known.cend() ? entry.labels : *labels;
}

// A flat list: a valid parent has no children. The fleet rows and the inventory-only rows are
// counted together.
int MinerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_rowCount + static_cast<int>(m_absent.size());
}

QString MinerListModel::inventoryIdentity(int row) const {
    return row < m_rowCount ? m_manager.at(row)->inventoryIdentity() : inventoryEntry(row).identity;
}

// Rows are neither selectable nor checkable through Qt's own flags; the selection belongs to the
// manager and is only reported, through Qt::CheckStateRole.
Qt::ItemFlags MinerListModel::flags(const QModelIndex &index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant MinerListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Must come before the manager is asked, since an inventory-only row lies past the manager's
    // last miner.
    if (isInventoryOnly(index.row()))
        return inventoryOnlyData(index.row(), role);
    const Miner &miner = *m_manager.at(index.row());
    const MinerStatus &status = miner.status();
    switch (role) {
    case Qt::DisplayRole:
        return miner.name();
    case PageUrlRole:
        return QStringLiteral("http://") + miner.name();
    case CellTextsRole:
        return cellTexts(miner, m_channel);
    case Qt::AccessibleTextRole:
        return accessibleText(miner.name(), spokenCells(index.row(), cellTexts(miner, m_channel)));
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(spokenCells(index.row(), cellTexts(miner, m_channel)),
                                     percentText(status.progress()), m_manager.isSelected(miner));
    case PercentTextRole:
        return percentText(status.progress());
    case ProgressRole:
        return status.progress();
    case HasProgressRole:
        return status.hasProgress();
    case HasSuccessRole:
        return status.hasSuccess();
    case HasErrorRole:
        return status.hasError();
    case MissingRole:
        // Read from the stored facts, so a change in the inventory shows only after
        // setInventoryChanges or another refresh has derived them again.
        return m_facts[size_t(index.row())].change == InventoryChange::Missing;
    case MacRole:
        return m_facts[size_t(index.row())].mac;
    case LabelsRole:
        return m_facts[size_t(index.row())].labelsText;
    case InventoryOnlyRole:
        return false;
    case Qt::CheckStateRole:
        return static_cast<int>(m_manager.isSelected(miner) ? Qt::Checked : Qt::Unchecked);
    default:
        return {};
    }
}

// Answers for a row without a Miner object, so status and selection are fixed values: no success,
// no error, never selected.
QVariant MinerListModel::inventoryOnlyData(int row, int role) const {
    const InventoryEntry &entry = inventoryEntry(row);
    const MinerFacts &facts = m_facts[size_t(row)];
    // An entry without an address is shown under its identity, so that the row still has a name.
    const QString name = entry.address.isEmpty() ? entry.identity : entry.address;
    switch (role) {
    case Qt::DisplayRole:
        return name;
    case PageUrlRole:
        return QStringLiteral("http://") + name;
    case CellTextsRole:
        return cellTexts(entry);
    case Qt::AccessibleTextRole:
        return accessibleText(name, spokenCells(row, cellTexts(entry)));
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(spokenCells(row, cellTexts(entry)), percentText(0.0), false);
    case PercentTextRole:
        return percentText(0.0);
    case ProgressRole:
        return 0.0;
    // In this model a miner without progress counts as spinning, see trackSpinning; a missing
    // miner has nothing under way and reports a progress of 0 instead.
    case HasProgressRole:
        return true;
    case HasSuccessRole:
    case HasErrorRole:
        return false;
    case MissingRole:
    case InventoryOnlyRole:
        return true;
    case MacRole:
        return facts.mac;
    case LabelsRole:
        return facts.labelsText;
    case Qt::CheckStateRole:
        return static_cast<int>(Qt::Unchecked);
    default:
        return {};
    }
}

// Gives the same seven cells in the same order as the overload for a miner. The two empty strings
// hold the places of the unknown columns, because titles are matched to cells by position.
QStringList MinerListModel::cellTexts(const InventoryEntry &entry) {
    // Only what the inventory keeps: no installation type, build name or offers.
    return {CurrentPrefix + (entry.fwVersion.isEmpty() ? UnknownVersion : entry.fwVersion),
            entry.hostName,
            entry.model,
            entry.platform,
            QString(),
            QString(),
            VersionsPrefix};
}

QStringList MinerListModel::spokenCells(int row, QStringList cells) const {
    // At the optional columns' own places, so that each is read under its title; a hidden one is
    // empty and left out like an empty cell.
    const MinerFacts &facts = m_facts[size_t(row)];
    // The MAC lands at index 7 and the labels at index 8, after the seven regular cells. Leaving a
    // hidden MAC out instead of adding an empty string would move the labels under the MAC's
    // title.
    cells << (m_extras.mac ? facts.mac : QString()) << (m_extras.labels ? facts.labelsText : QString());
    return cells;
}

// Only the spoken texts depend on which extra columns are visible. MacRole and LabelsRole return
// their values either way, so they are not announced.
void MinerListModel::setExtraColumns(MinerRowLayout::ExtraColumns extras) {
    if (extras == m_extras)
        return;
    m_extras = extras;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::AccessibleTextRole, Qt::AccessibleDescriptionRole});
}

// The formats are baked into the stored labelsText of the rows, which is why a new set makes the
// facts be derived again. Each format takes its value at the place marker that QString::arg fills.
void MinerListModel::setLabelFormats(const QString &site, const QString &rack, const QString &position) {
    const QStringList formats{site, rack, position};
    if (formats == m_labelFormats)
        return;
    m_labelFormats = formats;
    refreshAllFacts();
}

// Parts that are not set are left out together with their format. With the formats "S %1", "R %1"
// and "P %1", site A, no rack and position 3 give "S A · P 3"; tags, if there are some, come last.
QString MinerListModel::labelsText(const MinerLabels &labels) const {
    QStringList parts;
    const std::array<const QString *, 3> values{&labels.site, &labels.rack, &labels.position};
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i]->isEmpty())
            parts << m_labelFormats.at(qsizetype(i)).arg(*values[i]);
    }
    if (!labels.tags.isEmpty())
        parts << labels.tagText();
    return parts.join(QStringLiteral(" \u00b7 "));
}

void MinerListModel::addLabelFacts(MinerFacts &facts, const MinerLabels &labels, const QString &mac) const {
    facts.mac = mac;
    // The lower-case form makes keys of the same MAC equal whatever letter case it was reported
    // in.
    facts.macKey = mac.toLower();
    facts.labelsText = labelsText(labels);
    facts.labels = labels;
    // Site first, then rack, position and tags, each in its place even when another is not set.
    if (!labels.isEmpty())
        facts.labelsKey = NaturalOrder::key(
            QStringList{labels.site, labels.rack, labels.position, labels.tagText()}.join(QChar(0x1f)));
}

// Builds the seven cells: the current version, the five information texts in the order of
// InfoPositions, and the offered versions.
QStringList MinerListModel::cellTexts(const Miner &miner, const QString &channel) {
    QStringList texts;
    texts.reserve(7);
    texts << CurrentPrefix + miner.fwVersion().value_or(UnknownVersion);
    const QStringList &info = miner.info();
    // A miner that has reported fewer texts gets empty cells here, which keeps the later columns
    // in their places.
    for (const qsizetype position : InfoPositions)
        texts << (position < info.size() ? info.at(position) : QString());
    QStringList versions;
    for (const KorvelUpdate &update : miner.updates()) {
        // Offers of other channels are not shown; without a matching offer the cell holds the bare
        // prefix.
        if (update.channel() == channel)
            versions << update.version();
    }
    texts << VersionsPrefix + versions.join(VersionSeparator);
    return texts;
}

QString MinerListModel::accessibleText(const QString &name, const QStringList &cells) {
    QStringList parts{name};
    for (const QString &cell : cells) {
        if (!cell.isEmpty())
            parts << cell;
    }
    return parts.join(VersionSeparator);
}

// Titles are found by the cell's index, so the cells must come in column order, empty ones
// included. A "Model" title over the cell "X", progress at 42% and the word "selected" give
// "Model: X; 42%; selected".
QString MinerListModel::accessibleDescription(const QStringList &cells, const QString &percent, bool selected) const {
    QStringList parts;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // An empty cell (a miner not read yet) is left out rather than read as a bare title.
        if (cells.at(i).isEmpty())
            continue;
        const QString title = m_columnTitles.value(i);
        parts << (title.isEmpty() ? cells.at(i) : title + QStringLiteral(": ") + cells.at(i));
    }
    parts << percent;
    // Before setAccessibleTexts has supplied the words they may be empty, and then nothing is said
    // about the selection.
    const QString selection = selected ? m_selectedWord : m_notSelectedWord;
    if (!selection.isEmpty())
        parts << selection;
    return parts.join(QStringLiteral("; "));
}

void MinerListModel::setAccessibleTexts(const QStringList &columnTitles, const QString &selected,
                                        const QString &notSelected) {
    if (columnTitles == m_columnTitles && selected == m_selectedWord && notSelected == m_notSelectedWord)
        return;
    m_columnTitles = columnTitles;
    m_selectedWord = selected;
    m_notSelectedWord = notSelected;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::AccessibleDescriptionRole});
}

// A progress of 0.999 therefore reads 99%, and 100% appears only once the progress is 1, apart
// from the tiny allowance.
QString MinerListModel::percentText(double progress) {
    // Truncated, as a bar that has not reached a whole percent shows the one below; the small
    // allowance keeps 0.29 from reading 28 through the binary fraction 28.999...
    return QString::number(static_cast<int>(std::floor(progress * 100.0 + 1e-9))) + QLatin1Char('%');
}

// Derives what the model stores about a miner from its present state, the current channel, the
// inventory changes and the labels. It changes nothing itself: callers store the result, keep the
// failed count right and emit the signals.
MinerFacts MinerListModel::factsOf(const Miner &miner) const {
    MinerFacts facts;
    bool isIPv4 = false;
    const quint32 address = QHostAddress(miner.name()).toIPv4Address(&isIPv4);
    // A name that is not an IPv4 address leaves the address fact at its default.
    if (isIPv4)
        facts.address = address;
    const QStringList &info = miner.info();
    facts.model = info.value(0);
    facts.firmware = miner.fwVersion().value_or(QString());
    // The keys are stored in column order, not in the order the miner reports the texts, so
    // infoKeys[0] belongs to the host name at information position 4.
    for (size_t i = 0; i < InfoPositions.size(); ++i)
        facts.infoKeys[i] = NaturalOrder::key(info.value(InfoPositions[i]));

    QStringList offered;
    for (const KorvelUpdate &update : miner.updates()) {
        if (update.channel() != m_channel)
            continue;
        offered << update.version();
        NaturalOrder::Key key = NaturalOrder::key(update.version());
        // Keeps the highest offer by version order, whatever order the offers come in.
        if (NaturalOrder::compare(key, facts.newestOffer, NaturalOrder::Mode::Version) > 0)
            facts.newestOffer = std::move(key);
    }
    // An update counts as available when the channel has an offer and the firmware is either
    // unknown or older than the newest offer. Firmware equal to the newest offer gives false.
    facts.updateAvailable =
        !offered.isEmpty() &&
        (facts.firmware.isEmpty() ||
         NaturalOrder::compare(facts.newestOffer, NaturalOrder::key(facts.firmware), NaturalOrder::Mode::Version) > 0);
    // An identity without an entry in the noted changes yields the default value of
    // InventoryChange.
    facts.change = m_changes.value(miner.inventoryIdentity());
    const MinerLabels labels = m_operations.labelsOf(miner);
    addLabelFacts(facts, labels, miner.hardwareAddress());
    // The labels are line SearchLabelsLine.
    facts.searchText = QStringList{miner.name(),  miner.hardwareAddress(), searchLine(labels),
                                   info.value(4), info.value(0),           info.value(1),
                                   info.value(3), facts.firmware,          offered.join(QLatin1Char('\n'))}
                           .join(QLatin1Char('\n'))
                           .toCaseFolded();

    // Told by the outcome its update was settled with; an update that runs (or waits for the miner's
    // return) is neither yet.
    if (!miner.isUpdateOpen()) {
        // A verdict that is neither success nor failure leaves both flags false.
        const MinerUpdateOutcome::Verdict verdict = miner.lastUpdate().verdict();
        facts.updated = verdict == MinerUpdateOutcome::Verdict::Succeeded;
        facts.failed = verdict == MinerUpdateOutcome::Verdict::Failed;
    }
    return facts;
}

// Keeps m_failedCount in step by adding the difference: a row going from failed to not failed adds
// 0 - 1 = -1. The count must be adjusted before the old facts are overwritten. No signal is
// emitted here; that is left to the caller.
void MinerListModel::setFacts(int row, MinerFacts facts) {
    MinerFacts &known = m_facts[size_t(row)];
    m_failedCount += (facts.failed ? 1 : 0) - (known.failed ? 1 : 0);
    known = std::move(facts);
}

MinerFacts MinerListModel::factsOf(const InventoryEntry &entry) const {
    MinerFacts facts;
    bool isIPv4 = false;
    const quint32 address = QHostAddress(entry.address).toIPv4Address(&isIPv4);
    if (isIPv4)
        facts.address = address;
    facts.model = entry.model;
    facts.firmware = entry.fwVersion;
    // Same column order as for a miner: host name, model and platform, then empty keys for the
    // installation type and the build name, which the inventory does not keep.
    facts.infoKeys = {
        NaturalOrder::key(entry.hostName), NaturalOrder::key(entry.model), NaturalOrder::key(entry.platform), {}, {}};
    facts.change = InventoryChange::Missing;
    const MinerLabels shown = labelsOf(entry);
    addLabelFacts(facts, shown, entry.mac);
    // The labels are line SearchLabelsLine, as for a miner of the fleet.
    facts.searchText = QStringList{entry.address, entry.mac,      searchLine(shown), entry.hostName,
                                   entry.model,   entry.platform, entry.fwVersion}
                           .join(QLatin1Char('\n'))
                           .toCaseFolded();
    return facts;
}

// The order matters: m_changes and m_missingKeys are filled first because factsOf and
// inventoryOnlyEntries read them, then the rows at the end are brought up to date, and last the
// facts of the rows that remain are derived again.
void MinerListModel::setInventoryChanges(const InventoryChanges &changes) {
    m_changes.clear();
    m_missingKeys.clear();
    for (const InventoryEntry &entry : changes.entries) {
        m_changes.insert(entry.identity, entry.change);
        // Filed under both keys, because a miner found again may at first be recognisable only by
        // its address, before its MAC has been read.
        if (entry.change == InventoryChange::Missing)
            m_missingKeys << entry.identity << entry.address;
    }
    syncInventoryOnly();
    refreshAllFacts();
}

// A cheap test made on a miner's insertion or change, so that the walk over the whole fleet in
// inventoryOnlyEntries runs only for miners that could match a missing entry.
bool MinerListModel::touchesInventoryOnly(const Miner &miner) const {
    return !m_missingKeys.isEmpty() &&
           (m_missingKeys.contains(miner.name()) || m_missingKeys.contains(miner.inventoryIdentity()));
}

std::vector<InventoryEntry> MinerListModel::inventoryOnlyEntries() const {
    std::vector<InventoryEntry> entries;
    const std::optional<InventoryChanges> &changes = m_operations.inventoryChanges();
    if (!changes || m_missingKeys.isEmpty())
        return entries;
    // A miner at the entry's address whose MAC is not read yet may be the entry's miner found again:
    // it is taken for it until its MAC says otherwise.
    QSet<QString> identities;
    QSet<QString> addresses;
    QSet<QString> withoutMac;
    for (const MinerManager::MinerPtr &miner : m_manager) {
        identities.insert(miner->inventoryIdentity());
        addresses.insert(miner->name());
        if (miner->hardwareAddress().isEmpty())
            withoutMac.insert(miner->name());
    }
    for (const InventoryEntry &entry : changes->entries) {
        if (entry.change != InventoryChange::Missing || identities.contains(entry.identity))
            continue;
        // An entry without a MAC is taken as found by any miner at its address; an entry with one
        // only by a miner there whose MAC is still unread. If the miner at that address has a MAC
        // and a different identity, another device has taken the address and the entry stays
        // listed as missing.
        if ((entry.mac.isEmpty() ? addresses : withoutMac).contains(entry.address))
            continue;
        entries.push_back(entry);
    }
    return entries;
}

// Compares the wanted rows with the present ones in order and stops when nothing differs, so that
// views are not disturbed by frequent miner changes. m_failedCount needs no adjustment, since
// facts made from an inventory entry never set the failed flag.
void MinerListModel::syncInventoryOnly() {
    std::vector<InventoryEntry> wanted = inventoryOnlyEntries();
    const auto same = [](const InventoryEntry &a, const InventoryEntry &b) {
        return a.identity == b.identity && a.mac == b.mac && a.address == b.address && a.hostName == b.hostName &&
               a.model == b.model && a.platform == b.platform && a.fwVersion == b.fwVersion && a.labels == b.labels;
    };
    if (std::equal(wanted.cbegin(), wanted.cend(), m_absent.cbegin(), m_absent.cend(), same))
        return;
    // A handful of rows at the end: taken out and put back whole.
    if (!m_absent.empty()) {
        // Qt requires the data to change between the begin and end calls. The resize cuts m_facts
        // back to the fleet rows, which stand in front.
        beginRemoveRows({}, m_rowCount, m_rowCount + int(m_absent.size()) - 1);
        m_absent.clear();
        m_facts.resize(size_t(m_rowCount));
        endRemoveRows();
    }
    if (wanted.empty())
        return;
    beginInsertRows({}, m_rowCount, m_rowCount + int(wanted.size()) - 1);
    m_absent = std::move(wanted);
    for (const InventoryEntry &entry : m_absent)
        m_facts.push_back(factsOf(entry));
    endInsertRows();
}

// Only fleet rows are derived again, as inventory-only rows carry no offers. The facts are stored
// before the signal, so that a listener reading them sees the new channel.
void MinerListModel::setChannel(const QString &channel) {
    if (channel == m_channel)
        return;
    m_channel = channel;
    for (int row = 0; row < m_rowCount; ++row)
        setFacts(row, factsOf(*m_manager.at(row)));
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {CellTextsRole});
}

// The manager already holds the miner when this runs, while m_rowCount still has the old count
// until it is raised between the begin and end calls. Inserting the facts at the same row shifts
// the later ones along, those of the inventory-only rows included.
void MinerListModel::insertMiner(qsizetype position) {
    const int row = static_cast<int>(position);
    const Miner *miner = m_manager.at(position).get();
    beginInsertRows({}, row, row);
    ++m_rowCount;
    m_facts.insert(m_facts.begin() + row, factsOf(*miner));
    m_failedCount += m_facts[size_t(row)].failed ? 1 : 0;
    endInsertRows();
    watch(miner);
    trackSpinning(miner);
    // A missing miner found again leaves the inventory-only rows.
    if (touchesInventoryOnly(*miner))
        syncInventoryOnly();
}

// The slot is given the miner and not its row, because a later insertion can move the miner to
// another row.
void MinerListModel::watch(const Miner *miner) {
    // Miners are never removed from the fleet, so the connection lives as long as this model.
    connect(miner, &Miner::changed, this, [this, miner] { minerChanged(miner); });
}

void MinerListModel::minerChanged(const Miner *miner) {
    const qsizetype row = m_manager.indexOf(*miner);
    // Skips a miner the manager does not know or whose position lies beyond the fleet rows this
    // model has announced.
    if (row < 0 || row >= m_rowCount)
        return;
    trackSpinning(miner);
    // Facts come before the signal, so that listeners read the new state. The signal names no
    // roles, which in Qt means that any of them may have changed.
    setFacts(static_cast<int>(row), factsOf(*miner));
    const QModelIndex changed = index(static_cast<int>(row));
    emit dataChanged(changed, changed);
    // Its MAC, read after the scan, tells whether it is an inventory-only miner found again.
    if (touchesInventoryOnly(*miner))
        syncInventoryOnly();
}

// Keeps the set of miners without progress and signals only when it turns from empty to filled or
// back. A second miner joining the set emits nothing, as the answer stays true.
void MinerListModel::trackSpinning(const Miner *miner) {
    const bool wasSpinning = !m_spinning.isEmpty();
    if (miner->status().hasProgress())
        m_spinning.remove(miner);
    else
        m_spinning.insert(miner);
    if (wasSpinning != !m_spinning.isEmpty())
        emit spinningChanged(!m_spinning.isEmpty());
}

void MinerListModel::managerChanged() {
    const std::vector<MinerManager::MinerPtr> &selection = m_manager.selection();
    // The comparison goes by order as well as by content, so the same miners selected in another
    // order count as a change.
    const bool same = selection.size() == m_shownSelection.size() &&
                      std::equal(selection.cbegin(), selection.cend(), m_shownSelection.cbegin(),
                                 [](const MinerManager::MinerPtr &a, const Miner *b) { return a.get() == b; });
    if (same)
        return;
    m_shownSelection.clear();
    for (const MinerManager::MinerPtr &miner : selection)
        m_shownSelection.push_back(miner.get());
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {Qt::CheckStateRole});
}

// Acts only on the step from updating to not updating; other activity signals just refresh the
// remembered state.
void MinerListModel::outcomesChanged() {
    const bool ended = m_updating && !m_operations.isUpdating();
    m_updating = m_operations.isUpdating();
    if (!ended)
        return;
    int first = m_rowCount;
    int last = -1;
    for (int row = 0; row < m_rowCount; ++row) {
        MinerFacts facts = factsOf(*m_manager.at(row));
        const MinerFacts &known = m_facts[size_t(row)];
        // The comparison has to come before setFacts, because known refers to the very element
        // that call overwrites.
        if (facts.failed != known.failed || facts.updated != known.updated) {
            first = std::min(first, row);
            last = row;
        }
        setFacts(row, std::move(facts));
    }
    // Announces one span around the rows whose outcome changed; if none did, last is still -1 and
    // no signal goes out.
    if (last >= 0)
        emit dataChanged(index(first), index(last));
}
