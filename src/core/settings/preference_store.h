#pragma once

#include <QSettings>
#include <QString>

// The one preference store of the run, shared by every Settings object and the shell.
class PreferenceStore final {
public:
    PreferenceStore() = delete;

    // Opens the store on first use: the platform's native format under the application's name.
    static QSettings &instance();

    // The name the preference store and the credential store file the user's entries under.
    static QString storeName();
};
