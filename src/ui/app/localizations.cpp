/*
 * Reduces the widget's locale to a language code and keeps it only if both the delegate and the
 * table of texts know it; otherwise "en" is used.
 */
#include "ui/app/localizations.h"

#include <QWidget>

AppLocalizations Localizations::of(const QWidget *widget) {
    return AppLocalizations(supportedLanguage(AppLocalizations::languageCodeOf(widget->locale())));
}

QString Localizations::supportedLanguage(const QString &languageCode) {
    if (AppLocalizationsDelegate().isSupported(QLocale(languageCode)) &&
        AppLocalizations::localizedValues().contains(languageCode))
        return languageCode;
    return QStringLiteral("en");
}
