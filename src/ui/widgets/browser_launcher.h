#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

// Opens web pages in the system's default browser. Which system service answers is behind a small
// backend, so that tests can stand in for the browser.
class BrowserLauncher final {
public:
    struct Backend {
        // Whether the system can open the address at all.
        std::function<bool(const QUrl &)> canLaunch;
        // Hands the address to the system; false when it refused.
        std::function<bool(const QUrl &)> launch;
    };

    BrowserLauncher() = delete;

    // Asks the system whether it can open url, then opens it. Fails with the plain text
    // "Could not launch " + url when it cannot.
    static QCoro::Task<> launch(QString url);

    // Installs a backend and returns the previous one.
    static Backend install(Backend backend);
};
