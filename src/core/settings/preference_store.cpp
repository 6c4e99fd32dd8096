#include "core/settings/preference_store.h"

QSettings &PreferenceStore::instance() {
    static QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavro"),
                           QStringLiteral("Tavro"));
    return store;
}
