/*
 * Connects the update check with the application state and its dialogs. checkForUpdates() gives
 * the check three callbacks: one stores the version and two open a dialog on the state's
 * navigator. The callbacks hold a QPointer because the state may be destroyed while the check is
 * suspended.
 */
#include "ui/app/update_notifications.h"

#include "core/appupdate/app_download.h"
#include "core/appupdate/app_update_check.h"
#include "core/async/failure.h"
#include "ui/app/navigator.h"
#include "ui/app/no_update_dialog.h"
#include "ui/app/tavro_state.h"
#include "ui/app/update_dialog.h"

#include <QDesktopServices>

namespace {
[[noreturn]] void noPlaceForDialog() {
    throw Failure::withMessage(QStringLiteral("No navigator to show the dialog on"));
}

// The pointer turns null when the state is destroyed, so it is tested at each use and never kept
// as a plain reference across a wait.
TavroState &alive(const QPointer<TavroState> &state) {
    if (!state)
        noPlaceForDialog();
    return *state;
}

Navigator &mainNavigator(const TavroState &state) {
    if (!state.navigator())
        noPlaceForDialog();
    return *state.navigator();
}
} // namespace

QCoro::Task<> UpdateNotifications::checkForUpdates(QPointer<TavroState> state, bool showNoUpdateNotification) {
    AppUpdateCheck::Presenter presenter{
        .storeLatestVersion =
            // A lambda's parameter, not the coroutine's.
            // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        [state](const QString &version) {
            // A version that arrives after the state is gone is dropped quietly, whereas the
            // dialog callbacks throw.
            if (state)
                state->setLatestVersion(version);
        },
        .showUpdateNotification = [state] { UpdateNotifications::showUpdateNotification(alive(state)); },
        .showNoUpdateNotification = [state] { UpdateNotifications::showNoUpdateNotification(alive(state)); },
    };
    // The state must exist on entry, since its logger and version are read here without a test.
    co_await AppUpdateCheck::checkForUpdates(state->logger(), state->appVersion(), showNoUpdateNotification,
                                             std::move(presenter));
}

void UpdateNotifications::showUpdateNotification(TavroState &state) {
    // Fetched before the dialog is created, so a missing navigator throws without leaving a dialog
    // behind. The dialog's version comes from the state, so it has to be stored there first.
    Navigator &navigator = mainNavigator(state);
    navigator.showDialog(new UpdateDialog(state.latestVersion(), navigator.host()));
}

void UpdateNotifications::showNoUpdateNotification(TavroState &state) {
    Navigator &navigator = mainNavigator(state);
    navigator.showDialog(new NoUpdateDialog(navigator.host()));
}

QCoro::Task<> UpdateNotifications::launchURL() {
    const QUrl url = AppDownload::url();
    // The platform's opener answers whether it could open the address.
    if (!QDesktopServices::openUrl(url))
        throw Failure::plain(QStringLiteral("Could not launch ") + url.toString());
    co_return;
}
