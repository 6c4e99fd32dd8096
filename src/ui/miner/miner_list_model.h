#pragma once

#include "miner/miner_manager.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStringList>

// The fleet of a manager as list rows, in fleet order. Each miner's change updates its own row only;
// a change of the manager (the selection) updates the selection state of every row.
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
    };

    static inline const QString CurrentPrefix = QStringLiteral("Current:");
    static inline const QString UnknownVersion = QStringLiteral("unknown");
    static inline const QString VersionsPrefix = QStringLiteral("v-");
    static inline const QString VersionSeparator = QStringLiteral(", ");

    explicit MinerListModel(MinerManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The update channel whose offered versions the last column lists.
    void setChannel(const QString &channel);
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
    void selectionChanged();

    MinerManager &m_manager;
    int m_rowCount = 0;
    QString m_channel;
    QSet<const Miner *> m_spinning;
};
