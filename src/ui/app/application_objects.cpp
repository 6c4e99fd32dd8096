#include "app/application_objects.h"

#include "async/failure.h"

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
    throw Failure::withMessage(QStringLiteral("No application objects above this widget"));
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
