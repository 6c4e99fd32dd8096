#include "test_support.h"

#include <QDir>
#include <QStandardPaths>

IsolatedUserDirs::IsolatedUserDirs() {
    QStandardPaths::setTestModeEnabled(true);
    const QString base = m_dir.path();
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        const QString dir = base + QLatin1Char('/') + QString::fromLatin1(variable).toLower();
        QDir().mkpath(dir);
        qputenv(variable, dir.toLocal8Bit());
    }
    // XDG_DATA_HOME stays: the keyring daemon of the test session was started on it. Data locations
    // follow HOME in test mode.
    QDir().mkpath(base + QStringLiteral("/home"));
    qputenv("HOME", (base + QStringLiteral("/home")).toLocal8Bit());
}
