#include "fake_miner.h"

#include "core/async/delay.h"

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

QCoro::Task<bool> FakeMiner::update(MinerPasswords passwords, QString channel, QString version) {
    ++updates;
    lastPassword = passwords.isEmpty() ? QString() : passwords.entries().front().value;
    lastChannel = channel;
    lastVersion = version;
    peakRunning = std::max(peakRunning, ++running);
    co_await delay(updateDuration);
    --running;
    m_lastUpdate = updateResult
                       ? MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Succeeded)
                       : MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Failed, QStringLiteral("fake failure"));
    co_return updateResult;
}
