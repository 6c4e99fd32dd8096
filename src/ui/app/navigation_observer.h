#pragma once

#include <QObject>

class EventLog;
class Navigator;

// Records every route change of a navigator in the event log.
class NavigationObserver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavigationObserver)

public:
    NavigationObserver(Navigator &navigator, EventLog &log, QObject *parent = nullptr);
};
