/*
 * Decides the order in which passwords are tried on a miner, from the settings' list and an
 * optional memory of which name last worked there.
 */
#include "core/miner/miner_passwords.h"

#include "core/miner/miner_password_memory.h"

MinerPasswords::MinerPasswords(QString single) : m_entries{{DefaultName, std::move(single)}} {}

MinerPasswords::MinerPasswords(QList<MinerPassword> entries, std::shared_ptr<MinerPasswordMemory> memory)
    : m_entries(std::move(entries)), m_memory(std::move(memory)) {}

QList<MinerPassword> MinerPasswords::orderFor(const QString &minerKey) const {
    QList<MinerPassword> order;
    order.reserve(m_entries.size());
    const auto add = [&order](const MinerPassword &password) {
        // A repeat by name or by value is dropped: with a=1, b=2, c=1 and c remembered, the order
        // is c, b.
        const bool repeated = std::any_of(order.cbegin(), order.cend(), [&password](const MinerPassword &earlier) {
            return earlier.name == password.name || earlier.value == password.value;
        });
        if (!repeated)
            order.append(password);
    };
    if (m_memory && m_entries.size() > 1) {
        if (const auto name = m_memory->nameFor(minerKey)) {
            for (const MinerPassword &password : m_entries) {
                if (password.name == *name)
                    add(password);
            }
        }
    }
    for (const MinerPassword &password : m_entries)
        add(password);
    return order;
}

void MinerPasswords::remember(const QString &minerKey, const QString &name) const {
    if (!m_memory || m_entries.size() < 2)
        return;
    // With nothing remembered the first entry stands in, as orderFor would try it first anyway, so
    // its success writes nothing.
    if (m_memory->nameFor(minerKey).value_or(m_entries.front().name) != name)
        m_memory->remember(minerKey, name);
}
