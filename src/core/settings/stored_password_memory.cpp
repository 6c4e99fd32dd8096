#include "core/settings/stored_password_memory.h"

#include <QSettings>
#include <QUrl>

namespace {
// A key of the store must not hold its group separator, and some stores treat other characters
// specially; an address, a host name or a hardware identity all survive percent-encoding.
QString storeKey(const QString &minerKey) {
    return StoredPasswordMemory::Group + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(minerKey));
}
} // namespace

StoredPasswordMemory::StoredPasswordMemory(QSettings &store) : m_store(store) {}

std::optional<QString> StoredPasswordMemory::nameFor(const QString &minerKey) const {
    const QVariant value = m_store.value(storeKey(minerKey));
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

void StoredPasswordMemory::remember(const QString &minerKey, const QString &name) {
    m_store.setValue(storeKey(minerKey), name);
}

void StoredPasswordMemory::rename(const QString &from, const QString &to) {
    m_store.beginGroup(Group);
    const QStringList keys = m_store.childKeys();
    for (const QString &key : keys) {
        if (m_store.value(key).toString() == from)
            m_store.setValue(key, to);
    }
    m_store.endGroup();
}

void StoredPasswordMemory::forget(const QString &name) {
    m_store.beginGroup(Group);
    const QStringList keys = m_store.childKeys();
    for (const QString &key : keys) {
        if (m_store.value(key).toString() == name)
            m_store.remove(key);
    }
    m_store.endGroup();
}
