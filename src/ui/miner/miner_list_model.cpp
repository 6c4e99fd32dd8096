#include "ui/miner/miner_list_model.h"

#include <QHostAddress>

#include <array>
#include <cmath>

namespace {
// Columns 2 to 6 show the information texts at these positions (model, platform, installation type,
// build name, host name as the miner reports them).
constexpr std::array<qsizetype, 5> InfoPositions = {4, 0, 1, 2, 3};

bool isRunning(MinerStatus::Stage stage) {
    return stage == MinerStatus::Stage::LoggingIn || stage == MinerStatus::Stage::Downloading ||
           stage == MinerStatus::Stage::Uploading;
}
} // namespace

MinerListModel::MinerListModel(MinerManager &manager, QObject *parent)
    : QAbstractListModel(parent), m_manager(manager), m_operations(FleetOperations::of(manager)),
      m_rowCount(static_cast<int>(manager.size())), m_updating(m_operations.isUpdating()) {
    m_facts.reserve(static_cast<size_t>(manager.size()));
    for (const MinerManager::MinerPtr &miner : manager) {
        m_facts.push_back(factsOf(*miner));
        m_failedCount += m_facts.back().failed ? 1 : 0;
        watch(miner.get());
        trackSpinning(miner.get());
    }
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
    if (const auto &changes = m_operations.inventoryChanges())
        setInventoryChanges(*changes);
    connect(&m_operations, &FleetOperations::labelsNoted, this, &MinerListModel::refreshAllFacts);
}

void MinerListModel::refreshAllFacts() {
    for (int row = 0; row < m_rowCount; ++row)
        setFacts(row, factsOf(*m_manager.at(row)));
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {CellTextsRole});
}

int MinerListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

Qt::ItemFlags MinerListModel::flags(const QModelIndex &index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant MinerListModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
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
        return accessibleText(miner.name(), cellTexts(miner, m_channel));
    case Qt::AccessibleDescriptionRole:
        return accessibleDescription(miner);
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
        return m_facts[size_t(index.row())].change == InventoryChange::Missing;
    case Qt::CheckStateRole:
        return static_cast<int>(m_manager.isSelected(miner) ? Qt::Checked : Qt::Unchecked);
    default:
        return {};
    }
}

QStringList MinerListModel::cellTexts(const Miner &miner, const QString &channel) {
    QStringList texts;
    texts.reserve(7);
    texts << CurrentPrefix + miner.fwVersion().value_or(UnknownVersion);
    const QStringList &info = miner.info();
    for (const qsizetype position : InfoPositions)
        texts << (position < info.size() ? info.at(position) : QString());
    QStringList versions;
    for (const KorvelUpdate &update : miner.updates()) {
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

QString MinerListModel::accessibleDescription(const Miner &miner) const {
    const QStringList cells = cellTexts(miner, m_channel);
    QStringList parts;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // An empty cell (a miner not read yet) is left out rather than read as a bare title.
        if (cells.at(i).isEmpty())
            continue;
        const QString title = m_columnTitles.value(i);
        parts << (title.isEmpty() ? cells.at(i) : title + QStringLiteral(": ") + cells.at(i));
    }
    parts << percentText(miner.status().progress());
    const QString selection = m_manager.isSelected(miner) ? m_selectedWord : m_notSelectedWord;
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
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {Qt::AccessibleDescriptionRole});
}

QString MinerListModel::percentText(double progress) {
    // Truncated, as a bar that has not reached a whole percent shows the one below; the small
    // allowance keeps 0.29 from reading 28 through the binary fraction 28.999...
    return QString::number(static_cast<int>(std::floor(progress * 100.0 + 1e-9))) + QLatin1Char('%');
}

