/*
 * Compares, character by character, what the command-line program writes: scan results as table
 * and CSV, tables streamed row by row, and the summary and progress of an update. Fake miners are
 * put into each state by hand, and the streaming table and the progress view write to a callback,
 * so a test can look at the number of writes as well as their text. Terminal escape sequences are
 * part of the expected strings. Names that come from miners are tried with control and direction
 * characters, which must not reach a spreadsheet or terminal.
 */
#include "cli/console.h"
#include "cli/fleet_formatter.h"
#include "cli/streaming_table.h"
#include "cli/text_table.h"
#include "cli/update_progress_view.h"
#include "cli/update_stage.h"
#include "cli/update_summary.h"
#include "core/eventlog/event_log.h"
#include "core/miner/fleet_csv.h"
#include "core/miner/miner_status.h"
#include "fake_miner.h"
#include "test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

KorvelUpdate offer(const char *channel, const char *version) {
    return KorvelUpdate(QString::fromLatin1(channel), QString::fromLatin1(version), QStringLiteral("SorbexOS"),
                        QStringLiteral("http://127.0.0.1:8080/images/%1.bin").arg(QLatin1String(version)));
}

// As the longest status it sets the width of that column in the table, and its comma forces quotes
// in the CSV.
const QString NullInfo = QStringLiteral("[http://127.0.0.11/api/v1/info] TypeError: the answer is null, not an object");

// A reported miner with two offers in "latest" and one in "stable", one that has not reported yet,
// and one whose information could not be read.
QList<MinerRow> fleet() {
    auto reported = FakeMiner::at(QStringLiteral("127.0.0.2"));
    // The host name comes last in the list and holds quotes and a comma to try the CSV quoting.
    // The offers mix two channels, so that a row for "latest" has to pick 2.0 and 2.1 and pass
    // over 1.9.
    reported->setInfo({"S19", "aml", "nand", "korvel", "rig \"a\", b"}, QStringLiteral("2024.2"),
                      {offer("latest", "2.0"), offer("stable", "1.9"), offer("latest", "2.1")});
    reported->setHardwareAddress(QStringLiteral("02:00:5e:00:00:02"));
    auto silent = FakeMiner::at(QStringLiteral("127.0.0.10"));
    auto unreadable = FakeMiner::at(QStringLiteral("127.0.0.11"));
    unreadable->setRefreshFailure(
        MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Unreadable, NullInfo, Failure::Kind::InvalidData));
    return {MinerRow::of(*reported, QStringLiteral("latest")), MinerRow::of(*silent, QStringLiteral("latest")),
            MinerRow::of(*unreadable, QStringLiteral("latest"))};
}

} // namespace

class TestCliOutput : public QObject {
    Q_OBJECT

private slots:
    void init() { EventLog::instance().clear(); }

    void scanTable() {
        // The hardware address comes last, after a status column as wide as its longest cell.
        const QString unreadable = QStringLiteral("unreadable: ") + NullInfo;
        // Pads a cell to the longest status and adds the gap of two blanks that parts the columns.
        const auto status = [&unreadable](const QString &text) {
            return text.leftJustified(unreadable.size()) + QStringLiteral("  ");
        };
        // The last column is not padded, so rows end without trailing blanks. A miner without
        // information has blank cells for its name and model, "unknown" as its firmware and "-"
        // for missing offers and hardware address.
        QCOMPARE(FleetFormatter::table(fleet()),
                 QStringLiteral("IP Address  Host Name   Miner Model  Platform  Installation Type  Build Name  "
                                "Firmware  Available Version  ") +
                     status(QStringLiteral("Status")) + QStringLiteral("MAC\n") +
                     QStringLiteral("127.0.0.2   rig \"a\", b  S19          aml       nand               korvel      "
                                    "2024.2    2.0, 2.1           ") +
                     status(QStringLiteral("ok")) + QStringLiteral("02:00:5e:00:00:02\n") +
                     QStringLiteral("127.0.0.10                                                                    "
                                    "unknown   -                  ") +
                     status(QStringLiteral("-")) + QStringLiteral("-\n") +
                     QStringLiteral("127.0.0.11                                                                    "
                                    "unknown   -                  ") +
                     status(unreadable) + QStringLiteral("-\n"));
    }

