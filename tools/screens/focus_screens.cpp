// Saves screenshots of the main window with the keyboard focus on each kind of control that marks it
// in a way of its own (a side menu entry, a navigation bar entry, the app bar's theme button, the
// fleet screen's scan button, an entry of the language dialog), in the light and the dark theme:
//
//   tavro-focus-screens DIR
//
// The preferences go to a temporary folder; nothing is scanned and no network is touched.

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/settings/preference_store.h"
#include "ui/app/main_window.h"
#include "ui/app/navigator.h"
#include "ui/app/page_view.h"
#include "ui/app/side_menu.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace std::chrono_literals;

namespace {
// Gives the widget the focus as Tab would, so that its mark shows.
void focusByKeyboard(QWidget *widget) {
    widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
    widget->setFocus(Qt::TabFocusReason);
}

QCoro::Task<> grab(Tavro *root, QString folder) {
    MainWindow &window = root->mainWindow();
    window.activateWindow();
    co_await delay(300ms);
    // A lambda's parameter, not the coroutine's.
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
    const auto save = [&](const QString &name) {
        const QString path = QDir(folder).filePath(name);
        window.update();
        if (!window.grab().save(path))
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        else
            std::printf("%s\n", qPrintable(path));
    };
    for (const bool dark : {false, true}) {
        if (root->state().isDarkMode() != dark)
            root->state().toggleTheme();
        co_await delay(500ms);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // A lambda's parameter, not the coroutine's.
        // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
        const auto find = [&](const QString &name) { return window.findChild<QWidget *>(name); };

        focusByKeyboard(find(QStringLiteral("navigationItem2")));
        co_await delay(100ms);
        save(QStringLiteral("a11y-navigation-bar-%1.png").arg(theme));

        focusByKeyboard(find(QStringLiteral("themeButton")));
        co_await delay(100ms);
        save(QStringLiteral("a11y-app-bar-%1.png").arg(theme));

        focusByKeyboard(find(QStringLiteral("scanButton")));
        co_await delay(100ms);
        save(QStringLiteral("a11y-fleet-scan-button-%1.png").arg(theme));

        focusByKeyboard(find(QStringLiteral("menuButton")));
        qobject_cast<QAbstractButton *>(find(QStringLiteral("menuButton")))->click();
        co_await delay(100ms);
        focusByKeyboard(find(QStringLiteral("sideMenuPage1")));
        co_await delay(100ms);
        save(QStringLiteral("a11y-side-menu-%1.png").arg(theme));

        qobject_cast<QAbstractButton *>(find(QStringLiteral("sideMenuChangeLanguage")))->click();
        co_await delay(100ms);
        if (QWidget *entry = find(QStringLiteral("language_fa")))
            focusByKeyboard(entry);
        co_await delay(100ms);
        save(QStringLiteral("a11y-language-dialog-%1.png").arg(theme));
        for (QDialog *dialog : root->navigator().dialogs())
            dialog->reject();
        co_await delay(100ms);
        window.sideMenu()->close();
        co_await delay(100ms);
    }
    QApplication::quit();
}
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: tavro-focus-screens DIR\n");
        return 2;
    }
    QDir().mkpath(arguments.at(1));
    PreferenceStore::instance().setValue(QStringLiteral("self_refresh_interval"), 0);
    auto root = std::make_unique<Tavro>();
    root->state().setUpdateCheck([](bool) -> QCoro::Task<> { co_return; });
    root->start();
    QTimer::singleShot(0, &app, [&] { startDetached(grab(root.get(), arguments.at(1))); });
    return QApplication::exec();
}
