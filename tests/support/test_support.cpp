#include "test_support.h"

#include <QDir>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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

bool runningUnderWine() {
#ifdef Q_OS_WIN
    // Wine's ntdll exports its version; Windows' own ntdll has no such function.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
