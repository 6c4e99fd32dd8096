// The real tavro-cli against simulated miners and a simulated update host in this process.

#include "cli_child.h"
#include "core/settings/settings.h"
#include "miner_simulator.h"
#include "private_keyring.h"
#include "test_support.h"
#include "update_host_simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// The macro must expand to a string literal, because QStringLiteral builds its data at compile
// time. Most tests start this path directly; the terminal tests paste it into a command line for
// script(1).
const QString Program = QStringLiteral(TAVRO_CLI_PROGRAM);
// This is the value sent for the entry listed as "default": the test with several passwords
// expects it as the first unlock attempt on a miner with no remembered choice. The event log test
// also searches each line for it, so it must stay distinctive enough not to turn up in ordinary
// log text.
const QString Password = QStringLiteral("pelko");
const QString UploadPath = QStringLiteral("/api/v1/firmware/update");
const QString UnlockPath = QStringLiteral("/api/v1/unlock");
// Compared literally, odd spacing included, with the progress line, the summary and the event log.
// A change to the wording in the program has to be repeated here.
const QString LoginRefused = QStringLiteral("Exception: * Login failed : Wrong Password, server responded with: 403");

// Sets the delay and leaves the other fields at their defaults, so the request is still handled
// normally and just the answer comes late. That keeps an upload in flight long enough for a test
// to send signals or start a second process.
HttpFault slowAnswer(int delayMs) {
    HttpFault fault;
    fault.delayMs = delayMs;
    return fault;
}

QHostAddress at(int last) {
    return QHostAddress(QStringLiteral("127.0.7.%1").arg(last));
}

using Outcome = CliOutcome;

} // namespace

