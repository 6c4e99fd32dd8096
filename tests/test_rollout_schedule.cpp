// The maintenance window and pacing of staged rollouts, by a clock of the test's own: the rules (a
// start time already past, a window that crosses midnight, one already over for today), and rollouts
// over simulated miners that wait for their start, pause between waves, finish the wave that runs when
// the window closes but start no other, go on in the next opening when resumed, and keep to the wall
// clock when it jumps.

#include "core/async/delay.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/rollout_clock.h"
#include "core/fleet/rollout_schedule.h"
#include "core/fleet/staged_rollout.h"
#include "core/http/http_limits.h"
#include "core/miner/miner_korvel_os.h"
#include "core/miner/miner_passwords.h"
#include "core/miner/miner_scan_range.h"
#include "miner_simulator.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Runs staged rollouts against six simulated miners and a simulated update host, with the
// rollout's wall clock replaced by one that moves only when it is slept on, jumped or set. init()
// builds host, farm and manager anew for each test function; a test that runs a rollout then calls
// startClockAt(), builds a plan from options() and runs start() to its end. Uploads and restarts
// take real time but none on the test clock, so wave start times can be compared exactly. The
// window and texts tables, and the summer time case, check RolloutSchedule alone without a
// rollout.
const QDate Today(2026, 3, 10);
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
constexpr int FarmSize = 6; // waves of 1, 2, 2, 1 with a canary of 1 and two at a time

// Indexes 0 to 5 give last numbers 2 to 7, an unbroken range, so init() can find the whole farm
// with one scan interval.
QHostAddress farmAddress(int index) {
    return QHostAddress(QStringLiteral("127.0.28.%1").arg(index + 2));
}

// "HH:mm" today, or "+1 HH:mm" a day later, "-1 HH:mm" a day earlier; empty for none.
QDateTime when(const QString &text) {
    // An invalid QDateTime stands for "no such moment"; the window table uses it for a span that
    // does not close.
    if (text.isEmpty())
        return {};
    // In "+1 04:00" the blank is at 2, so the days are "+1" and the time starts at 3. Without a
    // blank the index is -1, and mid(0) takes the whole text as the time.
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    const int days = blank < 0 ? 0 : text.left(blank).toInt();
    return QDateTime(Today.addDays(days), QTime::fromString(text.mid(blank + 1), QStringLiteral("HH:mm")));
}

// Empty means the schedule has no such bound. Other text goes through parseTime(), which gives
// nothing for text it refuses, so a mistyped time in a table row would look like a missing bound.
std::optional<QTime> timeOf(const QString &text) {
    return text.isEmpty() ? std::nullopt : RolloutSchedule::parseTime(text);
}

// Handed to start() as a function, so the rollout itself decides when to ask for the passwords.
QCoro::Task<MinerPasswords> factoryPassword() {
    co_return MinerPasswords(QStringLiteral("pelko"));
}

// The wall clock of a test: a sleep moves it on by its length at once; a jump, as a suspended computer
// or a clock set by hand makes, moves it after the sleep with the given number.
class TestClock final : public RolloutClock {
public:
    explicit TestClock(QDateTime start) : m_now(std::move(start)) {}

    QDateTime now() const override { return m_now; }
    QCoro::Task<> sleep(std::chrono::milliseconds duration) override {
        // The length asked for is recorded before any jump, so sleeps() shows what the rollout
        // requested and not how far the clock really moved.
        m_sleeps.push_back(duration);
        m_now = m_now.addMSecs(duration.count());
        // The size already counts the running sleep, so a jump after 10 comes with the tenth one,
        // on top of its own length. The list only grows, so the number matches once and the jump
        // happens once.
        if (m_jump && m_jump->first == int(m_sleeps.size()))
            m_now = m_now.addSecs(m_jump->second);
        // A turn of the event loop, as a real sleep gives.
        co_await delay(0ms);
    }

    // Moves the time without adding to the recorded sleeps, so a test can change the hour while a
    // wave runs.
    void set(QDateTime now) { m_now = std::move(now); }
    void jumpAfter(int sleeps, qint64 seconds) { m_jump = {sleeps, seconds}; }
    const std::vector<std::chrono::milliseconds> &sleeps() const { return m_sleeps; }

private:
    QDateTime m_now;
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::optional<std::pair<int, qint64>> m_jump;
};

} // namespace

