#pragma once

#include <QList>
#include <QString>

#include <memory>

class MinerPasswordMemory;

// One password of the miners' web interface. The name may be shown and logged; the value never is.
struct MinerPassword {
    QString name;
    QString value;
};

// The passwords an update may try on its miners, in the order of the settings, with what is
// remembered of which one worked on which miner.
class MinerPasswords final {
public:
    // The name of the one password that older versions knew.
    static inline const QString DefaultName = QStringLiteral("default");

    MinerPasswords() = default;
    // The one password: nothing to choose, nothing remembered.
    explicit MinerPasswords(QString single);
    MinerPasswords(QList<MinerPassword> entries, std::shared_ptr<MinerPasswordMemory> memory);

    const QList<MinerPassword> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The order to try on the miner under minerKey: the one that worked there last, then the others
    // in the settings' order. A password whose value equals an earlier one's is left out: the miner
    // would only refuse it again.
    QList<MinerPassword> orderFor(const QString &minerKey) const;
    // Notes that the password named `name` logged in to the miner. Written only when there is a
    // choice and it changes what would be tried first.
    void remember(const QString &minerKey, const QString &name) const;

private:
    QList<MinerPassword> m_entries;
    std::shared_ptr<MinerPasswordMemory> m_memory;
};
