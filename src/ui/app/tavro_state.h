#pragma once

#include "ui/app/navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class EventLog;

// The application-wide state of the user interface. Every change is told through changed(), on which
// the root redraws.
class TavroState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TavroState)

public:
    using UpdateCheck = std::function<QCoro::Task<>(bool showNoUpdateNotification)>;

    // The four pages of the navigation bar, then the update history, which the side menu opens.
    static constexpr int PageCount = 5;
    static constexpr int HistoryPage = 4;
    static inline const QString StartedMessage = QStringLiteral("Application started.");
    static inline const QString ManualUpdateCheckMessage = QStringLiteral("Checked For Update Manually");
    // The interface languages, in the order of the frame.
    static inline const QStringList SupportedLanguages{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("fa"),
                                                       QStringLiteral("zh"), QStringLiteral("es")};

    explicit TavroState(EventLog &logger, QObject *parent = nullptr);

    // The start of the run: reads the saved language, logs the start and starts the update check,
    // none of them waited for.
    void initialise();

    EventLog &logger() const { return m_logger; }
    int selectedIndex() const { return m_selectedIndex; }
    bool isDarkMode() const { return m_isDarkMode; }
    QString appVersion() const { return m_appVersion; }
    QString latestVersion() const { return m_latestVersion; }
    void setLatestVersion(const QString &version);
    // The requested interface language (a language code, no country).
    QString locale() const { return m_locale; }
    // The language shown: the requested one when it is one of the five, otherwise English.
    QString shownLanguage() const;
    // Where asynchronous work shows its dialogs; set by the root once the main window exists.
    Navigator *navigator() const { return m_navigator; }
    void setNavigator(Navigator *navigator);

    void navigateToPage(int index);
    void toggleTheme();
    void changeLanguage(const QString &languageCode);
    QCoro::Task<> saveLanguage(QString languageCode);
    QCoro::Task<> loadSavedLanguage();

    // The check for a newer version of the application; performed by the installed check.
    QCoro::Task<> checkForUpdates(bool showNoUpdateNotification = false);
    void setUpdateCheck(UpdateCheck check);

signals:
    void changed();

private:
    EventLog &m_logger;
    int m_selectedIndex = 0;
    bool m_isDarkMode = false;
    QString m_appVersion;
    QString m_latestVersion;
    QString m_locale = QStringLiteral("en");
    QPointer<Navigator> m_navigator;
    UpdateCheck m_updateCheck;
};
