// Takes the user's manual's screenshots from the real application on a simulated farm: the root,
// its window and its pages as the desktop program builds them, driven through their controls as a
// user would, against tavro_minersim's miners and update host on loopback addresses.
//
//   tavro-manual-screens DIR [--full]
//
// Without --full it takes a reduced set (the fleet after a scan, the event log, the settings in
// Persian) on a small farm without delays, fast enough for the test suite. It ends with status 1,
// naming the screen, when a screen cannot be brought up or captured. The miners listen on port 80 of
// 127.0.12.x and the miner password is read from the session's keyring, so it runs inside the test
// sandbox (scripts/screenshots.sh, test_manual_screenshots).

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/settings/preference_store.h"
#include "miner_simulator.h"
#include "ui/app/application_objects.h"
#include "ui/app/main_window.h"
#include "ui/app/tavro.h"
#include "ui/app/tavro_state.h"
#include "ui/miner/miner_filter_proxy.h"
#include "update_host_simulator.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

const QStringList Models{QStringLiteral("KX19 Pro"), QStringLiteral("KX21"), QStringLiteral("KX17 Hydro")};
const QString Platform = QStringLiteral("cvitek");
const QString InstallType = QStringLiteral("nand");
const QString LatestVersion = QStringLiteral("2024.3.1");
// The farm's first address: a block no test binds.
const QString FirstAddress = QStringLiteral("127.0.12.2");

// What the run is asked for.
struct Plan {
    QString folder;
    bool full = false;
    int miners = 4;
    int delayMs = 0;
    // In a full run, the miner whose upload fails, so that the rollout halts after its wave.
    int failingMiner = -1;
};

class ScreenFailure final : public std::runtime_error {
public:
    explicit ScreenFailure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

QCoro::Task<> waitFor(std::function<bool()> condition, std::chrono::milliseconds limit, QString what) {
    for (auto waited = 0ms; !condition(); waited += 50ms) {
        if (waited >= limit)
            throw ScreenFailure(QStringLiteral("timed out waiting for %1").arg(what));
        co_await delay(50ms);
    }
}

template <typename T> T *child(const QWidget &window, const QString &name) {
    auto *found = window.findChild<T *>(name);
    if (found == nullptr || !found->isVisible())
        throw ScreenFailure(QStringLiteral("no visible %1 on the screen").arg(name));
    return found;
}

// A capture that shows a screen has many colours; a blank or unpainted window has one or two.
void save(MainWindow &window, const QString &folder, const QString &name) {
    // The picture shows the screen, not where the keyboard happens to be.
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    window.update();
    const QImage image = window.grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height() && colours.size() <= 16; y += 7) {
        for (int x = 0; x < image.width() && colours.size() <= 16; x += 7)
            colours.insert(image.pixel(x, y));
    }
    if (image.isNull() || colours.size() <= 16)
        throw ScreenFailure(QStringLiteral("%1: the window could not be captured").arg(name));
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path, "PNG"))
        throw ScreenFailure(QStringLiteral("%1 could not be written").arg(path));
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

QCoro::Task<> setTheme(Tavro &root, bool dark) {
    if (root.state().isDarkMode() != dark)
        root.state().toggleTheme();
    co_await delay(std::chrono::milliseconds(Tavro::ThemeFadeMs + 150));
}

QCoro::Task<> showPage(Tavro &root, int index) {
    root.state().navigateToPage(index);
    co_await delay(400ms);
}

