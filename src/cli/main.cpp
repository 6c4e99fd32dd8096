// tavro-cli: the command-line front end. Scans for miners and updates their firmware without a
// desktop, on the same core, preferences and credential storage as the desktop application.

#include "cli/cli_application.h"
#include "core/async/detached.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The same names as the desktop application: its preferences, credentials and download cache.
    QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));

    CliApplication cli(QCoreApplication::arguments().mid(1));
    // Started from the running loop, so that exit() always finds a loop to end.
    QTimer::singleShot(0, &app, [&cli] {
        startDetached([](CliApplication *application) -> QCoro::Task<> {
            const int code = co_await application->run();
            QCoreApplication::exit(code);
        }(&cli));
    });
    return QCoreApplication::exec();
}
