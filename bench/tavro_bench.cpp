// Measures Tavro's own work against the simulator: a firmware download through the cache, a scan,
// and a bulk update. Prints one line of figures per run; bench/run.sh puts them beside curl and nmap.
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/digest/sha256_digest.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/korvel/korvel_update_cache.h"
#include "core/miner/miner_scan_range.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <ctime>

namespace {

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The processor time of the whole process so far, user and system apart, in seconds.
struct ProcessorTime {
    double user = 0;
    double system = 0;

    static ProcessorTime now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
    }
    ProcessorTime operator-(const ProcessorTime &other) const { return {user - other.user, system - other.system}; }
    // The work of the program without `overhead` seconds of the benchmark's own.
    double total(double overhead = 0) const { return user + system - overhead; }
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Samples the number of open descriptors while work runs, and keeps what the sampling itself costs:
// listing /proc/self/fd with thousands of sockets open takes milliseconds, which are not the scan's.
class DescriptorSampler final {
public:
    DescriptorSampler() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(20);
    }
    void sample() {
        const double start = threadSeconds();
        // readdir only: a stat per entry would cost more than the work being measured.
        DIR *directory = ::opendir("/proc/self/fd");
        if (!directory)
            return;
        qsizetype count = 0;
        while (const dirent *entry = ::readdir(directory))
            count += entry->d_name[0] != '.';
        ::closedir(directory);
        // The directory's own descriptor is not the program's.
        m_peak = std::max(m_peak, count - 1);
        m_cost += threadSeconds() - start;
    }
    qsizetype peak() const { return m_peak; }
    // The processor time spent sampling so far, in seconds.
    double cost() const { return m_cost; }

private:
    QTimer m_timer;
    qsizetype m_peak = 0;
    double m_cost = 0;
};

std::shared_ptr<const MinerScanRange> rangeOf(const QString &first, const QString &last) {
    return MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));
}

// Times one fetch through the cache; returns the seconds and the file result.
QCoro::Task<std::pair<double, KorvelCacheEvent>> timedFetch(KorvelUpdateCache *cache, QUrl url) {
    KorvelCacheEvent result;
    KorvelUpdateCache::Sink keepFile = [&result](KorvelCacheEvent event) {
        if (event.kind == KorvelCacheEvent::Kind::File)
            result = std::move(event);
    };
    QElapsedTimer clock;
    clock.start();
    co_await cache->fileEvents(url, keepFile);
    co_return std::pair{double(clock.nsecsElapsed()) / 1e9, result};
}

// The download of an image (its SHA-256 taken on the way), then the same image served from disk,
// which checks its size and SHA-256 first.
QCoro::Task<> download(QUrl url) {
    QTemporaryDir dir;
    KorvelUpdateCache::Config config;
    config.imageDirectory = dir.filePath(QStringLiteral("korvelupdatecache"));
    config.indexFile = dir.filePath(QStringLiteral("index.json"));
    KorvelUpdateCache cache(config);
    const auto [seconds, downloaded] = co_await timedFetch(&cache, url);
    const double megabytes = double(QFileInfo(downloaded.filePath).size()) / 1e6;
    std::printf("tavro download (SHA-256 by %s on the way): %.1f MB in %.3f s = %.1f MB/s, peak resident %.1f MB\n",
                Sha256Digest::implementation(), megabytes, seconds, megabytes / seconds, peakResidentMegabytes());
    const auto [verifySeconds, served] = co_await timedFetch(&cache, url);
    std::printf("tavro verify (%s served from disk after checking size and SHA-256): %.1f MB in %.3f s\n",
                qPrintable(served.source), megabytes, verifySeconds);
}

QCoro::Task<> scan(QString first, QString last) {
    MinerManager manager;
    DescriptorSampler descriptors;
    const auto range = rangeOf(first, last);
    const ProcessorTime before = ProcessorTime::now();
    QElapsedTimer clock;
    clock.start();
    co_await manager.findMiners(range);
    const double scanned = double(clock.nsecsElapsed()) / 1e9;
    const ProcessorTime scanning = ProcessorTime::now() - before;
    const double samplingWhileScanning = descriptors.cost();
    co_await manager.waitForFirstRefreshes();
    const double refreshed = double(clock.nsecsElapsed()) / 1e9;
    const ProcessorTime all = ProcessorTime::now() - before;
    const double sampling = descriptors.cost();
    descriptors.sample();
    const double addresses = double(range->size());
    std::printf("tavro scan %s-%s: %lld miners found, scan %.3f s, first refreshes ended %.3f s, peak resident "
                "%.1f MB, peak open descriptors %lld, peak probes in flight %d\n",
                qPrintable(first), qPrintable(last), static_cast<long long>(manager.size()), scanned, refreshed,
                peakResidentMegabytes(), static_cast<long long>(descriptors.peak()), manager.peakProbesInFlight());
    // The found miners' own requests (probe, information, catalogue) are in these figures too; the
    // descriptor sampling is not.
    std::printf("tavro scan processor time: scan %.3f s (user %.3f, system %.3f, less %.3f s of descriptor "
                "sampling), %.2f us per address; with the first refreshes %.3f s, %.2f us per address\n",
                scanning.total(samplingWhileScanning), scanning.user, scanning.system, samplingWhileScanning,
                scanning.total(samplingWhileScanning) * 1e6 / addresses, all.total(sampling),
                all.total(sampling) * 1e6 / addresses);
}

QCoro::Task<> update(QString first, QString last, int limit) {
    MinerManager manager;
    co_await manager.findMiners(rangeOf(first, last));
    co_await manager.waitForFirstRefreshes();
    manager.selectAll();
    const double before = peakResidentMegabytes();
    QElapsedTimer clock;
    clock.start();
    const BulkUpdateResult updated = co_await FleetOperations::of(manager).update(
        UpdatePlan::of(manager.selection(), {.channel = QStringLiteral("latest"), .limit = limit}),
        []() -> QCoro::Task<MinerPasswords> { co_return MinerPasswords(QStringLiteral("pelko")); });
    const bool result = updated.allSucceeded();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("tavro bulk update of %lld miners at limit %d: %s in %.3f s, peak resident %.1f MB (%.1f MB before), "
                "image downloads %d\n",
                static_cast<long long>(manager.size()), limit, result ? "all succeeded" : "FAILURES", seconds,
                peakResidentMegabytes(), before, KorvelUpdateCache::instance().downloadsStarted());
}

QCoro::Task<> run(QStringList arguments) {
    int status = 0;
    try {
        const QString command = arguments.value(1);
        if (command == QLatin1String("download") && arguments.size() == 3)
            co_await download(QUrl(arguments[2]));
        else if (command == QLatin1String("scan") && arguments.size() == 4)
            co_await scan(arguments[2], arguments[3]);
        else if (command == QLatin1String("update") && arguments.size() == 5)
            co_await update(arguments[2], arguments[3], arguments[4].toInt());
        else {
            std::fprintf(stderr, "usage: tavro-bench download URL | scan FIRST LAST | update FIRST LAST LIMIT\n");
            status = 2;
        }
    } catch (...) {
        std::fprintf(stderr, "tavro-bench: %s\n", qPrintable(errorText(std::current_exception())));
        status = 1;
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, [] { startDetached(run(QCoreApplication::arguments())); });
    return QCoreApplication::exec();
}
