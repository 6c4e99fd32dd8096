/*
 * Keeps the page, theme, language and newest known version of the interface, and emits changed()
 * after a change to one of them. The language and update work are coroutines handed to
 * startDetached, so callers don't wait for them. The update check itself is a function put in from
 * outside with setUpdateCheck, which has to happen before initialise() if the check at the start
 * is to do anything.
 */
#include "ui/app/tavro_state.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "ui/app/localizations.h"
#include "ui/app/navigator.h"

#include <QSettings>

TavroState::TavroState(EventLog &logger, QObject *parent)
    : QObject(parent), m_logger(logger), m_appVersion(QStringLiteral(TAVRO_VERSION)) {}

void TavroState::initialise() {
    startDetached(loadSavedLanguage());
    m_logger.info(StartedMessage);
    startDetached(checkForUpdates(false));
}

void TavroState::setLatestVersion(const QString &version) {
    m_latestVersion = version;
    emit changed();
}

QString TavroState::shownLanguage() const {
    return Localizations::supportedLanguage(m_locale);
}

void TavroState::setNavigator(Navigator *navigator) {
    m_navigator = navigator;
}

void TavroState::navigateToPage(int index) {
    // Page 4, the history, is the last one accepted; -1 or 5 leaves the current page and sends no
    // signal.
    if (index < 0 || index >= PageCount)
        return;
    m_selectedIndex = index;
    emit changed();
}

void TavroState::toggleTheme() {
    m_isDarkMode = !m_isDarkMode;
    emit changed();
}

void TavroState::changeLanguage(const QString &languageCode) {
    m_locale = languageCode;
    emit changed();
    startDetached(saveLanguage(languageCode));
}

// The code is taken by value so that the coroutine owns its copy whatever becomes of the caller's
// string.
QCoro::Task<> TavroState::saveLanguage(QString languageCode) {
    QSettings &store = PreferenceStore::instance();
    store.setValue(SettingsKeys::Language, languageCode);
    // Writes the value out at once; without this, status() could not yet tell of a failed write.
    store.sync();
    if (store.status() != QSettings::NoError)
        throw Failure::plain(QStringLiteral("The language could not be saved: ") + store.fileName());
    co_return;
}

QCoro::Task<> TavroState::loadSavedLanguage() {
    const QVariant saved = PreferenceStore::instance().value(SettingsKeys::Language);
    // A missing, empty or non-text setting leaves the default "en" in place.
    if (saved.typeId() == QMetaType::QString && !saved.toString().isEmpty()) {
        m_locale = saved.toString();
        emit changed();
    }
    co_return;
}

QCoro::Task<> TavroState::checkForUpdates(bool showNoUpdateNotification) {
    if (m_updateCheck)
        co_await m_updateCheck(showNoUpdateNotification);
}

void TavroState::setUpdateCheck(UpdateCheck check) {
    m_updateCheck = std::move(check);
}
