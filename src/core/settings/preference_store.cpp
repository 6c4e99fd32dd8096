#include "core/settings/preference_store.h"

#include <QStandardPaths>

QSettings &PreferenceStore::instance() {
    static QSettings store(QSettings::NativeFormat, QSettings::UserScope, storeName(), QStringLiteral("Tavro"));
    return store;
}

QString PreferenceStore::storeName() {
#ifdef Q_OS_WIN
    // Windows keeps both stores per user, not per folder (the registry and the Credential Manager), so
    // pointing a test's folders elsewhere does not move them: tests file under a name of their own and
    // never clear a user's real preferences or password.
    if (QStandardPaths::isTestModeEnabled())
        return QStringLiteral("Tavro-test");
#endif
    return QStringLiteral("Tavro");
}
