#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

class QWidget;

// The objects the root provides to every page and dialog below it: each is created the first time a
// page asks for it, shared for the rest of the run and destroyed, newest first, with the root.
class ApplicationObjects final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApplicationObjects)

public:
    explicit ApplicationObjects(QWidget *host);
    ~ApplicationObjects() override;

    // The provider of the nearest ancestor that has one. Having none is a wiring fault and stops the
    // program.
    static ApplicationObjects &of(const QWidget *widget);

    template <typename T> T &get() {
        if (void *existing = find(typeid(T)))
            return *static_cast<T *>(existing);
        auto *created = new T();
        keep(typeid(T), created, [](void *object) { delete static_cast<T *>(object); });
        return *created;
    }

private:
    struct Entry {
        std::type_index type;
        void *object;
        std::function<void(void *)> destroy;
    };

    void *find(std::type_index type) const;
    void keep(std::type_index type, void *object, std::function<void(void *)> destroy);

    std::vector<Entry> m_entries;
};
