#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus session of its own with a fresh, unlocked gnome-keyring: programs a test starts with
// DBUS_SESSION_BUS_ADDRESS = busAddress() store credentials there, never in the keyring that other
// tests of the run read. Stopped with the object.
class PrivateKeyring final {
    Q_DISABLE_COPY_MOVE(PrivateKeyring)

public:
    // Throws std::runtime_error when the bus or the keyring does not come up.
    PrivateKeyring();
    ~PrivateKeyring();

    const QString &busAddress() const { return m_busAddress; }

private:
    void start();
    void stop();

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_busAddress;
};
