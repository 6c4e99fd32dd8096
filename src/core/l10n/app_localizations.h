/*
 * Lets the interface read its texts in one language: the code is fixed at construction, and the
 * accessors look up their own keys in a table shared by all instances. Construction does not check
 * that the language has texts, so an unknown one shows only when a text is read. Ask the
 * delegate's isSupported before calling load, which does not do so itself.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>

#include <memory>

// The interface texts of one language. Lookups never fall back: a language or key that is not in
// the table raises a Failure.
class AppLocalizations final {
public:
    explicit AppLocalizations(const QLocale &locale);
    explicit AppLocalizations(QString languageCode);

    const QString &languageCode() const { return m_languageCode; }
    QString lookup(const QString &key) const;

    // Language code to (key to text), for the five languages.
    static const QHash<QString, QHash<QString, QString>> &localizedValues();
    // The same table in stored order.
    static const QList<QPair<QString, QList<QPair<QString, QString>>>> &orderedValues();
    static QString languageCodeOf(const QLocale &locale);

    // Here and in the accessors below, the key must match the table letter for letter, case
    // included, as in platForm. The compiler cannot check this: a misspelt key builds and throws
    // only when the accessor is called. A new accessor needs its key in the list of every
    // language, since no other language is tried in its place.
    QString appTitle() const { return lookup(QStringLiteral("appTitle")); }
    QString ipRangeFirstAddress() const { return lookup(QStringLiteral("ipRangeFirstAddress")); }
    QString ipRangeLastAddress() const { return lookup(QStringLiteral("ipRangeLastAddress")); }
    QString home() const { return lookup(QStringLiteral("home")); }
    QString networkSettings() const { return lookup(QStringLiteral("networkSettings")); }
    QString pingTool() const { return lookup(QStringLiteral("pingTool")); }
    QString eventLog() const { return lookup(QStringLiteral("eventLog")); }
    QString checkForUpdates() const { return lookup(QStringLiteral("checkForUpdates")); }
    QString changeLanguage() const { return lookup(QStringLiteral("changeLanguage")); }
    QString selectLanguage() const { return lookup(QStringLiteral("selectLanguage")); }
    QString updateAvailable() const { return lookup(QStringLiteral("updateAvailable")); }
    QString download() const { return lookup(QStringLiteral("download")); }
    QString cancel() const { return lookup(QStringLiteral("cancel")); }
    QString noUpdateAvailable() const { return lookup(QStringLiteral("noUpdateAvailable")); }
    QString usingLatestVersion() const { return lookup(QStringLiteral("usingLatestVersion")); }
    QString ok() const { return lookup(QStringLiteral("ok")); }
    QString minerPassword() const { return lookup(QStringLiteral("minerPassword")); }
    QString selectFirmwareVersion() const { return lookup(QStringLiteral("selectFirmwareVersion")); }
    QString selfRefreshInterval() const { return lookup(QStringLiteral("selfRefreshInterval")); }
    QString maxParallelUpdates() const { return lookup(QStringLiteral("maxParallelUpdates")); }
    // The English text is "Save Settings", the wording for the action; the message that it has
    // been done, "Settings Saved", is settingsSavedMessage.
    QString settingsSaved() const { return lookup(QStringLiteral("settingsSaved")); }
    QString settingsSavedMessage() const { return lookup(QStringLiteral("settingsSavedMessage")); }
    QString availableVersionButton() const { return lookup(QStringLiteral("availableVersionButton")); }
    QString buildName() const { return lookup(QStringLiteral("buildName")); }
    QString hostName() const { return lookup(QStringLiteral("hostName")); }
    QString ipAddress() const { return lookup(QStringLiteral("ipAddress")); }
    QString minerModel() const { return lookup(QStringLiteral("minerModel")); }
    QString platForm() const { return lookup(QStringLiteral("platForm")); }
    QString installationType() const { return lookup(QStringLiteral("installationType")); }
    QString scanNetwork() const { return lookup(QStringLiteral("scanNetwork")); }
    QString updateSelectedMiners() const { return lookup(QStringLiteral("updateSelectedMiners")); }
    QString selectAll() const { return lookup(QStringLiteral("selectAll")); }
    // The "newVersionAvailable" text with every "%s" replaced by the version.
    QString newVersionAvailable(const QString &version) const;

private:
    // No member function changes it, so switching the interface to another language means making
    // another object.
    QString m_languageCode;
};

// Makes the texts for the languages the frame shows.
class AppLocalizationsDelegate final {
public:
    bool isSupported(const QLocale &locale) const;
    std::shared_ptr<const AppLocalizations> load(const QLocale &locale) const;
    // The texts are compiled in and a delegate has no state, so a new delegate cannot give other
    // texts than the old one.
    bool shouldReload(const AppLocalizationsDelegate &) const { return false; }
};