// Runs the real command line program as a child process and checks its exit code, its two output
// streams and what the simulators recorded. init() builds a fresh keyring, home directory, update
// host and miners for each test and data row, and environment() points the child at them. The
// simulators live in this process, so a test that waits for a request has to keep the event loop
// running, as the waitFor helpers do. State passes from one child to the next through the home
// directory, the keyring and the simulated miners.
class TestCliProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> m_keyring;
    // Holds the child's preferences and data, and also the label files and event logs that tests
    // write. QTemporaryDir deletes the directory when it is reset, so nothing carries over to the
    // next test.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<UpdateHostSimulator> m_host;
    std::unique_ptr<MinerSimulator> m_miners;

    // This has to match the place where the child keeps its preferences under m_home. Tests use it
    // in three ways: to prove that nothing was stored, to search the stored text for secrets, and
    // to write a value before the child starts.
    QString preferenceFile() const { return m_home->path() + QStringLiteral("/config/Tavro/Tavro.conf"); }

    // The user's directories of the child are its own; the keyring is the private one of this test.
    QProcessEnvironment environment() const {
        // Dereferences three of the fixture's members, so it can be called only while the keyring,
        // the home and the host all exist. A test that drops one of them must take its copy of the
        // environment first.
        return cliEnvironment(m_home->path(), m_keyring->busAddress(), m_host->baseUrl());
    }

    // Starts the child and hands it its complete standard input. QVERIFY2 returns from this helper
    // alone: a failed start is recorded as a test failure, but the calling test goes on to its
    // next statement.
    void start(QProcess &process, const QStringList &arguments, const QByteArray &input) {
        // QProcess reads the environment when the process starts, so it has to be set before
        // start().
        process.setProcessEnvironment(environment());
        process.start(Program, arguments);
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        process.write(input);
        // The channel closes once the pending bytes have been written, so the input is not lost.
        // The end of input lets a child that reads a password finish reading, and with empty input
        // it sees the end at once instead of waiting.
        process.closeWriteChannel();
    }

    static Outcome finish(QProcess &process) { return finishCli(process); }

    // Runs one complete command and returns when it has ended. Each call is a new process, so a
    // second call sees just what the first one saved or did to the miners; several tests use this
    // to show that a setting, a label or a password really was stored.
    Outcome run(const QStringList &arguments, const QByteArray &input = {}) {
        QProcess process;
        start(process, arguments, input);
        return finish(process);
    }

    // Waits, serving the simulators, until a miner has received an upload.
    bool waitForUpload() {
        // The spy is there only to wake the wait early. The loop looks at the recorded requests
        // and not at the spy's count, so an upload that arrived before the spy existed is still
        // noticed.
        QSignalSpy received(m_miners.get(), &MinerSimulator::requestReceived);
        QElapsedTimer clock;
        clock.start();
        // Each wait ends at the next request or after 200 ms, whichever comes first, so the 30
        // second limit is checked even when the miners receive nothing.
        while (m_miners->requestsTo(UploadPath).isEmpty() && clock.elapsed() < 30000)
            received.wait(200);
        // Looks once more instead of reporting how the loop ended, so an upload that arrives
        // during the last wait still counts as success.
        return !m_miners->requestsTo(UploadPath).isEmpty();
    }

    // Waits, serving the simulators, until the miners have received more than `count` uploads.
    bool waitForUploadsAbove(qsizetype count) {
        // The recorded requests add up over a whole test, so repeated rounds pass the number they
        // saw at their start. With 2 uploads left from round one, waitForUploadsAbove(2) returns
        // when the third is recorded. A count of 0 behaves like waitForUpload().
        QSignalSpy received(m_miners.get(), &MinerSimulator::requestReceived);
        QElapsedTimer clock;
        clock.start();
        while (m_miners->requestsTo(UploadPath).size() <= count && clock.elapsed() < 30000)
            received.wait(200);
        return m_miners->requestsTo(UploadPath).size() > count;
    }

    // The recorded attempts, as tavro-cli history gives them in JSON (one document or one per line).
    QList<QJsonObject> historyRows() {
        // Asks a further child process, so it shows what the earlier run left on disk. Call it
        // after that run has finished, or its last rows may not be there yet.
        const Outcome outcome = run({"history", "--format", "json"});
        QList<QJsonObject> rows;
        // Several objects on separate lines are not one valid JSON document, so fromJson gives a
        // null document and the code falls through to reading line by line. A single object parses
        // but is not an array, and takes the same path.
        const QJsonDocument whole = QJsonDocument::fromJson(outcome.out.toUtf8());
        if (whole.isArray()) {
            for (const auto &row : whole.array())
                rows << row.toObject();
            return rows;
        }
        // Skipping empty parts keeps the final newline from adding an empty object. Empty output
        // therefore gives an empty list, not one blank row.
        for (const QString &line : outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            rows << QJsonDocument::fromJson(line.toUtf8()).object();
        return rows;
    }

    SimulatedMiner &miner(int last) { return m_miners->miner(at(last)); }

private slots:
    // A fleet of three: two S19 miners that the catalogue serves, and one X9 that it does not know
    // and that reports no firmware version.
    void init() {
        // Each test starts with an empty keyring, as with empty preferences.
        try {
            // The keyring reports a failed start by throwing. The catch turns that into an
            // ordinary failure of this test, with the reason in the report; Qt Test does not run a
            // test function whose init() failed.
            m_keyring = std::make_unique<PrivateKeyring>();
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        m_home = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<UpdateHostSimulator>();
        m_host->listen();
        UpdateHostSimulator::Image image;
        // The same Image object is used twice with another size. The sizes of 300000 and 200000
        // bytes make the files for 2.0 and 1.9 different, so they can be told apart by content as
        // well as by name.
        image.size = 300000;
        const QUrl latest = m_host->addImage(QStringLiteral("fw-2.0.bin"), image);
        image.size = 200000;
        const QUrl stable = m_host->addImage(QStringLiteral("fw-1.9.bin"), image);
        // The entry is keyed by model, platform and install type, the same three values a miner
        // reports. The S19 miners match it and the X9 does not, which is why scans show no
        // available version for the X9. With one version per channel, the version offered reveals
        // which channel a run used: 2.0 for latest, 1.9 for stable.
        m_host->setCatalogue(
            QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"),
            QJsonArray{
                QJsonObject{
                    {"channel", "latest"}, {"version", "2.0"}, {"label", "SorbexOS"}, {"url", latest.toString()}},
                QJsonObject{
                    {"channel", "stable"}, {"version", "1.9"}, {"label", "SorbexOS"}, {"url", stable.toString()}}});
        m_miners = std::make_unique<MinerSimulator>();
        for (int last : {2, 3, 5})
            m_miners->addMiner(at(last)).info =
                SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(last));
        QJsonObject x9 = SimulatedMiner::defaultInfo(QStringLiteral("X9"), QStringLiteral("rig-5"));
        // Removing the key, rather than emptying it, gives a miner that reports no version at all.
        // The outputs then show "unknown" in the table and CSV, and null in JSON.
        x9.remove(QStringLiteral("fw_version"));
        miner(5).info = x9;
    }

    void cleanup() {
        // Torn down in the reverse of the order in which init() builds them. Resetting an empty
        // pointer does nothing, so this also works after a test has already dropped the keyring or
        // when init() stopped early.
        m_miners.reset();
        m_host.reset();
        m_home.reset();
        m_keyring.reset();
    }

    // Every scan goes into the farm inventory: the next one says what changed, the missing miners are
    // listed and can be forgotten, and a miner that answers is never forgotten.
    void theInventoryTellsWhatChangedAndForgetsMissingMiners() {
        QCOMPARE(run({"scan", "127.0.7.1-127.0.7.6"}).exitCode, 0);
        // With no difference, stdout stays completely empty and the remark goes to stderr, so a
        // script can test for changes by looking at stdout alone.
        const Outcome nothing = run({"scan", "127.0.7.1-127.0.7.6", "--changes"});
        QCOMPARE(nothing.exitCode, 0);
        QCOMPARE(nothing.out, QString());
        QVERIFY2(nothing.err.contains(QStringLiteral("nothing changed since ")), qPrintable(nothing.err));

        // One stops answering as a miner, one comes, one was flashed by someone else.
        miner(2).faults.insert(QStringLiteral("/"), HttpFault{.status = 404, .body = QByteArray("<html>gone</html>")});
        // This address was inside the first scan's range but had no miner then, so it has to be
        // reported as new.
        m_miners->addMiner(at(4)).info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-4"));
        // The version changes from 2024.2.0 to 2025.1.0 without an update by this program. The
        // scan has to notice it by comparing with the inventory, and to report the old value as
        // "previous".
        miner(3).info.insert(QStringLiteral("fw_version"), QStringLiteral("2025.1.0"));
        const Outcome changed = run({"scan", "127.0.7.1-127.0.7.6", "--changes", "--format", "json"});
        QCOMPARE(changed.exitCode, 0);
        const QJsonArray rows = QJsonDocument::fromJson(changed.out.toUtf8()).array();
        // The three rows are .2 missing, .3 changed and .4 new, in address order; the unchanged .5
        // is left out. The size is checked before the rows are indexed, and the message shows both
        // streams if it differs.
        QVERIFY2(rows.size() == 3, qPrintable(changed.out + changed.err));
        QCOMPARE(rows[0].toObject().value("change").toString(), QStringLiteral("missing"));
        QCOMPARE(rows[0].toObject().value("address").toString(), QStringLiteral("127.0.7.2"));
        QCOMPARE(rows[1].toObject().value("change").toString(), QStringLiteral("changed"));
        QCOMPARE(rows[1].toObject().value("fwVersion").toString(), QStringLiteral("2025.1.0"));
        QCOMPARE(rows[1].toObject().value("previous").toString(), QStringLiteral("2024.2.0"));
        QCOMPARE(rows[2].toObject().value("change").toString(), QStringLiteral("new"));
        QCOMPARE(rows[2].toObject().value("hostName").toString(), QStringLiteral("rig-4"));

        const Outcome missing = run({"inventory", "--missing", "--format", "csv"});
        QCOMPARE(missing.exitCode, 0);
        const QStringList lines = missing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The two lines are the header and the one missing miner. Its row still carries the host
        // name and model from the first scan, since the miner can no longer be asked.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("change,address,mac,")));
        QVERIFY2(lines[1].startsWith(QStringLiteral("missing,127.0.7.2,,rig-2,S19,")), qPrintable(lines[1]));

        const Outcome kept = run({"inventory", "--forget", "127.0.7.3"});
        QCOMPARE(kept.exitCode, 1);
        QVERIFY2(kept.err.contains(QStringLiteral("127.0.7.3 is not a missing miner")), qPrintable(kept.err));
        QCOMPARE(run({"inventory", "--forget", "127.0.7.2"}).exitCode, 0);
        const QJsonArray left = QJsonDocument::fromJson(run({"inventory", "--format", "json"}).out.toUtf8()).array();
        QCOMPARE(left.size(), 3);
        for (const auto &row : left)
            QVERIFY(row.toObject().value("address").toString() != QStringLiteral("127.0.7.2"));
    }

    // Labels for many miners at once, exported with formulas kept as text, and an import that is whole
    // or nothing.
    void labelsAreSetExportedAndImported() {
        QCOMPARE(run({"scan", "127.0.7.1-127.0.7.6"}).exitCode, 0);
        const Outcome set = run({"label", "--miners", "127.0.7.2,127.0.7.3", "--rack", "B3", "--tag", "new-psu"});
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(set.out, QStringLiteral("2 miners labelled\n"));
        const Outcome unknown = run({"label", "--miners", "127.0.7.9", "--rack", "B3"});
        QCOMPARE(unknown.exitCode, 1);
        QVERIFY2(unknown.err.contains(QStringLiteral("127.0.7.9")), qPrintable(unknown.err));
        // A spreadsheet would evaluate a cell that starts with an equals sign. The export below
        // has to write it as '=1+1, with an apostrophe in front, so that it stays text.
        QCOMPARE(run({"label", "--miners", "127.0.7.5", "--site", "=1+1"}).exitCode, 0);

        const Outcome exported = run({"label", "--export"});
        QCOMPARE(exported.exitCode, 0);
        QCOMPARE(exported.out, QStringLiteral("miner,address,site,rack,position,tags\n"
                                              "127.0.7.2,127.0.7.2,,B3,,new-psu\n"
                                              "127.0.7.3,127.0.7.3,,B3,,new-psu\n"
                                              "127.0.7.5,127.0.7.5,'=1+1,,,\n"));

        const QString file = m_home->filePath(QStringLiteral("labels.csv"));
        // Replaces the file's content and returns false if it cannot be opened or not all bytes
        // are accepted. The QFile is destroyed at the end of the call, which flushes and closes it
        // before a child reads the file.
        const auto write = [&file](const QByteArray &bytes) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
        };
        QVERIFY(write("miner,rack,tags\n127.0.7.2,C1,\n127.0.7.3,C2,\"a, b\"\nnot-a-miner,C3,\n"));
        const Outcome bad = run({"label", "--import", file});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY2(bad.err.contains(QStringLiteral("line 4: \"not-a-miner\"")), qPrintable(bad.err));
        QVERIFY(write("miner,rack\n127.0.7.2,C1\n127.0.7.8,C3\n"));
        QCOMPARE(run({"label", "--import", file}).exitCode, 1);
        // Neither import changed anything.
        QCOMPARE(run({"label", "--export"}).out, exported.out);
        QVERIFY(write("miner,rack,tags\n127.0.7.2,C1,\n127.0.7.3,C2,\"a, b\"\n"));
        const Outcome good = run({"label", "--import", file});
        QCOMPARE(good.exitCode, 0);
        QCOMPARE(good.out, QStringLiteral("labels of 2 miners imported\n"));
        QVERIFY(run({"label", "--export"}).out.contains(QStringLiteral("127.0.7.3,127.0.7.3,,C2,,\"a, b\"\n")));
    }

    // The miners labelled rack=B3, one by the label command and one by an import, are updated and no
    // other: not the one in rack B30, not the unlabelled one. A label that no miner has flashes nothing.
    void updateByLabelFlashesExactlyTheLabelledMiners() {
        // A fourth miner, also an S19 with an update on offer, so that one labelled miner can get
        // its label from the import and another from the label command.
        m_miners->addMiner(at(4)).info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-4"));
        QCOMPARE(run({"scan", "127.0.7.1-127.0.7.6"}).exitCode, 0);
        QCOMPARE(run({"label", "--miners", "127.0.7.2", "--rack", "B3"}).exitCode, 0);
        const QString file = m_home->filePath(QStringLiteral("labels.csv"));
        {
            // The inner block closes the file before the import runs, so the child reads it
            // complete.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The lower case b3 must match rack=B3, so case does not count. B30 must not match, so
            // the whole value is compared and not just its start.
            QVERIFY(out.write("miner,rack\n127.0.7.4,b3\n127.0.7.3,B30\n") > 0);
        }
        QCOMPARE(run({"label", "--import", file}).exitCode, 0);
        // Drops what the scan caused, so the checks below see just the requests of the update
        // runs.
        m_miners->clearRequests();

        // No miner has this label, and the run ends with exit code 1. It must not fall back to the
        // whole range: neither a login nor an upload may be recorded.
        const Outcome none = run({"update", "127.0.7.1-127.0.7.6", "--label", "rack=Z9"});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.endsWith(QStringLiteral("tavro-cli: no miner found has the label rack=Z9\n")),
                 qPrintable(none.err));
        QVERIFY(m_miners->requestsTo(UploadPath).isEmpty());
        QVERIFY(m_miners->requestsTo(UnlockPath).isEmpty());

        const Outcome labelled = run({"update", "127.0.7.1-127.0.7.6", "--label", "rack=B3"});
        QVERIFY2(labelled.exitCode == 0, qPrintable(labelled.err));
        QStringList flashed;
        for (const RecordedRequest &request : m_miners->requestsTo(UploadPath))
            flashed << request.localAddress.toString();
        // Uploads may run in parallel, so the order of their arrival is not fixed. Sorting makes
        // the comparison depend on which miners were flashed, not on timing.
        flashed.sort();
        // The extra parentheses keep the commas inside the braces from being read as separate
        // arguments of the macro.
        QCOMPARE(flashed, (QStringList{QStringLiteral("127.0.7.2"), QStringLiteral("127.0.7.4")}));
        QCOMPARE(miner(2).updatesInstalled, 1);
        QCOMPARE(miner(4).updatesInstalled, 1);
        QCOMPARE(miner(3).updatesInstalled, 0);
        QCOMPARE(miner(5).updatesInstalled, 0);
        // Being left alone also means not being logged in to: the miners without the label must
        // receive no unlock request either.
        for (const RecordedRequest &request : m_miners->requestsTo(UnlockPath))
            QVERIFY(request.localAddress == at(2) || request.localAddress == at(4));
    }

    // Each row breaks the KEY=VALUE form in a different way: no equals sign, nothing after it, a
    // key outside the four allowed ones, and nothing before it.
    void aMalformedLabelIsAUsageError_data() {
        QTest::addColumn<QString>("selector");
        QTest::newRow("no value") << "rack";
        QTest::newRow("empty value") << "rack=";
        QTest::newRow("unknown key") << "colour=red";
        QTest::newRow("no key") << "=B3";
    }
    void aMalformedLabelIsAUsageError() {
        QFETCH(QString, selector);
        const Outcome outcome = run({"update", "127.0.7.1-127.0.7.6", "--label", selector});
        QCOMPARE(outcome.exitCode, 2);
        QVERIFY2(
            outcome.err.startsWith(
                QStringLiteral("tavro-cli: --label needs site=NAME, rack=NAME, position=NAME or tag=NAME, not \"") +
                selector + QStringLiteral("\"")),
            qPrintable(outcome.err));
        // The range in the arguments contains real miners, so an empty request list shows that the
        // label is checked before the scan sends anything.
        QVERIFY(m_miners->requests().isEmpty());
    }

    void scanPrintsTheFleet_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("table") << "table";
        QTest::newRow("json") << "json";
        QTest::newRow("csv") << "csv";
    }
    void scanPrintsTheFleet() {
        QFETCH(QString, format);
        // One miner's information cannot be read: it is listed with its reason.
        miner(3).faults.insert(QStringLiteral("/api/v1/info"), HttpFault{.body = QByteArray("null")});
        // The body null is valid JSON but not an object, so the reason is a type error and not a
        // parse error. The text is shared by the checks of all three formats.
        const QString unreadable =
            QStringLiteral("[http://127.0.7.3/api/v1/info] TypeError: the answer is null, not an object");
        // Overlapping ranges: every address is probed once.
        const Outcome outcome = run({"scan", "127.0.7.1-127.0.7.3", "127.0.7.0/29", "127.0.7.5", "--format", format});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.err, QString());
        for (int last : {2, 3, 5})
            QCOMPARE(miner(last).hits.value(QStringLiteral("/")), 1);

        if (format == QLatin1String("table")) {
            const QStringList lines = outcome.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(lines.size(), 4);
            QVERIFY(lines[0].startsWith(QStringLiteral("IP Address  Host Name  Miner Model")));
            QVERIFY(lines[0].endsWith(QStringLiteral("  Status")));
            // simplified() reduces runs of spaces to one, so the check holds for any column width.
            // For the unreadable miner below, the empty cells vanish in the same way, leaving its
            // address, "unknown", "-" and the status.
            QCOMPARE(lines[1].simplified(), QStringLiteral("127.0.7.2 rig-2 S19 aml nand korvel 2024.2.0 2.0 ok"));
            QCOMPARE(lines[2].simplified(), QStringLiteral("127.0.7.3 unknown - unreadable: ") + unreadable);
            QCOMPARE(lines[3].simplified(), QStringLiteral("127.0.7.5 rig-5 X9 aml nand korvel unknown - ok"));
        } else if (format == QLatin1String("json")) {
            const QJsonArray rows = QJsonDocument::fromJson(outcome.out.toUtf8()).array();
            QCOMPARE(rows.size(), 3);
            const QJsonObject first = rows[0].toObject();
            QCOMPARE(first.value("address").toString(), QStringLiteral("127.0.7.2"));
            QCOMPARE(first.value("hostName").toString(), QStringLiteral("rig-2"));
            QCOMPARE(first.value("model").toString(), QStringLiteral("S19"));
            QCOMPARE(first.value("fwVersion").toString(), QStringLiteral("2024.2.0"));
            const QJsonArray updates = first.value("updates").toArray();
            QCOMPARE(updates.size(), 1);
            QCOMPARE(updates[0].toObject().value("channel").toString(), QStringLiteral("latest"));
            QCOMPARE(updates[0].toObject().value("version").toString(), QStringLiteral("2.0"));
            QCOMPARE(updates[0].toObject().value("label").toString(), QStringLiteral("SorbexOS"));
            QVERIFY(updates[0].toObject().value("url").toString().endsWith(QStringLiteral("/images/fw-2.0.bin")));
            QCOMPARE(first.value("status").toString(), QStringLiteral("ok"));
            // isNull() is true for a JSON null but not for a missing key, so this also checks that
            // the field is written when there is no failure.
            QVERIFY(first.value("failure").isNull());
            const QJsonObject second = rows[1].toObject();
            QCOMPARE(second.value("status").toString(), QStringLiteral("unreadable"));
            QCOMPARE(second.value("failure").toString(), unreadable);
            QVERIFY(second.value("hostName").isNull());
            QCOMPARE(rows[2].toObject().value("address").toString(), QStringLiteral("127.0.7.5"));
            QVERIFY(rows[2].toObject().value("fwVersion").isNull());
            // The X9 has no catalogue entry, so no updates are offered to it. That alone does not
            // make the miner a failure; its status in the other formats is "ok".
            QCOMPARE(rows[2].toObject().value("updates").toArray().size(), 0);
        } else {
            // The status of the unreadable miner is quoted because its reason contains a comma.
            // The mac column comes last and is empty in each row, which explains the trailing
            // comma.
            QCOMPARE(
                outcome.out,
                QStringLiteral("address,host_name,model,platform,install_type,build_name,fw_version,available_versions,"
                               "status,mac\n"
                               "127.0.7.2,rig-2,S19,aml,nand,korvel,2024.2.0,2.0,ok,\n"
                               "127.0.7.3,,,,,,unknown,,\"unreadable: ") +
                    unreadable +
                    QStringLiteral("\",\n"
                                   "127.0.7.5,rig-5,X9,aml,nand,korvel,unknown,,ok,\n"));
        }
    }

    void settingsAreSharedWithTheScan() {
        QCOMPARE(run({"settings", "set", "scan_interval_first", "127.0.7.3"}).exitCode, 0);
        QCOMPARE(run({"settings", "set", "scan_interval_last", "127.0.7.6"}).exitCode, 0);
        QCOMPARE(run({"settings", "set", "software_channel", "stable"}).exitCode, 0);
        // The spaces are trimmed and the hexadecimal form is accepted: 0x10 is 16, and the listing
        // shows it as 16.
        QCOMPARE(run({"settings", "set", "max_parallel_updates", " 0x10 "}).exitCode, 0);
        const Outcome shown = run({"settings", "show"});
        QCOMPARE(shown.exitCode, 0);
        // The listing is compared as a whole, so it also fixes the order of the keys and the
        // defaults of those not set above. A new preference changes this text and the line count
        // in settingsSetStoresEveryKey(). The password is shown masked even though none was set
        // here.
        QCOMPARE(shown.out, QStringLiteral("scan_interval_first=127.0.7.3\n"
                                           "scan_interval_last=127.0.7.6\n"
                                           "scan_ranges=\n"
                                           "miner_password=********\n"
                                           "software_channel=stable\n"
                                           "self_refresh_interval=30\n"
                                           "max_parallel_updates=16\n"
                                           "rollout_canary=3\n"
                                           "rollout_halt_percent=10\n"
                                           "rollout_health_wait=300\n"
                                           "language=en\n"
                                           "fleet_compact_rows=false\n"
                                           "fleet_columns=none\n"));

        // Without RANGE the settings' range, and the versions of the settings' channel.
        const Outcome scanned = run({"scan", "--format", "csv"});
        QCOMPARE(scanned.exitCode, 0);
        QCOMPARE(
            scanned.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            (QStringList{
                "address,host_name,model,platform,install_type,build_name,fw_version,available_versions,status,mac",
                "127.0.7.3,rig-3,S19,aml,nand,korvel,2024.2.0,1.9,ok,",
                "127.0.7.5,rig-5,X9,aml,nand,korvel,unknown,,ok,"}));
        QCOMPARE(miner(2).hits.value(QStringLiteral("/")), 0);
    }

    // Every preference of the table is set from the command line with its check, and shown as it is
    // read back.
    void settingsSetStoresEveryKey_data() {
        // "value" is what is typed and "shown" is what the listing must give back; they differ
        // where the program normalises its input.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("canary miners") << "rollout_canary"
                                       << "1"
                                       << "1";
        // The spaces round and inside the value are dropped, but the percent sign stays, because a
        // plain 25 would mean a number of miners.
        QTest::newRow("canary percent") << "rollout_canary"
                                        << " 25 % "
                                        << "25%";
        QTest::newRow("canary all") << "rollout_canary"
                                    << "100%"
                                    << "100%";
        QTest::newRow("halt at 0") << "rollout_halt_percent"
                                   << "0"
                                   << "0";
        QTest::newRow("halt at 100") << "rollout_halt_percent"
                                     << "100"
                                     << "100";
        QTest::newRow("wait at least") << "rollout_health_wait"
                                       << "10"
                                       << "10";
        // 0x12C is 256 + 32 + 12 = 300, so hexadecimal is accepted here as it is for the parallel
        // limit.
        QTest::newRow("wait five minutes") << "rollout_health_wait"
                                           << "0x12C"
                                           << "300";
        QTest::newRow("wait an hour") << "rollout_health_wait"
                                      << "3600"
                                      << "3600";
        QTest::newRow("language") << "language"
                                  << "fa"
                                  << "fa";
        QTest::newRow("compact rows") << "fleet_compact_rows"
                                      << "true"
                                      << "true";
        QTest::newRow("both optional columns") << "fleet_columns"
                                               << "mac,labels"
                                               << "mac,labels";
        QTest::newRow("refresh never") << "self_refresh_interval"
                                       << "0"
                                       << "0";
    }
    void settingsSetStoresEveryKey() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        const Outcome saved = run({"settings", "set", key, value});
        QCOMPARE(saved.err, QString());
        QCOMPARE(saved.exitCode, 0);
        const Outcome listed = run({"settings", "show"});
        QCOMPARE(listed.exitCode, 0);
        // The output is split so that a whole line has to match. A plain search for
        // rollout_canary=1 would also accept rollout_canary=10.
        QVERIFY2(listed.out.split(QLatin1Char('\n')).contains(key + QLatin1Char('=') + shown), qPrintable(listed.out));
        // Only the one key changed.
        QCOMPARE(listed.out.count(QLatin1Char('\n')), 13);
        QVERIFY2(listed.out.contains(QStringLiteral("scan_interval_first=192.168.1.2\n")), qPrintable(listed.out));
    }

    // The settings' ranges together, each address once; nothing outside them is probed.
    void everyRangeOfTheSettingsIsScanned() {
        QCOMPARE(run({"settings", "set", "scan_interval_first", "127.0.7.2"}).exitCode, 0);
        QCOMPARE(run({"settings", "set", "scan_interval_last", "127.0.7.2"}).exitCode, 0);
        QCOMPARE(run({"settings", "set", "scan_ranges", "127.0.7.5, 127.0.7.4/31"}).exitCode, 0);
        QVERIFY(run({"settings", "show"}).out.contains(QStringLiteral("\nscan_ranges=127.0.7.5, 127.0.7.4/31\n")));
        const Outcome scanned = run({"scan", "--format", "csv"});
        QCOMPARE(scanned.exitCode, 0);
        const QStringList lines = scanned.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith(QStringLiteral("127.0.7.2,")));
        QVERIFY(lines[2].startsWith(QStringLiteral("127.0.7.5,")));
        QCOMPARE(miner(5).hits.value(QStringLiteral("/")), 1);
        QCOMPARE(miner(3).hits.value(QStringLiteral("/")), 0);
    }

    void scanWithoutMinersEndsWithOne() {
        // No simulated miner has an address in this range. An empty result is exit code 1 with a
        // message on stderr, and stdout does not even get the table header.
        const Outcome outcome = run({"scan", "127.0.7.100-127.0.7.110"});
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.out, QString());
        QCOMPARE(outcome.err, QStringLiteral("tavro-cli: no miners found\n"));
    }

    void badInputIsRefusedAndNothingIsDone_data() {
        // "message" is compared with the start of stderr after the program's name, so a row may
        // give just the first part of a longer text.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("address above 255") << QStringList{"scan", "127.0.7.300"} << QByteArray()
                                           << "not an IPv4 address, range or CIDR block: \"127.0.7.300\"";
        QTest::newRow("IPv6 range") << QStringList{"scan", "::1-::5"} << QByteArray()
                                    << "IPv6 ranges are not supported: \"::1-::5\"";
        QTest::newRow("reversed range") << QStringList{"update", "--all", "127.0.7.9-127.0.7.1"} << QByteArray()
                                        << "the range starts after its end: \"127.0.7.9-127.0.7.1\"";
        QTest::newRow("bad prefix") << QStringList{"scan", "127.0.7.0/40"} << QByteArray()
                                    << "a CIDR prefix length is 0 to 32: \"127.0.7.0/40\"";
        // The number is rejected while the options are read, before the scan, although the address
        // given belongs to a real simulated miner.
        QTest::newRow("parallel 0") << QStringList{"update", "--all", "127.0.7.2", "--parallel", "0"} << QByteArray()
                                    << "--parallel: Value must be greater than or equal to 1";
        QTest::newRow("first address") << QStringList{"settings", "set", "scan_interval_first", "127.0.7.300"}
                                       << QByteArray() << "scan_interval_first: This field requires a valid IP.";
        // Some parsers read a part with a leading zero as octal, which would turn 010 into 8. The
        // value is refused instead of being interpreted.
        QTest::newRow("leading zeros") << QStringList{"settings", "set", "scan_interval_last", "127.0.7.010"}
                                       << QByteArray()
                                       << "scan_interval_last: This field requires an IP without leading zeros.";
        QTest::newRow("interval not numeric") << QStringList{"settings", "set", "self_refresh_interval", "soon"}
                                              << QByteArray() << "self_refresh_interval: Value must be numeric.";
        QTest::newRow("interval negative")
            << QStringList{"settings", "set", "self_refresh_interval", "-1"} << QByteArray()
            << "self_refresh_interval: Value must be greater than or equal to 0";
        QTest::newRow("limit 0") << QStringList{"settings", "set", "max_parallel_updates", "0"} << QByteArray()
                                 << "max_parallel_updates: Value must be greater than or equal to 1";
        QTest::newRow("limit fraction") << QStringList{"settings", "set", "max_parallel_updates", "2.5"} << QByteArray()
                                        << "max_parallel_updates: Value must be a whole number.";
        QTest::newRow("channel") << QStringList{"settings", "set", "software_channel", "beta"} << QByteArray()
                                 << "software_channel: Value must be latest or stable.";
        QTest::newRow("blank password") << QStringList{"settings", "set", "miner_password"} << QByteArray("   \n")
                                        << "miner_password: This field cannot be empty.";
        // Command line arguments can be seen in the process list and stay in the shell's history.
        // The value is refused even though it could have been stored.
        QTest::newRow("password as argument")
            << QStringList{"settings", "set", "miner_password", "pelko"} << QByteArray()
            << "miner_password is read from standard input, never from the command line";
        QTest::newRow("unknown key") << QStringList{"settings", "set", "rollout_wait", "60"} << QByteArray()
                                     << "unknown key \"rollout_wait\"";
        // The program's own note that a password was saved is no setting.
        QTest::newRow("bookkeeping key") << QStringList{"settings", "set", "miner_password_saved", "true"}
                                         << QByteArray() << "unknown key \"miner_password_saved\"";
        QTest::newRow("canary 0") << QStringList{"settings", "set", "rollout_canary", "0"} << QByteArray()
                                  << "rollout_canary: Value must be a number of miners (at least 1) or a percentage "
                                     "from 1% to 100%.";
        QTest::newRow("canary 101%") << QStringList{"settings", "set", "rollout_canary", "101%"} << QByteArray()
                                     << "rollout_canary: Value must be a number of miners";
        QTest::newRow("halt 101") << QStringList{"settings", "set", "rollout_halt_percent", "101"} << QByteArray()
                                  << "rollout_halt_percent: Value must be less than or equal to 100";
        QTest::newRow("halt -1") << QStringList{"settings", "set", "rollout_halt_percent", "-1"} << QByteArray()
                                 << "rollout_halt_percent: Value must be greater than or equal to 0";
        QTest::newRow("wait 5") << QStringList{"settings", "set", "rollout_health_wait", "5"} << QByteArray()
                                << "rollout_health_wait: Value must be greater than or equal to 10";
        QTest::newRow("wait 3601") << QStringList{"settings", "set", "rollout_health_wait", "3601"} << QByteArray()
                                   << "rollout_health_wait: Value must be less than or equal to 3600";
        QTest::newRow("wait fraction") << QStringList{"settings", "set", "rollout_health_wait", "30.5"} << QByteArray()
                                       << "rollout_health_wait: Value must be a whole number.";
        QTest::newRow("language") << QStringList{"settings", "set", "language", "de"} << QByteArray()
                                  << "language: Value must be one of en, ru, fa, zh, es.";
        QTest::newRow("compact rows") << QStringList{"settings", "set", "fleet_compact_rows", "1"} << QByteArray()
                                      << "fleet_compact_rows: Value must be one of true, false.";
        QTest::newRow("canary zero") << QStringList{"update", "--all", "127.0.7.2", "--staged", "--canary", "0"}
                                     << QByteArray()
                                     << "--canary: Value must be a number of miners (at least 1) or a percentage";
        QTest::newRow("canary above all") << QStringList{"update", "--all", "127.0.7.2", "--staged", "--canary", "150%"}
                                          << QByteArray() << "--canary: Value must be a number of miners";
        QTest::newRow("halt-at above all")
            << QStringList{"update", "--all", "127.0.7.2", "--staged", "--halt-at", "101"} << QByteArray()
            << "--halt-at: Value must be less than or equal to 100";
        QTest::newRow("canary without staged") << QStringList{"update", "--all", "127.0.7.2", "--canary", "2"}
                                               << QByteArray() << "--canary and --halt-at need --staged";
        QTest::newRow("downgrade allowed without a version")
            << QStringList{"update", "--all", "127.0.7.2", "--allow-downgrade"} << QByteArray()
            << "--allow-downgrade needs --target-version";
        // Just the option's name is checked, since the text that follows it is not part of what
        // this row fixes.
        QTest::newRow("blank target version") << QStringList{"update", "--all", "127.0.7.2", "--target-version", " "}
                                              << QByteArray() << "--target-version: ";
        QTest::newRow("target version for a scan") << QStringList{"scan", "127.0.7.2", "--target-version", "2.0"}
                                                   << QByteArray() << "--target-version does not apply to scan";
        QTest::newRow("staged for a scan")
            << QStringList{"scan", "127.0.7.2", "--staged"} << QByteArray() << "--staged does not apply to scan";
        // The empty input is closed at once, so the child sees the end of input without a
        // password. It must stop there and not go on with a stored or default one.
        QTest::newRow("no password on stdin") << QStringList{"update", "--all", "127.0.7.2", "--password-stdin"}
                                              << QByteArray() << "--password-stdin: no password on standard input";
        QTest::newRow("password value in the arguments")
            << QStringList{"settings", "password", "add", "batch", "s3cret"} << QByteArray()
            << "settings password add takes a NAME; a password's value is read from standard input, never from the "
               "command line";
        // Uses the program's own constant, so a change to this wording needs no change here.
        QTest::newRow("default password removed") << QStringList{"settings", "password", "remove", "default"}
                                                  << QByteArray() << Settings::PasswordDefaultFixedMessage;
        // "Default" clashes with the built-in entry "default": names are compared without regard
        // to case, and the message repeats the name as it was typed.
        QTest::newRow("password name taken")
            << QStringList{"settings", "password", "add", "Default"} << QByteArray("s3cret\n")
            << "Default: A miner password named \"Default\" already exists.";
        QTest::newRow("blank password value") << QStringList{"settings", "password", "add", "batch"}
                                              << QByteArray("  \n") << "batch: This field cannot be empty.";
        QTest::newRow("unknown password") << QStringList{"settings", "password", "up", "batch"} << QByteArray()
                                          << "There is no miner password named \"batch\".";
        // One bad entry refuses the whole list. The message names that entry and not the valid
        // address before it.
        QTest::newRow("bad scan ranges") << QStringList{"settings", "set", "scan_ranges", "127.0.7.2, 127.0.7.300"}
                                         << QByteArray()
                                         << "scan_ranges: not an IPv4 address, range or CIDR block: \"127.0.7.300\"";
        // The log is opened before the command starts its work. If that fails the scan does not
        // run, so no probe reaches 127.0.7.2.
        QTest::newRow("unwritable event log")
            << QStringList{"--event-log", "/nonexistent/dir/log.jsonl", "scan", "127.0.7.2"} << QByteArray()
            << "Cannot open event log file /nonexistent/dir/log.jsonl";
    }
    void badInputIsRefusedAndNothingIsDone() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const Outcome outcome = run(arguments, input);
        QCOMPARE(outcome.exitCode, 2);
        QCOMPARE(outcome.out, QString());
        QVERIFY2(outcome.err.startsWith(QStringLiteral("tavro-cli: ") + message), qPrintable(outcome.err));
        // init() gives each row a new home without a preference file, so a file here would mean
        // that something was stored. Together with the empty request list, this shows that the
        // refusal came before any effect.
        QVERIFY(!QFileInfo::exists(preferenceFile()));
        QVERIFY(m_miners->requests().isEmpty());
    }

    void updateWithAFailingMinerEndsWithOne() {
        miner(3).password = QStringLiteral("changed");
        // stdin is a pipe here, so there is no question to answer.
        const Outcome outcome = run({"update", "127.0.7.1-127.0.7.6", "--all"});
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(!outcome.err.contains(QStringLiteral("[y/N]")), qPrintable(outcome.err));
        QCOMPARE(miner(2).updatesInstalled, 1);
        QCOMPARE(miner(3).updatesInstalled, 0);
        // Nothing is offered to the X9 in the channel: it is never asked to log in.
        QCOMPARE(miner(5).hits.value(UnlockPath), 0);

        const QString &out = outcome.out;
        // A regular expression, because the columns are padded and the number of spaces may vary.
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("127\\.0\\.7\\.5 +unknown +nothing: no update in "
                                                                "channel latest\n"))),
                 qPrintable(out));
        // Plain progress lines, one per step.
        for (const QString &line :
             {QStringLiteral("127.0.7.2: starting\n"), QStringLiteral("127.0.7.2: downloading firmware\n"),
              QStringLiteral("127.0.7.2: uploading firmware\n"), QStringLiteral("127.0.7.2: updated\n"),
              QStringLiteral("127.0.7.3: failed: ") + LoginRefused + QLatin1Char('\n')})
            QVERIFY2(out.count(line) == 1, qPrintable(line + out));
        QVERIFY2(out.endsWith(QStringLiteral("Summary: 1 succeeded, 1 failed, 1 without an update in channel latest\n"
                                             "Succeeded:\n  127.0.7.2  2.0\n"
                                             "Failed:\n  127.0.7.3  ") +
                              LoginRefused + QStringLiteral("\nNo update in channel latest:\n  127.0.7.5\n")),
                 qPrintable(out));
        // Output that does not go to a terminal must hold no escape sequences. 0x1b is the escape
        // character that starts them.
        QVERIFY(!out.contains(QChar(0x1b)));
    }

    // Exit code and reason per outcome of the one miner asked for. A miner whose information or
    // catalogue could not be read is a failure with its reason, never "no update in the channel".
    void exitCodeAndReasonPerOutcome_data() {
        // minerPath and hostPath say where a fault is placed, and an empty path means none there.
        // A status of 0 or an empty body leaves that part of the fault at its default, so a row
        // with just a body describes an answer that arrives normally with unusable content.
        QTest::addColumn<QString>("minerPath");
        QTest::addColumn<QString>("hostPath");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("reason");
        const QString info = QStringLiteral("/api/v1/info");
        const QString catalogue = QStringLiteral("/updater/korvelru.php");
        QTest::newRow("updated") << QString() << QString() << 0 << QByteArray() << 0 << "1 succeeded" << QString();
        QTest::newRow("information answered 500") << info << QString() << 500 << QByteArray() << 1 << "1 failed"
                                                  << "[http://127.0.7.2/api/v1/info] server returned 500";
        QTest::newRow("information answered 401") << info << QString() << 401 << QByteArray() << 1 << "1 failed"
                                                  << "[http://127.0.7.2/api/v1/info] server returned 401";
        QTest::newRow("information not JSON") << info << QString() << 0 << QByteArray("<html>") << 1 << "1 failed"
                                              << "[http://127.0.7.2/api/v1/info] FormatException";
        QTest::newRow("information of the wrong kinds")
            << info << QString() << 0 << QByteArray(R"({"model":5,"system":{"network_status":{}}})") << 1 << "1 failed"
            << R"([http://127.0.7.2/api/v1/info] TypeError: "model" is a number, not a string)";
        QTest::newRow("information null")
            << info << QString() << 0 << QByteArray("null") << 1 << "1 failed"
            << "[http://127.0.7.2/api/v1/info] TypeError: the answer is null, not an object";
        // The update host's address is not fixed in advance, so the reason begins at the closing
        // bracket, after the URL. The rows for the miner can give the full URL.
        QTest::newRow("catalogue answered 500") << QString() << catalogue << 500 << QByteArray() << 1 << "1 failed"
                                                << "] server returned 500";
        QTest::newRow("catalogue not JSON") << QString() << catalogue << 0 << QByteArray("[{") << 1 << "1 failed"
                                            << "FormatException";
        QTest::newRow("upload refused") << UploadPath << QString() << 500 << QByteArray() << 1 << "1 failed"
                                        << "Exception: Update failed, server responded with: 500";
    }
    void exitCodeAndReasonPerOutcome() {
        QFETCH(QString, minerPath);
        QFETCH(QString, hostPath);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, exitCode);
        QFETCH(QString, summary);
        QFETCH(QString, reason);
        HttpFault fault;
        if (status)
            fault.status = status;
        if (!body.isEmpty())
            fault.body = body;
        if (!minerPath.isEmpty())
            miner(2).faults.insert(minerPath, fault);
        if (!hostPath.isEmpty())
            m_host->faults().insert(hostPath, fault);
        const Outcome outcome = run({"update", "--miners", "127.0.7.2", "--yes"});
        QCOMPARE(outcome.exitCode, exitCode);
        QVERIFY2(outcome.out.contains(QStringLiteral("Summary: ") + summary + QLatin1Char('\n')),
                 qPrintable(outcome.out));
        if (!reason.isEmpty()) {
            // [^\n]* keeps the match on the miner's own line, so a reason printed elsewhere does
            // not count. The reason is escaped because it contains brackets and dots that would
            // otherwise act as pattern characters.
            const QRegularExpression failedLine(QStringLiteral("Failed:\n  127\\.0\\.7\\.2  [^\n]*") +
                                                QRegularExpression::escape(reason));
            QVERIFY2(outcome.out.contains(failedLine), qPrintable(outcome.out));
        }
    }

    // Staged rollouts. The two S19 miners (127.0.7.2, then 127.0.7.3) are the ones with an update, so
    // a canary of one makes two waves of one.
    void aFailedCanaryHaltsTheRolloutWithItsOwnExitCode() {
        miner(2).password = QStringLiteral("changed");
        // Two miners have an update, so a canary of 1 gives the waves .2 and .3. The canary fails
        // at its login, 1 of 1, and the run ends with 3 instead of the 1 used for ordinary
        // failures.
        const Outcome outcome = run({"update", "127.0.7.1-127.0.7.6", "--all", "--staged", "--canary", "1"});
        QCOMPARE(outcome.exitCode, 3);
        QVERIFY2(outcome.err.contains(QStringLiteral("Wave 1 of 2 started: 1 miner.\n")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("Wave 1 of 2 ended: 0 updated, 1 failed, 0 did not come back, 0 "
                                                     "without update.\n")),
                 qPrintable(outcome.err));
        QVERIFY2(!outcome.err.contains(QStringLiteral("Wave 2 of 2")), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral(
                     "tavro-cli: rollout halted after wave 1 of 2: the canary wave failed: 1 of 1 miners failed.\n")),
                 qPrintable(outcome.err));
        // The miner after the canary was never touched.
        QCOMPARE(miner(3).hits.value(UnlockPath), 0);
        QVERIFY(m_miners->imagesReceived(at(3)).isEmpty());
        // The miner that was held back must still appear in the output, so the user can see who
        // was not updated.
        QVERIFY2(outcome.out.contains(QStringLiteral("127.0.7.3")), qPrintable(outcome.out));
    }

    void aHealthyRolloutRunsEveryWaveAndEndsWithZero() {
        // Ties the content of the 2.0 image to the version a miner reports after installing it. A
        // staged run asks each updated miner for its version again before it goes on, so that
        // report matters here.
        m_miners->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));
        const Outcome outcome =
            run({"update", "127.0.7.1-127.0.7.6", "--all", "--staged", "--canary", "1", "--halt-at", "0"});
        QCOMPARE(outcome.exitCode, 0);
        for (const QString &line : {QStringLiteral("Wave 1 of 2 started: 1 miner.\n"),
                                    QStringLiteral("Wave 1 of 2 ended: 1 updated, 0 failed, 0 did not come back, 0 "
                                                   "without update.\n"),
                                    QStringLiteral("Wave 2 of 2 started: 1 miner.\n"),
                                    QStringLiteral("Wave 2 of 2 ended: 1 updated, 0 failed, 0 did not come back, 0 "
                                                   "without update.\n")})
            QVERIFY2(outcome.err.count(line) == 1, qPrintable(line + outcome.err));
        QCOMPARE(miner(2).updatesInstalled, 1);
        QCOMPARE(miner(3).updatesInstalled, 1);
        QVERIFY2(outcome.out.contains(QStringLiteral("Summary: 2 succeeded, 1 without an update")),
                 qPrintable(outcome.out));
    }

    void aMinerThatDoesNotComeBackHaltsTheRollout() {
        m_miners->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));
        // This miner accepts the upload but goes on reporting its old version. The transfer itself
        // succeeds, so only the check after the restart can catch it. It is in the second wave,
        // behind a canary that passes.
        miner(3).faults.insert(UploadPath, HttpFault::fromRule(QStringLiteral("keep-version")));
        {
            // The shortest wait the settings take: the first look at a restarted miner comes 5 s
            // after its update, so one that comes back is seen in time.
            QSettings preferences(preferenceFile(), QSettings::IniFormat);
            preferences.setValue(QStringLiteral("rollout_health_wait"), 10);
        }
        const Outcome outcome = run({"update", "127.0.7.1-127.0.7.6", "--all", "--staged", "--canary", "1"});
        QVERIFY2(outcome.exitCode == 3, qPrintable(outcome.err + outcome.out));
        QVERIFY2(outcome.err.contains(QStringLiteral("Wave 2 of 2 ended: 0 updated, 0 failed, 1 did not come back")),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(QStringLiteral("rollout halted after wave 2 of 2: miner 127.0.7.3 did not come "
                                                     "back with version 2.0 within 10 s.")),
                 qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("did not report version 2.0 within 10 s")),
                 qPrintable(outcome.out));
    }

    void aPasswordTheCredentialStorageCannotGiveEndsTheRun() {
        // Saves a password while the keyring still runs, so that the next run knows one was stored
        // and looks for it.
        const Outcome saved = run({"settings", "set", "miner_password"}, "k3y\n");
        QCOMPARE(saved.exitCode, 0);
        // The keyring goes away: the saved password cannot be read, and the default is not tried.
        QProcessEnvironment environment = this->environment();
        m_keyring.reset();
        // Starts the child by hand, because run() would build a new environment from the keyring
        // that has just been dropped. The bus address is replaced by a path that does not exist;
        // the captured environment keeps this change, so the second process below runs without a
        // keyring too.
        const Outcome outcome = [&] {
            QProcess process;
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=/nonexistent/bus"));
            process.setProcessEnvironment(environment);
            process.start(Program, {"update", "--miners", "127.0.7.2", "--yes"});
            process.closeWriteChannel();
            return finish(process);
        }();
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("the miner password could not be read")), qPrintable(outcome.err));
        // No login may be tried. Falling back to the default password would hide from the user
        // that the saved one could not be read.
        QCOMPARE(miner(2).hits.value(UnlockPath), 0);

        // With --password-stdin the stored one is not needed.
        miner(2).password = QStringLiteral("given");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(Program, {"update", "--miners", "127.0.7.2", "--yes", "--password-stdin"});
        process.write("given\n");
        process.closeWriteChannel();
        QCOMPARE(finish(process).exitCode, 0);
        QCOMPARE(miner(2).updatesInstalled, 1);
    }

    void updateOfChosenMinersWithPasswordFromStdin() {
        for (int last : {2, 3, 5})
            miner(last).password = QStringLiteral("s3cret pw");
        // The addresses are given as .3 then .2, yet the summary below lists .2 first. The options
        // also pick the stable channel and a limit of 1, each of which is checked through the
        // simulators and not just through the output.
        const Outcome outcome = run({"update", "--miners", "127.0.7.3,127.0.7.2", "--password-stdin", "--channel",
                                     "stable", "--parallel", "1", "--format", "json"},
                                    "s3cret pw\n");
        QCOMPARE(outcome.exitCode, 0);
        // Only the chosen addresses are probed.
        QCOMPARE(miner(5).hits.value(QStringLiteral("/")), 0);
        QCOMPARE(miner(2).updatesInstalled, 1);
        QCOMPARE(miner(3).updatesInstalled, 1);
        QCOMPARE(m_miners->peakConcurrentUploads(), 1);
        // The number of downloads is left open, since the two miners may share one. The other
        // channel's image must not be fetched at all.
        QVERIFY(m_host->requestsTo(QStringLiteral("/images/fw-1.9.bin")).size() >= 1);
        QVERIFY(m_host->requestsTo(QStringLiteral("/images/fw-2.0.bin")).isEmpty());

        // stdout holds the JSON summary alone; the plan and the progress went to stderr.
        QJsonParseError error;
        // The whole of stdout is parsed as one document, so a stray plan or progress line would
        // cause a parse error.
        const QJsonObject summary = QJsonDocument::fromJson(outcome.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(summary.value("channel").toString(), QStringLiteral("stable"));
        const QJsonArray miners = summary.value("miners").toArray();
        QCOMPARE(miners.size(), 2);
        // The whole object is compared, so a field too many or too few fails. "error" must be
        // present as null when the update succeeded.
        QCOMPARE(miners[0].toObject(),
                 (QJsonObject{
                     {"address", "127.0.7.2"}, {"result", "succeeded"}, {"version", "1.9"}, {"error", QJsonValue()}}));
        QCOMPARE(miners[1].toObject().value("address").toString(), QStringLiteral("127.0.7.3"));
        QVERIFY(outcome.err.contains(QStringLiteral("127.0.7.3: updated\n")));
        // Looks for just the first part of the password, which also catches a value that was cut
        // off or printed up to its space.
        QVERIFY(!outcome.out.contains(QStringLiteral("s3cret")) && !outcome.err.contains(QStringLiteral("s3cret")));
    }

    void storedPasswordIsUsedAndNeverShown() {
        const Outcome saved = run({"settings", "set", "miner_password"}, "k3y-from-stdin\n");
        QCOMPARE(saved.exitCode, 0);
        // The preference file may not exist if nothing had to be written to it. In that case there
        // is nothing to search, so a failed open is accepted.
        QFile preferences(preferenceFile());
        if (preferences.open(QIODevice::ReadOnly))
            QVERIFY(!preferences.readAll().contains("k3y-from-stdin"));
        const Outcome shown = run({"settings", "show"});
        QVERIFY(shown.out.contains(QStringLiteral("miner_password=********\n")));
        QVERIFY(!shown.out.contains(QStringLiteral("k3y")));

        // The miner now accepts this value and no other. The later run is given no password, so
        // its success proves that the stored one was read back from the keyring intact.
        miner(2).password = QStringLiteral("k3y-from-stdin");
        const Outcome updated = run({"update", "--miners", "127.0.7.2"});
        QVERIFY2(updated.exitCode == 0, qPrintable(updated.err + updated.out));
        QCOMPARE(miner(2).updatesInstalled, 1);
    }

    // Miners bought in batches: each accepts only its own batch's password. Each password is tried once
    // per miner, in the settings' order, the one that worked is tried first the next time, and no value
    // reaches the output, the event log or the preference file.
    void severalPasswordsAreTriedOnceEachAndTheWorkingOneFirstNextTime() {
        const QString first = QStringLiteral("batch-a-S3cret");
        const QString second = QStringLiteral("batch-b-S3cret");
        miner(2).password = first;
        miner(3).password = second;
        // Collects the output of each run in this test, so that the loop at the end can search all
        // of them for both secrets.
        QList<Outcome> outcomes;
        outcomes << run({"settings", "password", "add", "batch a"}, first.toUtf8() + "\n");
        outcomes << run({"settings", "password", "add", "batch b"}, second.toUtf8() + "\n");
        QCOMPARE(outcomes.last().exitCode, 0);
        QCOMPARE(outcomes.last().out, QStringLiteral("1 default\n2 batch a\n3 batch b\n"));
        // Lists the passwords one miner was sent, in the order they arrived. Unlock requests of
        // all miners are recorded together, so they are sorted out by the address the request came
        // in on.
        const auto triedOn = [this](int last) {
            QStringList tried;
            for (const RecordedRequest &request : m_miners->requestsTo(UnlockPath)) {
                if (request.localAddress == at(last))
                    tried << QJsonDocument::fromJson(request.body).object().value("pw").toString();
            }
            return tried;
        };
        const QString path = m_home->path() + QStringLiteral("/events.jsonl");
        outcomes << run({"--event-log", path, "update", "--miners", "127.0.7.2,127.0.7.3", "--yes"});
        QCOMPARE(outcomes.last().exitCode, 0);
        QCOMPARE(miner(2).updatesInstalled, 1);
        QCOMPARE(miner(3).updatesInstalled, 1);
        QCOMPARE(triedOn(2), (QStringList{Password, first}));
        QCOMPARE(triedOn(3), (QStringList{Password, first, second}));

        m_miners->clearRequests();
        // --reinstall is needed because the miners were updated a moment ago and could otherwise
        // be skipped as current, without any login to observe. Now one attempt each must be
        // enough.
        outcomes << run({"--event-log", path, "update", "--miners", "127.0.7.2,127.0.7.3", "--yes", "--reinstall"});
        QCOMPARE(outcomes.last().exitCode, 0);
        QCOMPARE(triedOn(2), QStringList{first});
        QCOMPARE(triedOn(3), QStringList{second});

        // Renamed, the remembered choice follows the name; refused by all, the miner names them.
        outcomes << run({"settings", "password", "rename", "batch b", "second batch"});
        QCOMPARE(outcomes.last().out, QStringLiteral("1 default\n2 batch a\n3 second batch\n"));
        miner(3).password = QStringLiteral("none of them");
        m_miners->clearRequests();
        outcomes << run({"--event-log", path, "update", "--miners", "127.0.7.3", "--yes", "--reinstall"});
        QCOMPARE(outcomes.last().exitCode, 1);
        // The remembered password comes first although it is third in the list; the others follow
        // in the list's order. Each is sent once, and the failure names them in the order tried.
        QCOMPARE(triedOn(3), (QStringList{second, Password, first}));
        QVERIFY2(outcomes.last().out.contains(
                     LoginRefused + QStringLiteral("; passwords tried: \"second batch\", \"default\", \"batch a\"")),
                 qPrintable(outcomes.last().out));

        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray events = log.readAll();
        // The log is JSON, so the quotes inside a message are escaped; the raw string spells the
        // backslashes as they stand in the file. This message comes from the first update run,
        // which shows that later runs append to the log.
        QVERIFY(
            events.contains(R"(Miner http://127.0.7.3/ refused password \"batch a\"; trying password \"batch b\".)"));
        QVERIFY(events.contains(R"(Miner http://127.0.7.3/ accepted password \"batch b\".)"));
        QFile preferences(preferenceFile());
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        const QByteArray stored = preferences.readAll();
        // The names belong in the preference file, so finding one there also proves that the right
        // file is being searched. The values must not appear in it.
        QVERIFY(stored.contains("batch a"));
        for (const QString &secret : {first, second}) {
            QVERIFY(!events.contains(secret.toUtf8()));
            QVERIFY(!stored.contains(secret.toUtf8()));
            for (const Outcome &outcome : outcomes)
                QVERIFY(!outcome.out.contains(secret) && !outcome.err.contains(secret));
        }
    }

    void minersNotFound() {
        // The address that was found is still updated, but the one that was not makes the exit
        // code 1. It is reported on stderr and again at the end of the summary.
        const Outcome some = run({"update", "--miners", "127.0.7.4,127.0.7.2"});
        QCOMPARE(some.exitCode, 1);
        QCOMPARE(miner(2).updatesInstalled, 1);
        QVERIFY(some.err.contains(QStringLiteral("tavro-cli: no miner found at 127.0.7.4\n")));
        QVERIFY(some.out.endsWith(QStringLiteral("Not found:\n  127.0.7.4\n")));

        // With no miner left to update there is no summary, so stdout stays empty.
        const Outcome none = run({"update", "--miners", "127.0.7.4"});
        QCOMPARE(none.exitCode, 1);
        QVERIFY(none.err.endsWith(QStringLiteral("tavro-cli: no miners matched\n")));
        QCOMPARE(none.out, QString());
    }

    // A version named with --target-version: the plan says what each miner gets, a downgrade needs
    // --allow-downgrade or nothing at all is sent, and a miner whose catalogue lacks the version is
    // left alone without failing the run. The S19 catalogue offers 2.1.0, 2.0.0 and 1.9.0 in
    // "latest", the X9's only 2.1.0; 127.0.7.2 runs 2.1.0, 127.0.7.3 runs 1.9.0 and the X9 reports no
    // version.
    void targetVersion_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        // "address|what the plan says it will install", per miner asked.
        QTest::addColumn<QStringList>("plan");
        // What 127.0.7.2, .3 and .5 report at the end ("-": none).
        QTest::addColumn<QStringList>("versions");
        // A line the run writes to stdout or stderr.
        QTest::addColumn<QString>("said");
        const QString lacks = QStringLiteral("nothing: version %1 not offered in channel latest");
        QTest::newRow("an upgrade, one miner lacks it")
            << QStringList{"--miners", "127.0.7.3,127.0.7.5", "--target-version", "2.0.0"} << 0
            << QStringList{"127.0.7.3|2.0.0", "127.0.7.5|" + lacks.arg("2.0.0")} << QStringList{"2.1.0", "2.0.0", "-"}
            << "No update in channel latest:\n  127.0.7.5  Version 2.0.0 is not offered in channel latest\n";
        QTest::newRow("a downgrade refused")
            << QStringList{"--all", "--target-version", "2.0.0"} << 2
            << QStringList{"127.0.7.2|2.0.0 \\(downgrade from 2.1.0\\)", "127.0.7.3|2.0.0",
                           "127.0.7.5|" + lacks.arg("2.0.0")}
            << QStringList{"2.1.0", "1.9.0", "-"}
            << "tavro-cli: version 2.0.0 would downgrade 1 miner; nothing was sent. Add --allow-downgrade to "
               "install it anyway\n";
        QTest::newRow("a downgrade allowed")
            << QStringList{"--all", "--target-version", "2.0.0", "--allow-downgrade"} << 0
            << QStringList{"127.0.7.2|2.0.0 \\(downgrade from 2.1.0\\)", "127.0.7.3|2.0.0",
                           "127.0.7.5|" + lacks.arg("2.0.0")}
            << QStringList{"2.0.0", "2.0.0", "-"} << "Summary: 2 succeeded, 1 without an update in channel latest\n";
        QTest::newRow("already on the version asked")
            << QStringList{"--miners", "127.0.7.2", "--target-version", "2.1.0"} << 0
            << QStringList{"127.0.7.2|nothing: already on 2.1.0"} << QStringList{"2.1.0", "1.9.0", "-"}
            << "Summary: 1 already current\n";
        // Without a target version the first entry of the channel is taken, here 2.1.0. The X9
        // reports no version, so it is neither current nor a downgrade and receives the update.
        QTest::newRow("the channel's first entry without a version")
            << QStringList{"--miners", "127.0.7.3,127.0.7.5"} << 0 << QStringList{"127.0.7.3|2.1.0", "127.0.7.5|2.1.0"}
            << QStringList{"2.1.0", "2.1.0", "2.1.0"} << "Summary: 2 succeeded\n";
        QTest::newRow("a version nobody offers")
            << QStringList{"--all", "--target-version", "3.0"} << 0
            << QStringList{"127.0.7.2|" + lacks.arg("3.0"), "127.0.7.3|" + lacks.arg("3.0"),
                           "127.0.7.5|" + lacks.arg("3.0")}
            << QStringList{"2.1.0", "1.9.0", "-"} << "Summary: 3 without an update in channel latest\n";
        QTest::newRow("a staged downgrade allowed")
            << QStringList{"--miners", "127.0.7.2,127.0.7.3", "--staged", "--canary",
                           "1",        "--target-version",    "1.9.0",    "--allow-downgrade"}
            << 0 << QStringList{"127.0.7.2|1.9.0 \\(downgrade from 2.1.0\\)", "127.0.7.3|nothing: already on 1.9.0"}
            << QStringList{"1.9.0", "1.9.0", "-"} << "Summary: 1 succeeded, 1 already current\n";
        QTest::newRow("a staged downgrade refused")
            << QStringList{"--miners", "127.0.7.2", "--staged", "--target-version", "1.9.0"} << 2
            << QStringList{"127.0.7.2|1.9.0 \\(downgrade from 2.1.0\\)"} << QStringList{"2.1.0", "1.9.0", "-"}
            << "tavro-cli: version 1.9.0 would downgrade 1 miner; nothing was sent.";
    }
    void targetVersion() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, plan);
        QFETCH(QStringList, versions);
        QFETCH(QString, said);
        UpdateHostSimulator::Image image;
        QJsonArray s19;
        QJsonArray x9;
        // The order matters: the first version becomes the channel's first entry and also the only
        // one the X9 is offered. The index gives the images sizes of 100000, 101000 and 102000
        // bytes.
        const QStringList offered{"2.1.0", "2.0.0", "1.9.0"};
        for (const QString &version : offered) {
            // A different image per version: a miner reports the version of the image it installed.
            image.size = 100000 + 1000 * offered.indexOf(version);
            const QUrl url = m_host->addImage(QStringLiteral("fw-%1.bin").arg(version), image);
            const QJsonObject entry{
                {"channel", "latest"}, {"version", version}, {"label", "SorbexOS"}, {"url", url.toString()}};
            s19.append(entry);
            if (x9.isEmpty())
                x9.append(entry);
        }
        // Takes the place of the S19 catalogue that init() set, so 2.0 and 1.9 are no longer on
        // offer in this test.
        m_host->setCatalogue(QStringLiteral("S19"), QStringLiteral("aml"), QStringLiteral("nand"), s19);
        m_host->setCatalogue(QStringLiteral("X9"), QStringLiteral("aml"), QStringLiteral("nand"), x9);
        miner(2).info.insert(QStringLiteral("fw_version"), QStringLiteral("2.1.0"));
        miner(3).info.insert(QStringLiteral("fw_version"), QStringLiteral("1.9.0"));

        const Outcome outcome = run(QStringList{"update", "127.0.7.1-127.0.7.6"} + arguments);
        QCOMPARE(outcome.exitCode, exitCode);
        for (const QString &row : plan) {
            const QString address = row.section(QLatin1Char('|'), 0, 0);
            // Matches the address, padding, one word for the current version, padding, then the
            // plan. The newline at the end matters: without it a plan of 2.0.0 would also match a
            // line that continues with a note about a downgrade.
            const QRegularExpression line(QRegularExpression::escape(address) + QStringLiteral(" +\\S+ +") +
                                          row.section(QLatin1Char('|'), 1) + QLatin1Char('\n'));
            QVERIFY2(outcome.out.contains(line), qPrintable(line.pattern() + QLatin1Char('\n') + outcome.out));
        }
        QVERIFY2(outcome.out.contains(said) || outcome.err.contains(said), qPrintable(outcome.out + outcome.err));
        // toString() returns the given "-" when the key is missing, so a miner that still reports
        // no version can be compared like the others. The values come from the simulated miners,
        // not from what the program claims.
        const QStringList reported{miner(2).info.value(QStringLiteral("fw_version")).toString(QStringLiteral("-")),
                                   miner(3).info.value(QStringLiteral("fw_version")).toString(QStringLiteral("-")),
                                   miner(5).info.value(QStringLiteral("fw_version")).toString(QStringLiteral("-"))};
        QCOMPARE(reported, versions);
        // A refused run sends nothing to any miner.
        if (exitCode == 2)
            QVERIFY(m_miners->requestsTo(UnlockPath).isEmpty());
    }

    void nothingOfferedIsNotAFailure() {
        // No catalogue serves the X9, and it was read without trouble, so the exit code is 0. It
        // is listed by address, and no login is tried.
        const Outcome outcome = run({"update", "--miners", "127.0.7.5"});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.out.endsWith(QStringLiteral("Summary: 1 without an update in channel latest\n"
                                                     "No update in channel latest:\n  127.0.7.5\n")),
                 qPrintable(outcome.out));
        QCOMPARE(miner(5).hits.value(UnlockPath), 0);
    }

    void confirmationOnATerminal_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("installed");
        // Declining and just pressing Enter must have the same effect, exit code 1 and nothing
        // installed, because the capital N marks "no" as the default. The accepted row expects
        // both miners to be updated.
        QTest::newRow("declined") << QByteArray("n\n") << 1 << 0;
        QTest::newRow("no answer") << QByteArray("\n") << 1 << 0;
        QTest::newRow("accepted") << QByteArray("y\n") << 0 << 2;
    }
    void confirmationOnATerminal() {
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        QFETCH(int, installed);
        // script(1) gives the program a terminal for its input and output.
        QProcess process;
        process.setProcessEnvironment(environment());
        // With -q script prints no messages of its own, -e makes it return the command's exit
        // code, and -c gives the command to run. The recording goes to /dev/null, as the test
        // reads the terminal's output from the process instead.
        process.start(QStringLiteral("script"),
                      {"-qec", Program + QStringLiteral(" update --all 127.0.7.2-127.0.7.3"), "/dev/null"});
        QVERIFY(process.waitForStarted(10000));
        process.write(answer);
        const Outcome outcome = finish(process);
        QCOMPARE(outcome.exitCode, exitCode);
        // The terminal carries both output streams, so text the program writes to stderr, such as
        // a prompt or a message, is found in out here.
        QVERIFY2(outcome.out.contains(QStringLiteral("Update 2 miners? [y/N] ")), qPrintable(outcome.out));
        QCOMPARE(miner(2).updatesInstalled + miner(3).updatesInstalled, installed);
        if (installed) {
            // Live bars drawn in place, then a line per miner that ended.
            QVERIFY(outcome.out.contains(QStringLiteral("\x1b[2K")));
            // The sequence 32m switches to green and 0m back to normal, while 2K above erases the
            // current line so that a bar can be drawn again in its place.
            QVERIFY(outcome.out.contains(QStringLiteral("\x1b[32m127.0.7.2: updated\x1b[0m")));
        } else {
            QVERIFY(outcome.out.contains(QStringLiteral("tavro-cli: update cancelled")));
            QVERIFY(m_miners->requestsTo(UnlockPath).isEmpty());
        }
    }

    // Repeated: the password is typed the moment the prompt shows, which must already be too late
    // for the terminal to echo it.
    void passwordTypedOnATerminalIsNotEchoed() {
        for (int round = 0; round < 5; ++round) {
            QProcess process;
            process.setProcessEnvironment(environment());
            process.start(QStringLiteral("script"),
                          {"-qec", Program + QStringLiteral(" settings set miner_password"), "/dev/null"});
            QVERIFY(process.waitForStarted(10000));
            // peek() leaves the bytes in the buffer, so finish() still returns the complete output
            // for the echo check. The password must not be written before the prompt appears,
            // because that moment is what the test is about.
            QTRY_VERIFY_WITH_TIMEOUT(process.peek(1 << 16).contains("Miner password: "), 20000);
            process.write("typed-s3cret\n");
            const Outcome outcome = finish(process);
            QCOMPARE(outcome.exitCode, 0);
            QVERIFY2(!outcome.out.contains(QStringLiteral("typed-s3cret")), qPrintable(outcome.out));
        }

        // Shows that the typed value was also received correctly: the miner accepts just this
        // password, and the update is given none.
        miner(2).password = QStringLiteral("typed-s3cret");
        QCOMPARE(run({"update", "--miners", "127.0.7.2"}).exitCode, 0);
        QCOMPARE(miner(2).updatesInstalled, 1);
    }

    void eventLogIsWrittenAsJsonLines() {
        miner(3).password = QStringLiteral("changed");
        const QString path = m_home->path() + QStringLiteral("/events.jsonl");
        const Outcome outcome = run({"--event-log", path, "update", "--all", "127.0.7.2-127.0.7.3"});
        QCOMPARE(outcome.exitCode, 1);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList messages;
        int requests = 0;
        // Each line is parsed on its own, so an event that was cut off or spread over several
        // lines makes the test fail. The empty part after the last newline is skipped.
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonObject record = QJsonDocument::fromJson(line, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
            QVERIFY(record.value("time").toString().endsWith(QLatin1Char('Z')));
            const QString kind = record.value("kind").toString();
            if (kind == QLatin1String("info") || kind == QLatin1String("error"))
                messages << record.value("message").toString();
            if (kind == QLatin1String("request")) {
                ++requests;
                const QJsonValue authorization = record.value("headers").toObject().value("Authorization");
                // Requests that need no login have no such header. Where it is present its value
                // must be masked, but the header itself stays visible in the log.
                QVERIFY(authorization.isUndefined() || authorization.toString() == QStringLiteral("********"));
            }
            QVERIFY(!line.contains(Password.toUtf8()));
        }
        QVERIFY(requests >= 6);
        // indexOf() returns -1 for a missing message, so this comparison alone would pass if the
        // start had not been logged. The next check rules that out, and together they prove that
        // both messages exist in the right order.
        QVERIFY(messages.indexOf(QStringLiteral("Network scan started.")) <
                messages.indexOf(QStringLiteral("Network scan ended successfully.")));
        QVERIFY(messages.indexOf(QStringLiteral("Network scan started.")) >= 0);
        QVERIFY(messages.contains(QStringLiteral("Bulk Update started for selected miners.")));
        QVERIFY(messages.contains(QStringLiteral("Update installation failed on Miner http://127.0.7.3/: ") +
                                  LoginRefused));
        QCOMPARE(messages.last(), QStringLiteral("Bulk Update ended with errors."));
    }

    void firstCtrlCLetsRunningUpdatesEnd() {
        // Turns the X9 into an S19, so that three miners have an update and two of them are still
        // waiting when the signal comes.
        miner(5).info = SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-5"));
        for (int last : {2, 3, 5})
            miner(last).faults.insert(UploadPath, slowAnswer(1500));
        QProcess process;
        start(process, {"update", "--all", "127.0.7.2-127.0.7.5", "--parallel", "1"}, {});
        QVERIFY(waitForUpload());
        ::kill(pid_t(process.processId()), SIGINT);
        const Outcome outcome = finish(process);
        // 130 is 128 + 2, the shell's usual code for a program ended by SIGINT. The program
        // returns it even though the running update was allowed to finish well.
        QCOMPARE(outcome.exitCode, 130);
        QVERIFY2(outcome.err.contains(QStringLiteral("Interrupted: no further miner will be started. Waiting for the 1 "
                                                     "update already running to end")),
                 qPrintable(outcome.err));
        // The upload under way ended normally; no other miner was touched.
        QCOMPARE(m_miners->requestsTo(UploadPath).size(), 1);
        QCOMPARE(miner(2).updatesInstalled, 1);
        // No login at the other two shows that they were not even started. The summary still lists
        // them with the version they would have received.
        QCOMPARE(miner(3).hits.value(UnlockPath) + miner(5).hits.value(UnlockPath), 0);
        QVERIFY2(
            outcome.out.endsWith(QStringLiteral("Summary: 1 succeeded, 2 not started\n"
                                                "Succeeded:\n  127.0.7.2  2.0\n"
                                                "Not started (interrupted):\n  127.0.7.3  2.0\n  127.0.7.5  2.0\n")),
            qPrintable(outcome.out));
    }

    // A service stop (SIGTERM) or a closed terminal (SIGHUP) stop like the first Ctrl-C; a second
    // Ctrl-C cuts the running upload. Every miner that started has its row in the history, with the
    // outcome the summary gave it.
    void signalsDuringAnUpload_data() {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<QString>("result");
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << "succeeded";
        QTest::newRow("SIGHUP") << QList<int>{SIGHUP} << "succeeded";
        QTest::newRow("two SIGINTs") << QList<int>{SIGINT, SIGINT} << "cancelled";
    }
    void signalsDuringAnUpload() {
        QFETCH(QList<int>, sent);
        QFETCH(QString, result);
        // The answer is held back for 4 seconds, so the upload is still running when the second
        // signal of the last row arrives.
        miner(2).faults.insert(UploadPath, slowAnswer(4000));
        QProcess process;
        start(process, {"update", "--all", "127.0.7.2-127.0.7.5", "--parallel", "1", "--format", "json"}, {});
        QVERIFY(waitForUpload());
        // peek() reads the current channel, and the messages about the interruption go to stderr
        // while stdout is kept for the JSON.
        process.setReadChannel(QProcess::StandardError);
        for (qsizetype i = 0; i < sent.size(); ++i) {
            ::kill(pid_t(process.processId()), sent[i]);
            // Waiting for the answer to each signal before sending the next is necessary: two
            // pending signals of the same kind can be merged into one, and the second would then
            // go unnoticed.
            const QByteArray said = i == 0 ? "Interrupted:" : "Interrupted again:";
            QTRY_VERIFY_WITH_TIMEOUT(process.peek(1 << 20).contains(said), 10000);
        }
        const Outcome outcome = finish(process);
        QCOMPARE(outcome.exitCode, 130);
        QCOMPARE(miner(3).hits.value(UnlockPath) + miner(5).hits.value(UnlockPath), 0);
        const QJsonArray miners = QJsonDocument::fromJson(outcome.out.toUtf8())[QStringLiteral("miners")].toArray();
        // The three are .2, .3 and .5; there is no miner at .4. With a limit of 1, just the first
        // had started, so .3 must be marked as not started.
        QCOMPARE(miners.size(), 3);
        QCOMPARE(miners[0][QStringLiteral("address")].toString(), QStringLiteral("127.0.7.2"));
        QCOMPARE(miners[0][QStringLiteral("result")].toString(), result);
        QCOMPARE(miners[1][QStringLiteral("result")].toString(), QStringLiteral("not_started"));

        // The miner that started has its row, and so has the X9 its channel offers nothing (recorded
        // as the plan found it, before any transfer); the two that never started have none.
        const QList<QJsonObject> rows = historyRows();
        QStringList said;
        for (const QJsonObject &row : rows)
            said << row[QStringLiteral("address")].toString() + QLatin1Char(' ') +
                        row[QStringLiteral("outcome")].toString();
        // The order of the history rows is not what is tested here, so they are sorted before
        // comparing.
        said.sort();
        QCOMPARE(said, (QStringList{QStringLiteral("127.0.7.2 ") + result, QStringLiteral("127.0.7.5 no-update")}));
    }

    // A third Ctrl-C, or any while nothing updates, ends at once.
    // Repeated: the third Ctrl-C can come while the run, its transfers cancelled by the second, is
    // already ending; it still ends at once with the same exit code, never by the signal.
    void aThirdCtrlCEndsAtOnce() {
        // The 20 second answer is far longer than the limit checked at the end of a round, so a
        // run that waited for the upload would be caught.
        miner(2).faults.insert(UploadPath, slowAnswer(20000));
        for (int round = 0; round < 4; ++round) {
            // The device took the image before the client gave up on its answer: it is old again.
            for (int last : {2, 3})
                miner(last).info =
                    SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(last));
            // The simulators keep counting through all the rounds, so each round compares with the
            // values at its start instead of with zero.
            const int othersInstalled = miner(3).updatesInstalled + miner(5).updatesInstalled;
            const qsizetype uploadsBefore = m_miners->requestsTo(UploadPath).size();
            QProcess process;
            start(process, {"update", "--all", "127.0.7.2-127.0.7.5", "--parallel", "1"}, {});
            QVERIFY(waitForUploadsAbove(uploadsBefore));
            const auto id = pid_t(process.processId());
            process.setReadChannel(QProcess::StandardError);
            ::kill(id, SIGINT);
            // The two messages differ before the colon, so the first cannot be mistaken for the
            // second. Each one confirms that its signal was handled before the next is sent.
            QTRY_VERIFY_WITH_TIMEOUT(process.peek(1 << 20).contains("Interrupted:"), 10000);
            ::kill(id, SIGINT);
            QTRY_VERIFY_WITH_TIMEOUT(process.peek(1 << 20).contains("Interrupted again:"), 10000);
            QElapsedTimer clock;
            clock.start();
            ::kill(id, SIGINT);
            const Outcome outcome = finish(process);
            // A process killed by a signal would give CrashExit. NormalExit together with 130
            // shows that the program ended itself, even on the third signal.
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(outcome.exitCode, 130);
            // Long before the device would have answered the upload.
            QVERIFY(clock.elapsed() < 10000);
            QCOMPARE(miner(3).updatesInstalled + miner(5).updatesInstalled, othersInstalled);
        }
    }

    // Two runs on one farm at once, whichever starts first: the second refuses at once and names the
    // first, or with --wait waits for it and then finds every miner already current. Either way
    // each miner receives one image. Repeated, so that neither order passes by luck.
    void twoProcessesFlashEachMinerOnce_data() {
        QTest::addColumn<bool>("wait");
        QTest::newRow("the second refuses") << false;
        QTest::newRow("the second waits") << true;
    }
    void twoProcessesFlashEachMinerOnce() {
        QFETCH(bool, wait);
        // After the first run the miners must report 2.0, or the waiting process could not
        // recognise them as current when it reads them again.
        m_miners->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));
        for (int round = 0; round < 3; ++round) {
            for (int last : {2, 3})
                miner(last).info =
                    SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(last));
            // The slow answer keeps the first process busy while the second one starts and meets
            // it.
            miner(2).faults.insert(UploadPath, slowAnswer(1500));
            const qsizetype before = m_miners->requestsTo(UploadPath).size();
            QStringList second{"update", "--miners", "127.0.7.2,127.0.7.3", "--yes"};
            if (wait)
                second << "--wait";
            QProcess first;
            start(first, {"update", "--miners", "127.0.7.2,127.0.7.3", "--yes"}, {});
            // Read while the process is running, because QProcess gives 0 as the id once it has
            // ended. The refusal message must name exactly this number.
            const qint64 firstId = first.processId();
            // An upload has arrived, so the first process is certain to be updating when the
            // second is started. This is what fixes which of the two has to refuse or wait.
            QVERIFY(waitForUploadsAbove(before));
            QProcess other;
            start(other, second, {});
            const Outcome firstOutcome = finish(first);
            const Outcome otherOutcome = finish(other);
            QCOMPARE(firstOutcome.exitCode, 0);
            // Two miners and one image each make 2 uploads in the round, whether the second
            // process refused or waited. Three or four would mean that a miner was flashed twice.
            QCOMPARE(m_miners->requestsTo(UploadPath).size() - before, 2);
            if (wait) {
                QCOMPARE(otherOutcome.exitCode, 0);
                QVERIFY2(otherOutcome.err.contains(QStringLiteral("waiting: another Tavro process is updating miners")),
                         qPrintable(otherOutcome.err));
                // The waiting process has to look at the miners again after its wait. A plan made
                // from what it knew before would still show the old version and send the image
                // again.
                QVERIFY2(otherOutcome.out.contains(QStringLiteral("already on 2.0")), qPrintable(otherOutcome.out));
            } else {
                QCOMPARE(otherOutcome.exitCode, 1);
                QVERIFY2(otherOutcome.err.contains(QStringLiteral("another Tavro process is updating miners: tavro-cli "
                                                                  "(process %1)")
                                                       .arg(firstId)),
                         qPrintable(otherOutcome.err));
            }
        }
    }

    // Two runs started at the same instant, one with --wait: whichever takes the fleet first, the one
    // that waits never gives up, and reads the miners again before planning, so each miner receives
    // one image. Repeated: the order is the race's.
    void twoProcessesAtTheSameInstantOneWaiting() {
        m_miners->setImageVersion(m_host->imageSha256(QStringLiteral("fw-2.0.bin")), QStringLiteral("2.0"));
        for (int round = 0; round < 6; ++round) {
            for (int last : {2, 3})
                miner(last).info =
                    SimulatedMiner::defaultInfo(QStringLiteral("S19"), QStringLiteral("rig-%1").arg(last));
            miner(2).faults.insert(UploadPath, slowAnswer(800));
            const qsizetype before = m_miners->requestsTo(UploadPath).size();
            QProcess waiting;
            QProcess plain;
            // Both are started without waiting for any sign of the other, so either may take the
            // fleet first. The checks below have to hold for both orders.
            start(waiting, {"update", "--miners", "127.0.7.2,127.0.7.3", "--yes", "--wait"}, {});
            start(plain, {"update", "--miners", "127.0.7.2,127.0.7.3", "--yes"}, {});
            const Outcome waited = finish(waiting);
            const Outcome other = finish(plain);
            QVERIFY2(waited.exitCode == 0, qPrintable(QStringLiteral("round %1: ").arg(round) + waited.err));
            // The run without --wait may succeed, when it came first or when the other had already
            // finished, or it may be refused. Any other failure is an error, and the message gives
            // the round.
            QVERIFY2(other.exitCode == 0 || other.err.contains(QStringLiteral("another Tavro process is updating")),
                     qPrintable(QStringLiteral("round %1: ").arg(round) + other.err));
            QCOMPARE(m_miners->requestsTo(UploadPath).size() - before, 2);
        }
    }

    // A lock file left by a process that died does not hold the fleet.
    void aLockLeftByADeadProcessIsTakenOver() {
        // Borrows a real process id: "true" ends at once, and waitForFinished() collects it, so
        // that no process with this id should be left.
        QProcess dead;
        dead.start(QStringLiteral("true"));
        QVERIFY(dead.waitForStarted(10000));
        // Taken before the process is waited for, since QProcess no longer gives the id
        // afterwards.
        const qint64 deadId = dead.processId();
        QVERIFY(dead.waitForFinished(10000));
        const QString lockPath = m_home->path() + QStringLiteral("/data/Tavro/fleet.lock");
        // The home is new and no child has run yet, so the data directory has to be made before
        // the lock file can be created.
        QVERIFY(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The three lines are the process id, the program's name and the host name. The host must
        // be this machine, because an id can be checked only on the machine it belongs to.
        lock.write(QByteArray::number(deadId) + "\ntavro-cli\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        const Outcome outcome = run({"update", "--miners", "127.0.7.2", "--yes"});
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
        QCOMPARE(miner(2).updatesInstalled, 1);
    }

    // A miner that already runs the offered version is said so before anything is sent, and is not
    // flashed again unless asked to.
    void aCurrentMinerIsNotFlashedAgain() {
        miner(2).info.insert(QStringLiteral("fw_version"), QStringLiteral("2.0"));
        Outcome outcome = run({"update", "--miners", "127.0.7.2,127.0.7.3", "--yes"});
        QCOMPARE(outcome.exitCode, 0);
        QVERIFY2(outcome.out.contains(QStringLiteral("nothing: already on 2.0")), qPrintable(outcome.out));
        QVERIFY2(outcome.out.contains(QStringLiteral("1 succeeded, 1 already current")), qPrintable(outcome.out));
        QCOMPARE(miner(2).updatesInstalled, 0);
        // Being skipped includes the login: a current miner must not receive a password at all.
        QCOMPARE(miner(2).hits.value(UnlockPath), 0);
        QCOMPARE(miner(3).updatesInstalled, 1);

        // The same miner with the same version is flashed this time, so the earlier skip came from
        // the version check and not from a failure to reach it.
        outcome = run({"update", "--miners", "127.0.7.2", "--yes", "--reinstall"});
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(miner(2).updatesInstalled, 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code that moc generates for it has to
// be included here, after the class definition. Without that include the test functions would not
// be known to Qt Test and the program would not link.
TAVRO_GUILESS_TEST_MAIN(TestCliProgram)
#include "test_cli_program.moc"
