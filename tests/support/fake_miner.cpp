/*
 * Stands in for a miner by counting calls, noting their arguments and waiting for set durations
 * instead of using a network.
 */
#include "fake_miner.h"

#include "core/async/delay.h"

// Shared by all instances and not reset here, so a peak carries over until a test clears it.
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

QCoro::Task<MinerTransfer> FakeMiner::update(MinerPasswords passwords, QString channel, QString version) {
    ++updates;
    lastPassword = passwords.isEmpty() ? QString() : passwords.entries().front().value;
    lastChannel = channel;
    lastVersion = version;
    // Counted before the wait, so overlapping updates see each other: a second one starting during
    // the first raises running to 2, and the peak stays 2 after both end.
    peakRunning = std::max(peakRunning, ++running);
    co_await delay(updateDuration);
    --running;
    MinerTransfer transfer;
    transfer.version = version;
    if (updateResult) {
        transfer.result = MinerTransfer::Result::Accepted;
    } else {
        transfer.result = MinerTransfer::Result::Failed;
        transfer.failureText = QStringLiteral("fake failure");
    }
    co_return transfer;
}