    void scanCsv() {
        // Where the table shows "-" the CSV leaves the field empty, so the silent miner's row ends
        // in three empty fields after "unknown". A field with a comma or a quote is put in quotes,
        // and quotes inside it are doubled.
        QCOMPARE(FleetFormatter::csv(fleet()),
                 QStringLiteral(
                     "address,host_name,model,platform,install_type,build_name,fw_version,available_versions,"
                     "status,mac\n"
                     "127.0.0.2,\"rig \"\"a\"\", b\",S19,aml,nand,korvel,2024.2,\"2.0, 2.1\",ok,02:00:5e:00:00:02\n"
                     "127.0.0.10,,,,,,unknown,,,\n"
                     "127.0.0.11,,,,,,unknown,,\"unreadable: ") +
                     NullInfo + QStringLiteral("\",\n"));
    }

    // Spreadsheets take a cell that begins with "=", "+", "-" or "@" for a formula; a leading
    // apostrophe makes it text. The apostrophe goes inside the CSV quotes where the field needs
    // them as well.
    void csvCellsCannotRunInASpreadsheet_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("cell");
        QTest::newRow("plain") << "rig-1"
                               << "rig-1";
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\")"
                                 << "\"'=HYPERLINK(\"\"http://x\"\")\"";
        QTest::newRow("plus") << "+1"
                              << "'+1";
        QTest::newRow("minus") << "-2+3"
                               << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        // Control characters are dropped without a substitute, line breaks included, so a record
        // stays on one line. Of an escape sequence the printable rest remains: "[2J" is harmless
        // without its escape character.
        QTest::newRow("control characters go") << "two\nlines\r\tand\x1b[2Jmore"
                                               << "twolinesand[2Jmore";
        // The control characters have to go before the first character is judged. In the other
        // order the tab would hide the "=", which would then move to the front with no apostrophe.
        QTest::newRow("formula behind a control character") << "\t=1+1"
                                                            << "'=1+1";
        QTest::newRow("not first") << "a=b"
                                   << "a=b";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("right-to-left override") << QStringLiteral("rig\u202Egpj.exe") << "riggpj.exe";
        // Nine characters, U+202A to U+202E and U+2066 to U+2069, are dropped. They can make text
        // display in another order than it is stored.
        QTest::newRow("every embedding, override and isolate")
            << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069") << "abcdefgh";
        QTest::newRow("formula behind an override") << QStringLiteral("\u202E=1+1") << "'=1+1";
        // Letters and digits of a right-to-left script are left as they are, and a minus that is
        // not the first character gets no apostrophe.
        QTest::newRow("right-to-left text itself stays") << QStringLiteral("رگ-۹") << QStringLiteral("رگ-۹");
    }
    void csvCellsCannotRunInASpreadsheet() {
        QFETCH(QString, device);
        QFETCH(QString, cell);
        QCOMPARE(FleetCsv::field(device), cell);
    }

    void textFromTheNetworkCannotDriveTheTerminal() {
        // Each control character becomes one U+FFFD, so the reader sees that something was there.
        // U+009B counts too: it is the single-character form of escape and "[".
        QCOMPARE(Console::printable(QStringLiteral("rig\x1b]0;owned\x07-1\r\n\u009b")),
                 QStringLiteral("rig\uFFFD]0;owned\uFFFD-1\uFFFD\uFFFD\uFFFD"));
        QCOMPARE(Console::printable(QStringLiteral("Wärme 矿机")), QStringLiteral("Wärme 矿机"));
        // Direction characters are dropped instead of replaced, since they have no width of their
        // own.
        QCOMPARE(Console::printable(QStringLiteral("rig-\u202E1\u2067-x\u2069\u202C")), QStringLiteral("rig-1-x"));
        // The cell goes in raw, so the table itself has to make it printable.
        TextTable table({QStringLiteral("A")});
        table.addRow({QStringLiteral("\x1b[2J")});
        QVERIFY(!table.toString().contains(QChar(0x1b)));
    }

    void aStreamedTableIsSizedOnItsFirstRowsAndCapped_data() {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<int>("sizingRows");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no rows, nothing at all") << QList<QStringList>() << 2 << QStringList();
        QTest::newRow("fewer rows than the sizing")
            << QList<QStringList>({{"a", "bb"}}) << 5 << QStringList({"Name  Value", "a     bb"});
        // Columns are capped at 8, so the 11 letters become seven and an ellipsis.
        QTest::newRow("a long cell is cut")
            << QList<QStringList>({{"abcdefghijk", "v"}}) << 5
            << QStringList({QStringLiteral("Name      Value"), QStringLiteral("abcdefg\u2026  v")});
        // One sizing row fixes the first column at 4, the width of "Name", as "ab" is shorter. The
        // six letters that come later are cut to three and an ellipsis.
        QTest::newRow("later rows keep the widths")
            << QList<QStringList>({{"ab", "1"}, {"abcdef", "2"}}) << 1
            << QStringList({QStringLiteral("Name  Value"), QStringLiteral("ab    1"), QStringLiteral("abc\u2026  2")});
        QTest::newRow("the last column is cut too")
            << QList<QStringList>({{"a", "0123456789"}}) << 1
            << QStringList({QStringLiteral("Name  Value"), QStringLiteral("a     0123456\u2026")});
        // The emoji takes two UTF-16 units. A cut to three units and an ellipsis would fall
        // between them, so the text is cut before the emoji; "ab" and the ellipsis then fill three
        // of the four columns, and one more blank pads the cell.
        QTest::newRow("no half character")
            << QList<QStringList>({{"ab", "1"}, {QStringLiteral("ab\U0001F600x"), "2"}}) << 1
            << QStringList({QStringLiteral("Name  Value"), QStringLiteral("ab    1"), QStringLiteral("ab\u2026   2")});
        // The override vanishes and the escape becomes U+FFFD, which leaves a cell of three
        // characters; the width must be that of the text as written.
        QTest::newRow("controls made harmless")
            << QList<QStringList>({{QStringLiteral("x\u202Ey\x1b"), "1"}}) << 1
            << QStringList({QStringLiteral("Name  Value"), QStringLiteral("xy\uFFFD   1")});
    }
    void aStreamedTableIsSizedOnItsFirstRowsAndCapped() {
        QFETCH(QList<QStringList>, rows);
        QFETCH(int, sizingRows);
        QFETCH(QStringList, lines);
        QString written;
        int writes = 0;
        // The header and the sizing rows come in one write and each later row in its own. Two rows
        // with one for sizing thus make 1 + 2 - 1 = 2 writes before finish().
        StreamingTable table({QStringLiteral("Name"), QStringLiteral("Value")}, 8, sizingRows,
                             [&](const QString &text) {
                                 written += text;
                                 ++writes;
                             });
        for (const QStringList &row : rows)
            table.addRow(row);
        // Rows past the sizing ones are written as they come, not held back.
        if (rows.size() > sizingRows)
            QCOMPARE(writes, 1 + int(rows.size()) - sizingRows);
        // With fewer rows than the sizing asks for, nothing is written before this call: one row
        // with a sizing of five is still held back here.
        table.finish();
        QCOMPARE(written.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
    }

    void summaryTable() {
        UpdateSummary summary(QStringLiteral("latest"));
        summary.add({QStringLiteral("127.0.0.2"), UpdateSummary::Result::Succeeded, QStringLiteral("2.0"), QString()});
        summary.add({QStringLiteral("127.0.0.3"), UpdateSummary::Result::Failed, QStringLiteral("2.0"),
                     QStringLiteral("Exception: * Login failed : Wrong Password, server responded with: 403")});
        summary.add({QStringLiteral("127.0.0.4"), UpdateSummary::Result::NoUpdate, QString(), QString()});
        summary.add({QStringLiteral("127.0.0.5"), UpdateSummary::Result::NotStarted, QStringLiteral("2.0"), QString()});
        summary.add({QStringLiteral("127.0.0.9"), UpdateSummary::Result::NotFound, QString(), QString()});
        // Added last, yet listed beside the first miner: the table groups by result and keeps the
        // order of addition within a group.
        summary.add({QStringLiteral("127.0.0.6"), UpdateSummary::Result::Succeeded, QStringLiteral("2.0"), QString()});
        // A line shows the version for a success or a miner not started, the error for a failure,
        // and the bare address where there is neither.
        QCOMPARE(summary.table(false),
                 QStringLiteral("Summary: 2 succeeded, 1 failed, 1 without an update in channel latest, 1 not started, "
                                "1 not found\n"
                                "Succeeded:\n  127.0.0.2  2.0\n  127.0.0.6  2.0\n"
                                "Failed:\n  127.0.0.3  Exception: * Login failed : Wrong Password, server responded "
                                "with: 403\n"
                                "No update in channel latest:\n  127.0.0.4\n"
                                "Not started (interrupted):\n  127.0.0.5  2.0\n"
                                "Not found:\n  127.0.0.9\n"));
        // With colour on, the escape codes wrap the heading alone, and 31 is red.
        QVERIFY(summary.table(true).contains(QStringLiteral("\x1b[31mFailed:\x1b[0m")));
        QCOMPARE(UpdateSummary(QStringLiteral("stable")).table(false), QStringLiteral("Summary: nothing to do\n"));
    }

    void summaryJson() {
        UpdateSummary summary(QStringLiteral("stable"));
        summary.add({QStringLiteral("127.0.0.2"), UpdateSummary::Result::Succeeded, QStringLiteral("1.9"), QString()});
        summary.add({QStringLiteral("127.0.0.3"), UpdateSummary::Result::Failed, QStringLiteral("1.9"),
                     QStringLiteral("Exception: boom")});
        summary.add({QStringLiteral("127.0.0.4"), UpdateSummary::Result::NoUpdate, QString(), QString()});
        const QJsonObject json = QJsonDocument::fromJson(summary.json().toUtf8()).object();
        QCOMPARE(json.value("channel").toString(), QStringLiteral("stable"));
        const QJsonArray miners = json.value("miners").toArray();
        QCOMPARE(miners.size(), 3);
        // An empty string is written as null, with the key still present, so a reader finds the
        // same four keys in every miner's object.
        QCOMPARE(miners[0].toObject(),
                 (QJsonObject{
                     {"address", "127.0.0.2"}, {"result", "succeeded"}, {"version", "1.9"}, {"error", QJsonValue()}}));
        QCOMPARE(miners[1].toObject().value("error").toString(), QStringLiteral("Exception: boom"));
        QCOMPARE(miners[2].toObject(), (QJsonObject{{"address", "127.0.0.4"},
                                                    {"result", "no_update"},
                                                    {"version", QJsonValue()},
                                                    {"error", QJsonValue()}}));
    }

    void plainProgressIsOneLinePerStep() {
        auto first = FakeMiner::at(QStringLiteral("127.0.0.2"));
        auto second = FakeMiner::at(QStringLiteral("127.0.0.3"));
        auto waiting = FakeMiner::at(QStringLiteral("127.0.0.4"));
        QString written;
        // With live off there are no redraws: a line is written when a miner moves to another
        // step, in the order in which the changes come.
        UpdateProgressView view({first, second, waiting}, {.live = false},
                                [&written](const QString &text) { written += text; });
        view.start();
        using Stage = MinerStatus::Stage;
        first->openUpdate();
        first->changeStatus(false, {.progress = 0.0, .hasSuccess = false, .hasError = false}, Stage::LoggingIn);
        first->changeStatus(true, {.progress = 0.0}, Stage::Downloading);
        // Progress within the same stage writes no line, so 0.2, 0.4 and 0.5 leave no trace in the
        // expected text.
        first->changeStatus(true, {.progress = 0.2});
        first->changeStatus(true, {.progress = 0.4});
        first->changeStatus(true, {.progress = 0.5});
        second->openUpdate();
        second->changeStatus(false, {.progress = 0.0, .hasSuccess = false, .hasError = false}, Stage::LoggingIn);
        first->changeStatus(false, {.progress = 0.75}, Stage::Uploading);
        // The failed transfer gets its line when its outcome, with the reason, is settled.
        second->changeStatus(true, {.hasError = true}, Stage::Failed);
        second->setLastUpdate(MinerUpdateOutcome::of(
            MinerUpdateOutcome::Kind::Failed,
            QStringLiteral("Exception: * Login failed : Wrong Password, server responded with: 403")));
        // The second miner has its outcome and no longer counts; the first is still uploading and
        // the third has not started.
        QCOMPARE(view.runningCount(), 1);
        // An image taken is not yet an updated miner: it must come back with the version.
        first->changeStatus(true, {.progress = 1.0, .hasSuccess = true}, Stage::Succeeded);
        QCOMPARE(view.runningCount(), 1);
        // This outcome, not the stage before it, writes "updated" and takes the miner out of the
        // running count.
        first->setLastUpdate(MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Succeeded));
        view.finish();
        // Changes after the end are not shown.
        waiting->changeStatus(false, {.progress = 0.0});
        QCOMPARE(written, QStringLiteral("127.0.0.2: starting\n"
                                         "127.0.0.2: downloading firmware\n"
                                         "127.0.0.3: starting\n"
                                         "127.0.0.2: uploading firmware\n"
                                         "127.0.0.3: failed: Exception: * Login failed : Wrong Password, server "
                                         "responded with: 403\n"
                                         "127.0.0.2: waiting for the miner's return\n"
                                         "127.0.0.2: updated\n"));
        // The index is the miner's place in the list given to the view. A miner that has ended
        // still counts as started, whereas the third changed only after finish() and so does not.
        QVERIFY(view.hasStarted(0) && view.hasStarted(1));
        QVERIFY(!view.hasStarted(2));
        QCOMPARE(view.runningCount(), 0);
    }

    void liveProgressRedrawsABlockInPlace() {
        auto first = FakeMiner::at(QStringLiteral("127.0.0.2"));
        auto second = FakeMiner::at(QStringLiteral("127.0.0.30"));
        QStringList frames;
        UpdateProgressView view({first, second}, {.live = true, .color = true, .width = 80},
                                [&frames](const QString &text) { frames << text; });
        view.start();
        QCOMPARE(frames.size(), 1);
        // The first frame has nothing to go back over, so it does not move the cursor up. It
        // clears from the cursor to the end of the screen, then each line of the block erases its
        // own row before it is written.
        QCOMPARE(frames[0], QStringLiteral("\r\x1b[J\r\x1b[2K0 running, 2 waiting, 0 updated, 0 failed\n"));

        first->openUpdate();
        first->changeStatus(false, {.progress = 0.0, .hasSuccess = false, .hasError = false},
                            MinerStatus::Stage::LoggingIn);
        first->changeStatus(true, {.progress = 0.3}, MinerStatus::Stage::Downloading);
        // Changes are drawn together on the next redraw, not one frame each.
        QTRY_COMPARE(frames.size(), 2);
        // Two further intervals without a change must bring no frame: the view redraws for
        // changes, not on every tick.
        QTest::qWait(int(UpdateProgressView::RedrawInterval.count()) * 2);
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[1], QStringLiteral("\x1b[1A\r\x1b[J"
                                           "\r\x1b[2K127.0.0.2  [#######-----------------]  30% downloading firmware\n"
                                           "\r\x1b[2K1 running, 1 waiting, 0 updated, 0 failed\n"));

        // A miner that ends leaves the block as a permanent line; a note does the same.
        first->changeStatus(true, {.progress = 1.0, .hasSuccess = true}, MinerStatus::Stage::Succeeded);
        first->setLastUpdate(MinerUpdateOutcome::of(MinerUpdateOutcome::Kind::Succeeded));
        // A note is drawn at once, without waiting for the next redraw, and the ended miner's
        // pending line goes out in the same frame.
        view.note(QStringLiteral("Interrupted: no further miner will be started."));
        // The cursor goes up two rows because the block before had a miner's line and the counts.
        // The permanent lines are written above the new block and are not part of its height.
        QCOMPARE(frames.last(), QStringLiteral("\x1b[2A\r\x1b[J"
                                               "\x1b[32m127.0.0.2: updated\x1b[0m\n"
                                               "Interrupted: no further miner will be started.\n"
                                               "\r\x1b[2K0 running, 1 waiting, 1 updated, 0 failed\n"));
        view.finish();
        // Only the line of counts is left to go back over, so one row up is enough. The last frame
        // erases it and draws nothing, while the permanent lines stay on the screen.
        QCOMPARE(frames.last(), QStringLiteral("\x1b[1A\r\x1b[J"));
    }

    void liveLinesNeverReachTheLastColumn() {
        // A line that fills the width would wrap and break the redraw's cursor arithmetic.
        auto miner = FakeMiner::at(QStringLiteral("127.0.0.2"));
        QStringList frames;
        UpdateProgressView view({miner}, {.live = true, .color = false, .width = 30},
                                [&frames](const QString &text) { frames << text; });
        view.start();
        // The status change alone makes the miner count as running; openUpdate() is not called
        // here.
        miner->changeStatus(false, {.progress = 0.75}, MinerStatus::Stage::Uploading);
        QTRY_COMPARE(frames.size(), 2);
        view.finish();
        // With a width of 30 a line is cut at 29 characters. The address, a blank and the bracket
        // take 11, which leaves 18 for the bar, just the filled part at 0.75 of 24 cells. The
        // counts are cut in the same way, in the middle of "updated".
        QCOMPARE(frames[1], QStringLiteral("\x1b[1A\r\x1b[J"
                                           "\r\x1b[2K127.0.0.2 [##################\n"
                                           "\r\x1b[2K1 running, 0 waiting, 0 updat\n"));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestCliOutput)
#include "test_cli_output.moc"
