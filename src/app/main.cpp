#include "app/platform_services.h"
#include "core/async/failure.h"
#include "core/async/uncaught_error_handler.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/json_lines_sink.h"
#include "ui/app/application_font.h"
#include "ui/app/tavro.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption eventLogOption(QStringLiteral("event-log"),
                                            QStringLiteral("Also append every event log record to FILE as JSON lines."),
                                            QStringLiteral("FILE"));
    parser.addOption(eventLogOption);
    {
        // --help, --version and bad options are answered before the window system is asked for,
        // so they work without a display.
        QCoreApplication options(argc, argv);
        parser.process(options);
    }

    QApplication application(argc, argv);
    // Matches the installed desktop entry, for the window's icon and grouping on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("tavro"));
    ApplicationFont::apply();

    JsonLinesSink sink;
    if (parser.isSet(eventLogOption)) {
        try {
            sink.open(parser.value(eventLogOption), EventLog::instance());
        } catch (const Failure &failure) {
            // The application is still of use without the copy on disk.
            UncaughtErrorHandler::writeToStderr(failure.text());
        }
    }

    // A missing helper program is no fault of the run: it is told as a plain line, not as an error.
    PlatformServices::registerAll(PlatformServices::forPlatform(PlatformServices::current()),
                                  UncaughtErrorHandler::writeToStderr, [](const QString &notice) {
                                      std::fprintf(stderr, "%s\n", notice.toLocal8Bit().constData());
                                      std::fflush(stderr);
                                  });

    Tavro root;
    root.start();
    return QApplication::exec();
}