class TestRolloutSchedule : public QObject {
    Q_OBJECT

    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_farm;
    std::unique_ptr<MinerManager> m_manager;
    // Shared with the rollout, so a test can still move the time while the rollout reads it.
    // init() leaves it alone, so each test that runs a rollout has to call startClockAt() first.
    std::shared_ptr<TestClock> m_clock;
    // The clock's time at each wave's start.
    QList<QDateTime> m_waveStarts;

    // Looked up from the current manager on each call, because init() makes a new manager for
    // every test function and a kept reference would point into the old one.
    FleetOperations &operations() const { return FleetOperations::of(*m_manager); }
    StagedRollout &rollout() const { return operations().rollout(); }
    std::vector<std::shared_ptr<Miner>> fleet() const { return {m_manager->begin(), m_manager->end()}; }
    // Counts over the whole farm, so a total of FarmSize does not show by itself that each miner
    // got one; aClosingWindowHaltsAfterTheRunningWave() checks that by address.
    int uploads() const { return int(m_farm->requestsTo(UploadPath).size()); }

    // A canary of one miner and a limit of two cut the farm of six into waves of 1, 2, 2 and 1,
    // and the tests rely on these sizes for their wave and upload counts.
    static UpdateChoices options(RolloutSchedule schedule) {
        UpdateChoices options;
        options.canary = WavePlan::Canary{1, false};
        options.haltAtPercent = 0;
        options.confirmWait = 10s;
        // Has to name the channel of the catalogue entry made in init(), or there would be no
        // image to offer.
        options.channel = QStringLiteral("latest");
        options.limit = 2;
        options.schedule = schedule;
        return options;
    }
    // Takes the text form of when(). The clock is new each time, so its sleeps count from zero,
    // and it has to be in place before start() first asks for the time.
    void startClockAt(const QString &time) {
        m_clock = std::make_shared<TestClock>(when(time));
        rollout().setClock(m_clock);
    }

private slots:
    // These settings hold for the whole process, so they are made once. They are real durations
    // that the test clock does not shorten: without them each simulated restart would be watched
    // at the program's own pace.
    void initTestCase() {
        HttpLimits::current().answerDeadline = 2s;
        MinerKorvelOS::setRestartWatch({.firstDelay = 20ms, .interval = 30ms, .limit = 20s});
    }

    void init() {
        EventLog::instance().clear();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        // Set before the miners are searched for, because their refresh already reads the
        // catalogue from the update host. It is set again for each test function, as each has a
        // host of its own.
        qputenv("TAVRO_UPDATE_BASE_URL", m_host->baseUrl().toString().toUtf8());
        const QUrl image = m_host->addImage(QStringLiteral("fw-2.0.bin"), {.size = 8000});
        // Filed under S19, the model that the simulated miners below report, and pointing to the
        // image just added.
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{QJsonObject{
                {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", image.toString()}}});
        m_farm = std::make_unique<MinerSimulator>();
        for (int i = 0; i < FarmSize; ++i)
            m_farm->addMiner(farmAddress(i)).info =
                SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(i));
        // The farm knows the image by its digest, and the version tied to it is the 2.0 that the
        // catalogue offers.
        m_farm->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));
        m_manager = std::make_unique<MinerManager>();
        runTask(m_manager->findMiners(MinerScanRange::fromInterval(farmAddress(0), farmAddress(FarmSize - 1))));
        // A plan is built from what the miners have reported, so a test may start only after each
        // has been read once.
        runTask(m_manager->waitForFirstRefreshes());
        // The expected waves hold for exactly six miners. A failed check in init() makes Qt Test
        // skip the test function, so no rollout runs on a smaller farm.
        QCOMPARE(m_manager->size(), FarmSize);
        m_waveStarts.clear();
        // m_clock is read when a wave starts and not when this is connected, so the clock that
        // startClockAt() sets later is the one used. Being connected first, this handler also runs
        // before any that a test adds to the same signal.
        connect(&rollout(), &StagedRollout::waveStarted, this, [this] { m_waveStarts << m_clock->now(); });
    }

    // The manager goes first, while the simulators its miners talk to still exist. Left to the
    // next init(), the host would be replaced while the old manager was still alive.
    void cleanup() {
        m_manager.reset();
        m_farm.reset();
        m_host.reset();
    }

    // Each row gives the time now, the two optional bounds and the span expected, written in the
    // notation of when(). An opening equal to now means that waves may start at once; an empty
    // closing means that the window stays open.
    void window_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("until");
        QTest::addColumn<QString>("opens");
        QTest::addColumn<QString>("closes");