MinerFacts MinerListModel::factsOf(const Miner &miner) const {
    MinerFacts facts;
    bool isIPv4 = false;
    const quint32 address = QHostAddress(miner.name()).toIPv4Address(&isIPv4);
    if (isIPv4)
        facts.address = address;
    const QStringList &info = miner.info();
    facts.model = info.value(0);
    facts.firmware = miner.fwVersion().value_or(QString());
    for (size_t i = 0; i < InfoPositions.size(); ++i)
        facts.infoKeys[i] = NaturalOrder::key(info.value(InfoPositions[i]));

    QStringList offered;
    for (const KorvelUpdate &update : miner.updates()) {
        if (update.channel() != m_channel)
            continue;
        offered << update.version();
        NaturalOrder::Key key = NaturalOrder::key(update.version());
        if (NaturalOrder::compare(key, facts.newestOffer, NaturalOrder::Mode::Version) > 0)
            facts.newestOffer = std::move(key);
    }
    facts.updateAvailable =
        !offered.isEmpty() &&
        (facts.firmware.isEmpty() ||
         NaturalOrder::compare(facts.newestOffer, NaturalOrder::key(facts.firmware), NaturalOrder::Mode::Version) > 0);
    facts.change = m_changes.value(miner.inventoryIdentity());
    facts.searchText = QStringList{miner.name(),  miner.hardwareAddress(), m_operations.labelsOf(miner).text(),
                                   info.value(4), info.value(0),           info.value(1),
                                   info.value(3), facts.firmware,          offered.join(QLatin1Char('\n'))}
                           .join(QLatin1Char('\n'))
                           .toCaseFolded();

    // An update that started tells its end through the stage; one that never started (nothing offered,
    // nothing readable) only through its outcome.
    const MinerUpdateOutcome &last = miner.lastUpdate();
    const MinerStatus::Stage stage = miner.status().stage();
    switch (last.kind) {
    case MinerUpdateOutcome::Kind::Unreadable:
    case MinerUpdateOutcome::Kind::NotConfirmed:
    case MinerUpdateOutcome::Kind::Cancelled:
        facts.failed = true;
        break;
    case MinerUpdateOutcome::Kind::Succeeded:
    case MinerUpdateOutcome::Kind::Failed:
        if (isRunning(stage))
            break;
        if (stage == MinerStatus::Stage::Idle) {
            facts.updated = last.kind == MinerUpdateOutcome::Kind::Succeeded;
            facts.failed = !facts.updated;
        } else {
            facts.updated = stage == MinerStatus::Stage::Succeeded;
            facts.failed = stage == MinerStatus::Stage::Failed;
        }
        break;
    case MinerUpdateOutcome::Kind::NoUpdate:
    case MinerUpdateOutcome::Kind::NotStarted:
    case MinerUpdateOutcome::Kind::AlreadyCurrent:
        break;
    }
    return facts;
}

void MinerListModel::setFacts(int row, MinerFacts facts) {
    MinerFacts &known = m_facts[size_t(row)];
    m_failedCount += (facts.failed ? 1 : 0) - (known.failed ? 1 : 0);
    known = std::move(facts);
}

void MinerListModel::setInventoryChanges(const InventoryChanges &changes) {
    m_changes.clear();
    for (const InventoryEntry &entry : changes.entries)
        m_changes.insert(entry.identity, entry.change);
    refreshAllFacts();
}

void MinerListModel::setChannel(const QString &channel) {
    if (channel == m_channel)
        return;
    m_channel = channel;
    for (int row = 0; row < m_rowCount; ++row)
        setFacts(row, factsOf(*m_manager.at(row)));
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {CellTextsRole});
}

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
}

void MinerListModel::watch(const Miner *miner) {
    // Miners are never removed from the fleet, so the connection lives as long as this model.
    connect(miner, &Miner::changed, this, [this, miner] { minerChanged(miner); });
}

void MinerListModel::minerChanged(const Miner *miner) {
    const qsizetype row = m_manager.indexOf(*miner);
    if (row < 0 || row >= m_rowCount)
        return;
    trackSpinning(miner);
    setFacts(static_cast<int>(row), factsOf(*miner));
    const QModelIndex changed = index(static_cast<int>(row));
    emit dataChanged(changed, changed);
}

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
        if (facts.failed != known.failed || facts.updated != known.updated) {
            first = std::min(first, row);
            last = row;
        }
        setFacts(row, std::move(facts));
    }
    if (last >= 0)
        emit dataChanged(index(first), index(last));
}
