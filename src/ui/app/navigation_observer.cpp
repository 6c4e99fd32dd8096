/*
 * Connects to a navigator's two route signals and logs each name with its kind; the log is held by
 * reference and must outlive the observer.
 */
#include "ui/app/navigation_observer.h"

#include "core/eventlog/event_log.h"
#include "ui/app/navigator.h"

NavigationObserver::NavigationObserver(Navigator &navigator, EventLog &log, QObject *parent) : QObject(parent) {
    connect(&navigator, &Navigator::routePushed, this,
            [&log](const QString &name) { log.route(name, Navigator::Push); });
    connect(&navigator, &Navigator::routePopped, this,
            [&log](const QString &name) { log.route(name, Navigator::Pop); });
}
