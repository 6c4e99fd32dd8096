#include "ui/app/application_objects.h"

#include <QWidget>

ApplicationObjects::ApplicationObjects(QWidget *host) : QObject(host) {
    setObjectName(QStringLiteral("applicationObjects"));
}

ApplicationObjects::~ApplicationObjects() {
    while (!m_entries.empty()) {
        Entry entry = std::move(m_entries.back());
        m_entries.pop_back();
        entry.destroy(entry.object);
    }
}

ApplicationObjects &ApplicationObjects::of(const QWidget *widget) {
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *objects = w->findChild<ApplicationObjects *>(QString(), Qt::FindDirectChildrenOnly))
            return *objects;
    }
    // A page placed outside the window that provides its objects is a wiring fault of the program,
    // not something a user can cause: stop here instead of throwing through the event loop.
    qFatal("No application objects above the widget %s", qPrintable(widget ? widget->objectName() : QString()));
}

void *ApplicationObjects::find(std::type_index type) const {
    for (const Entry &entry : m_entries) {
        if (entry.type == type)
            return entry.object;
    }
    return nullptr;
}

void ApplicationObjects::keep(std::type_index type, void *object, std::function<void(void *)> destroy) {
    m_entries.push_back({type, object, std::move(destroy)});
}
