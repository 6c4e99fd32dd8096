/*
 * Restarts a single-shot timer at each sign of progress and aborts the reply when it runs out.
 * m_expired is set before abort(), whose signals would otherwise start the timer again or reach a
 * waiter too early.
 */
#include "core/http/stall_watch.h"

#include <QNetworkReply>

StallWatch::StallWatch(QNetworkReply *reply, std::chrono::milliseconds stall) : QObject(reply) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(stall);
    connect(&m_timer, &QTimer::timeout, this, [this, reply] {
        m_expired = true;
        reply->abort();
    });
    auto moved = [this] {
        if (!m_expired)
            m_timer.start();
    };
    connect(reply, &QNetworkReply::uploadProgress, this, moved);
    connect(reply, &QNetworkReply::downloadProgress, this, moved);
    connect(reply, &QNetworkReply::readyRead, this, moved);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    m_timer.start();
}
