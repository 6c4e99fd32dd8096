#pragma once

#include "core/l10n/app_localizations.h"

class QWidget;

// The interface texts for a place in the widget tree: the language of the widget's locale, which the
// root sets on the main window. A language outside the five reads as English, as the frame shows it.
class Localizations final {
public:
    Localizations() = delete;

    static AppLocalizations of(const QWidget *widget);
    static QString supportedLanguage(const QString &languageCode);
};
