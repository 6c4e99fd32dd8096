#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

// Aborts a reply once no byte has moved in either direction for a while. Unlike the reply's own
// transfer time-out it also covers the wait for an answer after the body was sent, and it tells
// afterwards whether the abort was its doing.
class StallWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallWatch)

public:
    StallWatch(QNetworkReply *reply, std::chrono::milliseconds stall);

    bool expired() const { return m_expired; }

private:
    QTimer m_timer;
    bool m_expired = false;
};
