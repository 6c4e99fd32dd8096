#pragma once

#include <QObject>

// A request to end running work early, shared by whoever runs it. Work that can be cut (a transfer)
// watches `requested`; work between steps asks isRequested().
class Cancellation final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Cancellation)

public:
    explicit Cancellation(QObject *parent = nullptr) : QObject(parent) {}

    bool isRequested() const { return m_requested; }
    void request() {
        if (m_requested)
            return;
        m_requested = true;
        emit requested();
    }
    void reset() { m_requested = false; }

signals:
    void requested();

private:
    bool m_requested = false;
};
