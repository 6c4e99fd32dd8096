#include "miner/miner_list_model.h"

#include <array>
#include <cmath>

namespace {
// Columns 2 to 6 show the information texts at these positions (model, platform, installation type,
// build name, host name as the miner reports them).
constexpr std::array<qsizetype, 5> InfoPositions = {4, 0, 1, 2, 3};
} // namespace

MinerListModel::MinerListModel(MinerManager &manager, QObject *parent)
    : QAbstractListModel(parent), m_manager(manager), m_rowCount(static_cast<int>(manager.size())) {
    for (const MinerManager::MinerPtr &miner : manager) {
        watch(miner.get());
        trackSpinning(miner.get());
    }
    connect(&manager, &MinerManager::minerInserted, this, &MinerListModel::insertMiner);
    connect(&manager, &MinerManager::changed, this, &MinerListModel::selectionChanged);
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

QString MinerListModel::percentText(double progress) {
    // Truncated, as a bar that has not reached a whole percent shows the one below; the small
    // allowance keeps 0.29 from reading 28 through the binary fraction 28.999...
    return QString::number(static_cast<int>(std::floor(progress * 100.0 + 1e-9))) + QLatin1Char('%');
}

void MinerListModel::setChannel(const QString &channel) {
    if (channel == m_channel)
        return;
    m_channel = channel;
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {CellTextsRole});
}

void MinerListModel::insertMiner(qsizetype position) {
    const int row = static_cast<int>(position);
    beginInsertRows({}, row, row);
    ++m_rowCount;
    endInsertRows();
    const Miner *miner = m_manager.at(position).get();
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

void MinerListModel::selectionChanged() {
    if (m_rowCount > 0)
        emit dataChanged(index(0), index(m_rowCount - 1), {Qt::CheckStateRole});
}
