#include "fake_miner.h"

#include "async/delay.h"

int FakeMiner::running = 0;
int FakeMiner::peakRunning = 0;

namespace {
QUrl uriFor(const QString &host, int port) {
    QUrl uri;
    uri.setScheme(QStringLiteral("http"));
    uri.setHost(host);
    uri.setPort(port);
    uri.setPath(QStringLiteral("/"));
    return uri;
}
} // namespace

FakeMiner::FakeMiner(const QString &host, int port) : Miner(uriFor(host, port)) {}

QCoro::Task<> FakeMiner::refresh() {
    ++refreshes;
    co_await delay(refreshDuration);
}

QCoro::Task<bool> FakeMiner::update(QString password, QString channel) {
    ++updates;
    lastPassword = password;
    lastChannel = channel;
    peakRunning = std::max(peakRunning, ++running);
    co_await delay(updateDuration);
    --running;
    co_return updateResult;
}

void FakeMiner::setInfo(const QStringList &info) {
    m_info = info;
    emit changed();
}

void FakeMiner::setFwVersion(const std::optional<QString> &version) {
    m_fwVersion = version;
    emit changed();
}

void FakeMiner::setUpdates(const QList<KorvelUpdate> &updates) {
    m_updates = updates;
    emit changed();
}

void FakeMiner::setStatus(bool hasProgress, const MinerStatusChange &change) {
    m_status.set(hasProgress, change);
    emit changed();
}