        QTest::newRow("no schedule") << "10:00"
                                     << ""
                                     << ""
                                     << "10:00"
                                     << "";
        QTest::newRow("a start later today") << "10:00"
                                             << "22:00"
                                             << ""
                                             << "22:00"
                                             << "";
        // A start without an end has no window that could be missed, so 08:00 seen at 10:00 means
        // now and not tomorrow at 08:00.
        QTest::newRow("a start already past starts at once") << "10:00"
                                                             << "08:00"
                                                             << ""
                                                             << "10:00"
                                                             << "";
        // The start belongs to the window: at exactly 22:00 there is nothing left to wait for.
        QTest::newRow("a start now") << "22:00"
                                     << "22:00"
                                     << ""
                                     << "22:00"
                                     << "";
        QTest::newRow("an end later today") << "10:00"
                                            << ""
                                            << "18:00"
                                            << "10:00"
                                            << "18:00";
        // An end alone means the next time the clock shows it, which at 19:00 is 18:00 tomorrow,
        // so the window is open for 23 hours.
        QTest::newRow("an end already past today closes tomorrow") << "19:00"
                                                                   << ""
                                                                   << "18:00"
                                                                   << "19:00"
                                                                   << "+1 18:00";
        QTest::newRow("inside a window") << "09:00"
                                         << "08:00"
                                         << "10:00"
                                         << "09:00"
                                         << "10:00";
        QTest::newRow("before a window") << "07:00"
                                         << "08:00"
                                         << "10:00"
                                         << "08:00"
                                         << "10:00";
        // With both bounds a start already past is not taken as "now", as a lone start is: once
        // the end has gone by too, the whole window moves to the next day.
        QTest::newRow("a window over for today opens tomorrow") << "11:00"
                                                                << "08:00"
                                                                << "10:00"
                                                                << "+1 08:00"
                                                                << "+1 10:00";
        // The end does not belong to the window, so at exactly 10:00 it is over and the next one
        // is tomorrow's.
        QTest::newRow("a window closes the moment it ends") << "10:00"
                                                            << "08:00"
                                                            << "10:00"
                                                            << "+1 08:00"
                                                            << "+1 10:00";
        // An end earlier in the day than the start belongs to the day after it: 22:00 today until
        // 04:00 tomorrow.
        QTest::newRow("crossing midnight, before it") << "12:00"
                                                      << "22:00"
                                                      << "04:00"
                                                      << "22:00"
                                                      << "+1 04:00";
        QTest::newRow("crossing midnight, in its evening") << "23:00"
                                                           << "22:00"
                                                           << "04:00"
                                                           << "23:00"
                                                           << "+1 04:00";
        // The window running at 02:00 opened yesterday at 22:00, so looking only at today's
        // opening would wait 20 hours for nothing. It closes at 04:00 today, not tomorrow.
        QTest::newRow("crossing midnight, in its morning") << "02:00"
                                                           << "22:00"
                                                           << "04:00"
                                                           << "02:00"
                                                           << "04:00";
        // Yesterday's window ended at 04:00 and today's has not begun, so the next opening is this
        // evening.
        QTest::newRow("crossing midnight, after it") << "05:00"
                                                     << "22:00"
                                                     << "04:00"
                                                     << "22:00"
                                                     << "+1 04:00";
        // Equal bounds make a window of 24 hours, not an empty one. At 05:00 the one opened
        // yesterday at 06:00 still runs, for one more hour.
        QTest::newRow("a whole day: always inside one") << "05:00"
                                                        << "06:00"
                                                        << "06:00"
                                                        << "05:00"
                                                        << "06:00";
    }
    void window() {
        QFETCH(QString, now);
        QFETCH(QString, start);
        QFETCH(QString, until);
        QFETCH(QString, opens);
        QFETCH(QString, closes);
        RolloutSchedule schedule;
        schedule.startAt = timeOf(start);
        schedule.until = timeOf(until);
        const RolloutSchedule::Span span = schedule.spanAt(when(now));
        QCOMPARE(span.opens, when(opens));
        QCOMPARE(span.closes, when(closes));
        // Checked only for a window that ends, since an invalid time has no order. A span may not
        // be empty, or a rollout would wait for an opening in which no wave can start.
        if (span.closes.isValid())
            QVERIFY(span.opens < span.closes);
    }

    // A start that the change to summer time skips is not lost: it comes with the hour after the gap,
    // and the wait for it is the true time between, not the difference of the clock faces.
    void aStartInTheSkippedHourComesAfterIt() {
        // qgetenv() gives a null array for a variable that is not set, which differs from one set
        // to nothing; the guard below needs this to unset it again.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Europe/Berlin");
        // QVERIFY and QSKIP leave the function early, so only a scope guard restores the zone on
        // each way out, before other tests use local times.
        const auto restore = qScopeGuard([&zone] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
        });
        const QDateTime now(QDate(2026, 3, 29), QTime(1, 0));
        // At 01:00 Berlin is one hour ahead of UTC and three hours later two, so both offsets are
        // right only if the zone's rules were really loaded.
        if (now.offsetFromUtc() != 3600 || now.addSecs(3 * 3600).offsetFromUtc() != 7200)
            QSKIP("the Europe/Berlin time zone is not installed");
        RolloutSchedule schedule;
        // That night the clocks go from 02:00 straight to 03:00, so 02:30 does not exist.
        schedule.startAt = QTime(2, 30);
        const RolloutSchedule::Span span = schedule.spanAt(now);
        QVERIFY(span.opens.isValid());
        QVERIFY(span.opens > now);
        QVERIFY(span.opens.time() >= QTime(3, 0));
        // 03:30 would be 90 true minutes after 01:00, well within the limit, while a start put off
        // to the next night would be about a day away and fail.
        QVERIFY(now.secsTo(span.opens) <= 3 * 3600);
    }

    // The kind chooses the function under test. For times the value is the parsed time written out
    // again, for pauses the number of seconds, and for countdowns, which take milliseconds, the
    // text shown.
    void texts_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // empty: refused

        QTest::newRow("a time") << "time"
                                << "22:05"
                                << "22:05";
        QTest::newRow("a time with one digit") << "time"
                                               << "7:30"
                                               << "07:30";
        QTest::newRow("midnight") << "time"
                                  << "00:00"
                                  << "00:00";
        QTest::newRow("an hour past the day") << "time"
                                              << "24:00"
                                              << "";
        QTest::newRow("minutes past the hour") << "time"
                                               << "12:60"
                                               << "";
        QTest::newRow("no minutes") << "time"
                                    << "12"
                                    << "";
        QTest::newRow("seconds") << "time"
                                 << "12:00:00"
                                 << "";
        QTest::newRow("minutes") << "pause"
                                 << "2m"
                                 << "120";
        QTest::newRow("seconds of pause") << "pause"
                                          << "90s"
                                          << "90";
        QTest::newRow("an hour") << "pause"
                                 << "1h"
                                 << "3600";
        // Zero needs no unit, as it is the same in each; the bare 5 below is refused because it
        // could mean seconds, minutes or hours.
        QTest::newRow("none") << "pause"
                              << "0"
                              << "0";
        QTest::newRow("a number without its unit") << "pause"
                                                   << "5"
                                                   << "";
        QTest::newRow("more than a day") << "pause"
                                         << "25h"
                                         << "";
        QTest::newRow("negative") << "pause"
                                  << "-2m"
                                  << "";
        QTest::newRow("a fraction") << "pause"
                                    << "1.5m"
                                    << "";
        // Rounded up to the next full second: 4001 ms is just over four seconds and shows as 0:05,
        // so the text does not reach 0:00 while time is left.
        QTest::newRow("a countdown of seconds") << "countdown"
                                                << "4001"
                                                << "0:05";
        QTest::newRow("a countdown of minutes") << "countdown"
                                                << "247000"
                                                << "4:07";
        // 3909 s are 3600 + 5 * 60 + 9. The minutes get a leading zero only when hours stand
        // before them, as 4:07 above shows.
        QTest::newRow("a countdown of hours") << "countdown"
                                              << "3909000"
                                              << "1:05:09";
    }
    void texts() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, value);
        if (kind == QLatin1String("time")) {
            const auto time = RolloutSchedule::parseTime(text);
            // A refused text gives a null QString, which Qt counts as equal to the empty value in
            // the row.
            QCOMPARE(time ? time->toString(QStringLiteral("HH:mm")) : QString(), value);
        } else if (kind == QLatin1String("pause")) {
            const auto pause = RolloutSchedule::parsePause(text);
            // The optional keeps a pause of zero, which prints "0", apart from a refused text,
            // which prints nothing.
            QCOMPARE(pause ? QString::number(std::chrono::duration_cast<std::chrono::seconds>(*pause).count())
                           : QString(),
                     value);
        } else {
            QCOMPARE(RolloutSchedule::countdown(text.toLongLong()), value);
        }
    }

    void aStartAlreadyPastStartsAtOnce() {
        startClockAt(QStringLiteral("09:00"));
        RolloutSchedule schedule;
        schedule.startAt = QTime(8, 0);
        QCOMPARE(runTask(rollout().start(UpdatePlan::of(fleet(), options(schedule)), factoryPassword)),
                 StagedRollout::State::Completed);
        // Sleeps are recorded even when they are short, so an empty list shows that the rollout
        // neither waited for its start nor paused between its waves.
        QVERIFY(m_clock->sleeps().empty());
        QCOMPARE(m_waveStarts.first(), when(QStringLiteral("09:00")));
        QCOMPARE(uploads(), FarmSize);
    }

    // Waits for the start second by second, reading the clock after each, and nothing is sent before;
    // the clock jumping forward (a suspended computer) starts it at once, jumping back delays it.
    void aScheduledStartKeepsToTheWallClock_data() {
        QTest::addColumn<qint64>("jump"); // seconds, after the tenth sleep
        QTest::addColumn<QString>("started");
        QTest::newRow("no jump") << qint64(0) << "22:00";
        // The tenth sleep ends at 21:00:10 and the jump adds two hours. The leading "+0 " marks a
        // time with seconds, which the test parses itself, as when() reads only hours and minutes.
        QTest::newRow("a suspended computer wakes after the start") << qint64(2 * 3600) << "+0 23:00:10";
        QTest::newRow("the clock set back") << qint64(-1800) << "22:00";
    }
    void aScheduledStartKeepsToTheWallClock() {
        QFETCH(qint64, jump);
        QFETCH(QString, started);
        startClockAt(QStringLiteral("21:00"));
        m_clock->jumpAfter(10, jump);
        RolloutSchedule schedule;
        schedule.startAt = QTime(22, 0);
        QSignalSpy waits(&rollout(), &StagedRollout::waitChanged);
        bool sentEarly = false;
        // Looks at each request to the farm and not only at uploads, so a login sent before 22:00
        // would count too. It is connected after init() has done its scan, whose requests are
        // therefore left out.
        connect(m_farm.get(), &MinerSimulator::requestReceived, this, [this, &sentEarly](const RecordedRequest &) {
            sentEarly = sentEarly || m_clock->now() < when(QStringLiteral("22:00"));
        });
        bool sawStartWait = false;
        // The wait can be seen only while start() is running, so the handler notes it; by the time
        // runTask() returns it is None again.
        connect(&rollout(), &StagedRollout::waitChanged, this, [this, &sawStartWait] {
            sawStartWait = sawStartWait || (rollout().wait() == StagedRollout::Wait::Start &&
                                            rollout().waitingUntil() == when(QStringLiteral("22:00")));
        });
        QCOMPARE(runTask(rollout().start(UpdatePlan::of(fleet(), options(schedule)), factoryPassword)),
                 StagedRollout::State::Completed);
        QVERIFY(sawStartWait);
        QVERIFY(!sentEarly);
        QCOMPARE(rollout().wait(), StagedRollout::Wait::None);
        const QDateTime expected = started.startsWith(QLatin1Char('+'))
                                       ? QDateTime(Today, QTime::fromString(started.mid(3), QStringLiteral("HH:mm:ss")))
                                       : when(started);
        QCOMPARE(m_waveStarts.first(), expected);
        // A longer sleep would notice a jump of the clock only at its end, so the length of one
        // tick bounds how late a start can be.
        for (const auto sleep : m_clock->sleeps())
            QVERIFY(sleep <= StagedRollout::WaitTick);
        // The wait from 21:00 to 22:00 takes 3600 sleeps of a second. Set back by 1800 s, the
        // clock needs 3600 + 1800 = 5400; set forward past the start, the wait ends right after
        // the tenth.
        const qint64 waited = 3600 - (jump > 0 ? 0 : jump);
        QCOMPARE(qint64(m_clock->sleeps().size()), jump > 0 ? qint64(10) : waited);
        QCOMPARE(uploads(), FarmSize);
    }

    void wavesArePausedApart() {
        startClockAt(QStringLiteral("10:00"));
        RolloutSchedule schedule;
        schedule.wavePause = 2min;
        QCOMPARE(runTask(rollout().start(UpdatePlan::of(fleet(), options(schedule)), factoryPassword)),
                 StagedRollout::State::Completed);
        QCOMPARE(m_waveStarts.size(), 4);
        // Four waves have three gaps. Each is exactly 120 s because only the pause moves the
        // clock, however long the uploads and restarts take.
        for (qsizetype i = 1; i < m_waveStarts.size(); ++i)
            QCOMPARE(m_waveStarts[i - 1].secsTo(m_waveStarts[i]), 120);
        QCOMPARE(uploads(), FarmSize);
    }

    // The window closes while the second wave runs: that wave finishes, no other starts, and the
    // rollout halts with the window's own reason. Resumed, it waits for the next opening and goes on.
    void aClosingWindowHaltsAfterTheRunningWave() {
        startClockAt(QStringLiteral("23:30"));
        RolloutSchedule schedule;
        schedule.startAt = QTime(22, 0);
        schedule.until = QTime(0, 0); // across midnight
        // Puts the clock five minutes past the closing just as the second wave begins. The handler
        // from init() has by then noted that wave at 23:30, and the third wave is the first to
        // find the window closed.
        connect(&rollout(), &StagedRollout::waveStarted, this, [this](int number) {
            if (number == 2)
                m_clock->set(when(QStringLiteral("+1 00:05")));
        });
        QList<int> succeeded;
        connect(&rollout(), &StagedRollout::waveEnded, this,
                // NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
                [&succeeded](const WaveReport &report) { succeeded << report.succeeded; });
        QCOMPARE(runTask(rollout().start(UpdatePlan::of(fleet(), options(schedule)), factoryPassword)),
                 StagedRollout::State::Halted);
        QCOMPARE(rollout().halt().reason, RolloutHalt::Reason::WindowClosed);
        QCOMPARE(rollout().halt().closedAt, when(QStringLiteral("+1 00:00")));
        QCOMPARE(rollout().halt().text(), QStringLiteral("the maintenance window closed at 00:00."));
        // The canary and the two miners of the second wave were done, which leaves three miners
        // for the resumed rollout.
        QCOMPARE(succeeded, (QList<int>{1, 2}));
        QCOMPARE(uploads(), 3);
        // A halted rollout can still be resumed and so keeps the fleet to itself, unlike a stopped
        // one.
        QVERIFY(!operations().canUpdate());

        // Resumed in the evening, it waits for the window to open again.
        m_clock->set(when(QStringLiteral("+1 21:59")));
        bool sawOpeningWait = false;
        connect(&rollout(), &StagedRollout::waitChanged, this, [this, &sawOpeningWait] {
            sawOpeningWait = sawOpeningWait || rollout().wait() == StagedRollout::Wait::WindowOpening;
        });
        QCOMPARE(runTask(rollout().resume()), StagedRollout::State::Completed);
        QVERIFY(sawOpeningWait);
        // The list goes on across the halt: two waves before it and two after, so index 2 is the
        // first resumed wave. It starts at the opening, one minute after the resume.
        QCOMPARE(m_waveStarts.size(), 4);
        QCOMPARE(m_waveStarts[2], when(QStringLiteral("+1 22:00")));
        QCOMPARE(uploads(), FarmSize);
        // One image for each address shows that the resume went on with the remaining miners and
        // sent nothing again to the three already updated.
        for (int i = 0; i < FarmSize; ++i)
            QCOMPARE(m_farm->imagesReceived(farmAddress(i)).size(), 1);
    }

    void aStopEndsTheWaitWithoutSendingAnything() {
        startClockAt(QStringLiteral("21:00"));
        RolloutSchedule schedule;
        schedule.startAt = QTime(22, 0);
        int ticks = 0;
        // Stops from inside the wait, at the fifth change it reports. The comparison with exactly
        // 5 calls stop() once, although further changes may follow.
        connect(&rollout(), &StagedRollout::waitChanged, this, [this, &ticks] {
            if (++ticks == 5)
                operations().stop();
        });
        QCOMPARE(runTask(rollout().start(UpdatePlan::of(fleet(), options(schedule)), factoryPassword)),
                 StagedRollout::State::Stopped);
        // The whole wait would take 3600 sleeps, so fewer than ten show that the stop is noticed
        // within a few ticks and not at the scheduled time.
        QVERIFY(m_clock->sleeps().size() < 10);
        QCOMPARE(uploads(), 0);
        QVERIFY(operations().canUpdate());
    }
};

// An application object without a GUI is enough here: the coroutines, simulators and delay() need
// an event loop but no window.
QTEST_GUILESS_MAIN(TestRolloutSchedule)
#include "test_rollout_schedule.moc"
