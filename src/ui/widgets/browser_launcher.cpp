/*
 * Opens web addresses through one replaceable pair of functions shared by the whole process.
 * launch asks first whether the address can be opened, then has it opened, and turns a refusal at
 * either step into a Failure.
 */
#include "ui/widgets/browser_launcher.h"

#include "core/async/failure.h"

#include <QDesktopServices>
#include <QStandardPaths>

#include <utility>

namespace {
bool systemCanLaunch(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt hands web addresses to xdg-open on these systems; without it nothing can open them.
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
#else
    return true;
#endif
}

BrowserLauncher::Backend &current() {
    static BrowserLauncher::Backend backend{&systemCanLaunch,
                                            [](const QUrl &url) { return QDesktopServices::openUrl(url); }};
    return backend;
}
} // namespace

BrowserLauncher::Backend BrowserLauncher::install(Backend backend) {
    return std::exchange(current(), std::move(backend));
}

QCoro::Task<> BrowserLauncher::launch(QString url) {
    const QUrl address(url);
    const Backend &backend = current();
    // An address that canLaunch refuses never reaches launch. The exception is held in the task
    // and surfaces where the caller awaits it.
    if (!backend.canLaunch(address) || !backend.launch(address))
        throw Failure::plain(QStringLiteral("Could not launch ") + url);
    co_return;
}
