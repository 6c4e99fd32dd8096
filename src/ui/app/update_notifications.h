#pragma once

#include <QCoroTask>
#include <QPointer>

class TavroState;

// The application update check of the root's state, with its two dialogs and the download.
class UpdateNotifications final {
public:
    UpdateNotifications() = delete;

    // The check installed into the state: stores the reported version in the state and shows the
    // dialogs on its navigator, over whatever is shown then.
    static QCoro::Task<> checkForUpdates(QPointer<TavroState> state, bool showNoUpdateNotification);
    // Throw a Failure where the main navigator is gone.
    static void showUpdateNotification(TavroState &state);
    static void showNoUpdateNotification(TavroState &state);
    // Opens this build's package address in the default browser; fails with "Could not launch " and
    // the address where it cannot be opened.
    static QCoro::Task<> launchURL();
};
