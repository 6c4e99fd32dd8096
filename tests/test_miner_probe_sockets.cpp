#include "core/fleet/miner_manager.h"
#include "test_support.h"

#include <QDir>

namespace {
qsizetype openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size();
}
} // namespace

class TestMinerProbeSockets : public QObject {
    Q_OBJECT

private slots:
    void aLargeScanKeepsNoSocketOfAnEndedProbe() {
        if (!QDir(QStringLiteral("/proc/self/fd")).exists())
            QSKIP("needs /proc/self/fd");
        // Nothing listens on these addresses: every probe is refused at once. A socket kept per ended
        // probe would exhaust the descriptors of a /16 scan and make the probes after it fail silently.
        const qsizetype before = openDescriptors();
        MinerManager manager;
        runTask(manager.findMiners(MinerScanRange::fromInterval(QHostAddress(QStringLiteral("127.2.0.0")),
                                                                QHostAddress(QStringLiteral("127.2.11.255")))),
                std::chrono::minutes(2));
        QTest::qWait(100);
        const qsizetype after = openDescriptors();
        QVERIFY2(after - before < 64,
                 qPrintable(QStringLiteral("%1 descriptors before, %2 after").arg(before).arg(after)));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestMinerProbeSockets)
#include "test_miner_probe_sockets.moc"