QCoro::Task<> takeScreens(Tavro &root, Plan plan) {
    MainWindow &window = root.mainWindow();
    MinerManager &fleet = root.objects().get<MinerManager>();
    FleetOperations &operations = FleetOperations::of(fleet);
    co_await delay(300ms);

    // The fleet after a scan, every miner's information and offers read.
    child<QAbstractButton>(window, QStringLiteral("scanButton"))->click();
    co_await waitFor(
        [&] {
            if (operations.isScanning() || fleet.size() != plan.miners)
                return false;
            for (const auto &miner : fleet) {
                if (!miner->fwVersion() || miner->updates().isEmpty())
                    return false;
            }
            return true;
        },
        60s, QStringLiteral("the scan to find %1 miners").arg(plan.miners));
    co_await delay(300ms);
    save(window, plan.folder, QStringLiteral("fleet-light.png"));

    if (plan.full) {
        // Filtered by model and by status, in the dark theme.
        child<QLineEdit>(window, QStringLiteral("fleetFilter"))->setText(QStringLiteral("KX21"));
        auto *status = child<QComboBox>(window, QStringLiteral("statusFilter"));
        status->setCurrentIndex(status->findData(static_cast<int>(MinerFilterProxy::Status::UpdateAvailable)));
        co_await setTheme(root, true);
        save(window, plan.folder, QStringLiteral("fleet-filter-dark.png"));
        child<QLineEdit>(window, QStringLiteral("fleetFilter"))->clear();
        status->setCurrentIndex(0);
        co_await setTheme(root, false);

        // A staged rollout of every miner: its confirmation, a wave after the canary, the halt.
        fleet.selectAll();
        co_await delay(200ms);
        child<QAbstractButton>(window, QStringLiteral("updateButton"))->click();
        co_await waitFor([&] { return window.findChild<QWidget *>(QStringLiteral("updateConfirmDialog")) != nullptr; },
                         5s, QStringLiteral("the update's confirmation"));
        child<QComboBox>(window, QStringLiteral("updateModeBox"))->setCurrentIndex(1);
        co_await delay(400ms);
        save(window, plan.folder, QStringLiteral("update-confirm-light.png"));
        child<QAbstractButton>(window, QStringLiteral("updateConfirmButton"))->click();

        StagedRollout &rollout = operations.rollout();
        co_await waitFor(
            [&] {
                if (rollout.currentWave() < 2)
                    return false;
                int moving = 0;
                for (const auto &miner : fleet) {
                    const double progress = miner->status().progress();
                    moving += progress > 0.15 && progress < 0.85 ? 1 : 0;
                }
                return moving >= 3;
            },
            90s, QStringLiteral("the second wave's transfers"));
        save(window, plan.folder, QStringLiteral("fleet-rollout-light.png"));

        co_await waitFor([&] { return rollout.state() == StagedRollout::State::Halted; }, 120s,
                         QStringLiteral("the rollout to halt on the failing miner"));
        co_await setTheme(root, true);
        co_await delay(300ms);
        save(window, plan.folder, QStringLiteral("fleet-halted-dark.png"));
        co_await setTheme(root, false);
        child<QAbstractButton>(window, QStringLiteral("resumeRolloutButton"))->click();
        co_await waitFor([&] { return rollout.state() == StagedRollout::State::Completed; }, 120s,
                         QStringLiteral("the resumed rollout to complete"));

        co_await showPage(root, TavroState::HistoryPage);
        co_await waitFor([&] { return window.findChild<QWidget *>(QStringLiteral("historyTable")) != nullptr; }, 5s,
                         QStringLiteral("the history page"));
        co_await delay(500ms);
        save(window, plan.folder, QStringLiteral("history-light.png"));
    }

    co_await setTheme(root, true);
    co_await showPage(root, 3);
    child<QWidget>(window, QStringLiteral("eventLogList"));
    save(window, plan.folder, QStringLiteral("event-log-dark.png"));
    co_await setTheme(root, false);

    if (plan.full) {
        // A timed connection to a "pool" that is the simulated update host, on loopback.
        co_await showPage(root, 2);
        child<QLineEdit>(window, QStringLiteral("customPoolAddress"))->setText(QStringLiteral("127.0.0.1"));
        child<QLineEdit>(window, QStringLiteral("customPort"))
            ->setText(
                QString::number(qEnvironmentVariable("TAVRO_UPDATE_BASE_URL").section(QLatin1Char(':'), -1).toInt()));
        child<QAbstractButton>(window, QStringLiteral("pingButton"))->click();
        co_await delay(2s);
        save(window, plan.folder, QStringLiteral("network-tools-light.png"));
    }

    root.state().changeLanguage(QStringLiteral("fa"));
    co_await showPage(root, 1);
    if (window.layoutDirection() != Qt::RightToLeft)
        throw ScreenFailure(QStringLiteral("the window is not right to left in Persian"));
    save(window, plan.folder, QStringLiteral("settings-fa-light.png"));
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavro"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    Plan plan;
    plan.full = arguments.contains(QStringLiteral("--full"));
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')))
            plan.folder = argument;
    }
    if (plan.folder.isEmpty() || !QDir().mkpath(plan.folder)) {
        std::fprintf(stderr, "Usage: tavro-manual-screens DIR [--full]\n");
        return 2;
    }
    if (plan.full) {
        plan.miners = 12;
        plan.delayMs = 120;
        plan.failingMiner = 5;
    }

    try {
        UpdateHostSimulator updateHost;
        updateHost.listen(0);
        UpdateHostSimulator::Image image;
        // Large and slow enough in a full run that the rings can be seen filling.
        image.size = plan.full ? 3 * 1024 * 1024 : 64 * 1024;
        image.chunkDelayMs = plan.full ? 60 : 0;
        const struct {
            QString channel;
            QString version;
        } releases[] = {{QStringLiteral("latest"), LatestVersion},
                        {QStringLiteral("stable"), QStringLiteral("2024.2.5")}};
        QJsonArray catalogue;
        MinerSimulator simulator;
        for (const auto &release : releases) {
            const QString name = QStringLiteral("sorbexos-%1.img").arg(release.version);
            image.etag = '"' + release.version.toUtf8() + '"';
            const QUrl url = updateHost.addImage(name, image);
            catalogue.append(QJsonObject{{QStringLiteral("channel"), release.channel},
                                         {QStringLiteral("version"), release.version},
                                         {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                                         {QStringLiteral("url"), url.toString()}});
            simulator.setImageVersion(updateHost.imageSha256(name), release.version);
        }
        for (const QString &model : Models)
            updateHost.setCatalogue(model, Platform, InstallType, catalogue);

        const QHostAddress first(FirstAddress);
        simulator.addMiners(first, plan.miners);
        int index = 0;
        for (SimulatedMiner *miner : simulator.miners()) {
            miner->info.insert(QStringLiteral("model"), Models.at(index % Models.size()));
            miner->info.insert(QStringLiteral("platform"), Platform);
            miner->info.insert(QStringLiteral("install_type"), InstallType);
            miner->info.insert(QStringLiteral("fw_version"),
                               index % 4 == 3 ? LatestVersion : QStringLiteral("2023.11.2"));
            for (const QString &path : {QStringLiteral("/"), QStringLiteral("/api/v1/info"),
                                        QStringLiteral("/api/v1/unlock"), QStringLiteral("/api/v1/firmware/update")})
                miner->faults[path].delayMs = plan.delayMs;
            if (index == plan.failingMiner)
                miner->faults[QStringLiteral("/api/v1/firmware/update")].status = 500;
            ++index;
        }
        qputenv("TAVRO_UPDATE_BASE_URL", updateHost.baseUrl().toString().toUtf8());

        // The profile's preferences: the farm's range before anything can scan, and waves that
        // grow past the canary.
        QSettings &store = PreferenceStore::instance();
        store.setValue(QStringLiteral("scan_interval_first"), FirstAddress);
        store.setValue(QStringLiteral("scan_interval_last"),
                       QHostAddress(first.toIPv4Address() + static_cast<quint32>(plan.miners - 1)).toString());
        store.setValue(QStringLiteral("max_parallel_updates"), 6);
        store.setValue(QStringLiteral("self_refresh_interval"), 0);
        store.sync();

        Tavro root;
        root.mainWindow().resize(1100, 700);
        root.start();
        int status = 0;
        QTimer::singleShot(0, &app, [&] {
            startDetached([](Tavro *tavro, Plan asked, int *result) -> QCoro::Task<> {
                try {
                    co_await takeScreens(*tavro, asked);
                } catch (const std::exception &error) {
                    std::fprintf(stderr, "tavro-manual-screens: %s\n", error.what());
                    *result = 1;
                }
                QCoreApplication::exit(*result);
            }(&root, plan, &status));
        });
        return QApplication::exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tavro-manual-screens: %s\n", error.what());
        return 1;
    }
}
