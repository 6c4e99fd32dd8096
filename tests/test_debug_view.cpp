/*
 * Drives the debug page, a list of event log records with detail pages, filters and an export,
 * against the process-wide EventLog and reads back what the page shows. The usual path is that
 * init() empties the log, the test writes records, and a Host then puts a fresh DebugView in a
 * shown window; records written after that reach the same view live. A request and its answer are
 * two records joined by the same sent time, and the list shows them as one row, so row numbers and
 * record numbers differ. The export tests compare the view's output with the file a JsonLinesSink
 * writes from the same log. The last test takes its records from simulated miners instead of
 * writing them by hand.
 */
#include "core/eventlog/event_log.h"
#include "core/eventlog/json_lines_sink.h"
#include "core/miner/miner.h"
#include "miner_simulator.h"
#include "ui/app/theme.h"
#include "ui/debug/debug_view.h"
#include "ui/debug/event_log_model.h"
#include "update_host_simulator.h"
#include "widget_test_main.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Used both for writing exchanges and for the expected row texts, so that "GET " + InfoUrl + " ->
// 200" matches what exchange() logged.
const QString InfoUrl = QStringLiteral("http://127.0.1.2/api/v1/info");

// A window with one debug page in it. The members depend on their order: view is created as a
// child of window, and list is looked up inside view. The window owns the view and deletes it when
// the Host goes out of scope, so the two raw pointers need no cleanup.
struct Host {
    QWidget window;
    DebugView *view = new DebugView(&window);
    QListView *list = view->findChild<QListView *>(QStringLiteral("eventLogList"));

    // The window has to be shown at a real size, because click() and rowHasRed() work with the
    // laid-out rectangles of the rows.
    Host() {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        window.resize(900, 600);
        window.show();
    }
    // Reads the model attached to the list, so with a filter or search active it returns just the
    // rows that passed, from top to bottom.
    QStringList texts() const {
        QStringList rows;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            rows << list->model()->index(row, 0).data(EventLogModel::TextRole).toString();
        return rows;
    }
    QWidget *shownPage() const { return view->findChild<QStackedWidget *>()->currentWidget(); }
    void click(int row) const {
        // visualRect() answers in viewport coordinates, which is why the click goes to the
        // viewport and not to the list itself. The row must be scrolled into sight, or its centre
        // lies outside the viewport.
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Whether the row shows red ink where its text is drawn.
    bool rowHasRed(int row) const {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        // The loops below run over the size of the image rather than of rect, because a grab on a
        // scaled display has more pixels than the rectangle has units.
        const QImage image = list->viewport()->grab(rect).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Asks for strong red only: (200, 40, 40) counts, while a pale pink such as (230,
                // 150, 150), as at the blended edge of a letter, does not.
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    return true;
            }
        }
        return false;
    }
};

int distance(const QColor &a, const QColor &b) {
    // The largest difference in a single channel, not a sum: white against (200, 240, 250) gives
    // 55, from the red channel.
    return qMax(qMax(qAbs(a.red() - b.red()), qAbs(a.green() - b.green())), qAbs(a.blue() - b.blue()));
}

// Chooses a file in the dialog that the export button opens.
void exportTo(const Host &host, const QString &path) {
    QTest::mouseClick(host.view->findChild<QToolButton *>(QStringLiteral("exportEventsButton")), Qt::LeftButton);
    // The dialog is awaited rather than expected at once. A failure here returns from this helper
    // only, and the calling test goes on, so the callers check for the exported file themselves.
    QTRY_VERIFY(host.view->findChild<QFileDialog *>(QStringLiteral("exportEventsDialog")));
    auto *dialog = host.view->findChild<QFileDialog *>(QStringLiteral("exportEventsDialog"));
    dialog->selectFile(path);
    // QFileDialog makes accept() protected, while it is public in QDialog. The cast gets past the
    // access check, and since the method is virtual the file dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
}

// Logs a finished exchange as a request and an answer with the same sent time, which is what pairs
// them. Two exchanges in one test therefore need different times, such as sent and sent + 7. The
// bearer token is there for the test that looks for its masking.
void exchange(EventLog &log, qint64 sent, int status, const QString &body) {
    log.httpRequest(sent, InfoUrl, QStringLiteral("GET"),
                    {{"Accept", "application/json"}, {"Authorization", "Bearer secret-token"}});
    log.httpResponse(sent, status, {{"Content-Type", "application/json"}}, body, InfoUrl);
}
} // namespace

class TestDebugView : public QObject {
    Q_OBJECT

    EventLog &log() { return EventLog::instance(); }

private slots:
    // Qt Test runs this before each test function and each data row. The capacity is set back as
    // well, because followsTheLogsCap() lowers it to 4 on the shared log and clearing alone is not
    // relied on to undo that.
    void init() {
        log().setCapacity(EventLog::DefaultCapacity);
        log().clear();
    }

    void showsRecordsNewestLast() {
        // Two records exist before the view and one comes after it, so both the first filling of
        // the list and the live adding of a row are covered.
        log().info(QStringLiteral("Network scan started."));
        log().error(QStringLiteral("Network scan failed: Exception: boom"));
        Host host;
        log().route(QStringLiteral("/"), QStringLiteral("push"));
        QCOMPARE(host.texts(),
                 (QStringList{QStringLiteral("Network scan started."),
                              QStringLiteral("Network scan failed: Exception: boom"), QStringLiteral("push /")}));
        const auto kind = [&](int row) {
            return host.list->model()->index(row, 0).data(EventLogModel::KindRole).toString();
        };
        QCOMPARE(kind(0), QStringLiteral("INFO"));
        QCOMPARE(kind(1), QStringLiteral("ERROR"));
        QCOMPARE(kind(2), QStringLiteral("ROUTE"));
        // The information and route rows are checked too, so that red ink marks the error and is
        // not just part of how a row is drawn.
        QVERIFY(!host.rowHasRed(0));
        QVERIFY(host.rowHasRed(1));
        QVERIFY(!host.rowHasRed(2));
    }

    void pairsTheRecordsOfAnExchange() {
        // This time is the key of the exchange. It is kept in a variable because the answer logged
        // further down has to carry the same value to find its request.
        const qint64 sent = nowMicroseconds();
        log().httpRequest(sent, InfoUrl, QStringLiteral("GET"), {{"Accept", "application/json"}});
        log().info(QStringLiteral("between"));
        Host host;
        QCOMPARE(host.texts(),
                 (QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> …"), QStringLiteral("between")}));
        // The answer arriving later completes the same row.
        log().httpResponse(sent, 200, {}, QStringLiteral("{}"), InfoUrl);
        // The row keeps its place above "between", although the answer was logged after that
        // message: an exchange stands where its request came.
        QCOMPARE(host.texts(), (QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> 200"),
                                            QStringLiteral("between")}));
        // Seven microseconds later is enough to make a separate exchange, so a third row appears
        // and the first one keeps its 200.
        exchange(log(), sent + 7, 404, QStringLiteral("not here"));
        QCOMPARE(host.texts().size(), 3);
        QCOMPARE(host.texts().last(), QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> 404"));
        QVERIFY(!host.rowHasRed(0));
        QVERIFY(host.rowHasRed(2));
    }

    void exchangeDetailsOpenInsideThePage() {
        exchange(log(), nowMicroseconds(), 200, QStringLiteral(R"({"model":"S19","token":"abc"})"));
        log().info(QStringLiteral("plain"));
        Host host;
        // The exchange wrote two records but takes one row, so the plain message is row 1 and not
        // row 2.
        host.click(1);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("eventMessageView"));
        QTest::mouseClick(host.view->findChild<QToolButton *>(QStringLiteral("messageBackButton")), Qt::LeftButton);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("eventLogPage"));

        host.click(0);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("httpExchangeView"));
        const QString request = host.view->findChild<QPlainTextEdit *>(QStringLiteral("requestText"))->toPlainText();
        const QString response = host.view->findChild<QPlainTextEdit *>(QStringLiteral("responseText"))->toPlainText();
        QVERIFY2(request.contains(QStringLiteral("GET ") + InfoUrl), qPrintable(request));
        QVERIFY2(request.contains(QStringLiteral("Accept: application/json")), qPrintable(request));
        // The header's name stays readable and only its value is masked. The same holds for the
        // body: "model" is shown as received, while the value of "token" must not appear anywhere
        // in the answer's text.
        QVERIFY2(request.contains(QStringLiteral("Authorization: ********")), qPrintable(request));
        QVERIFY(!request.contains(QStringLiteral("secret-token")));
        QVERIFY2(response.contains(QStringLiteral("Status: 200")), qPrintable(response));
        QVERIFY2(response.contains(QStringLiteral("Content-Type: application/json")), qPrintable(response));
        QVERIFY2(response.contains(QStringLiteral("\"model\": \"S19\"")), qPrintable(response));
        QVERIFY(!response.contains(QStringLiteral("abc")));

        QTest::mouseClick(host.view->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("eventLogPage"));
    }

    void followsTheLogsCap() {
        // Six records go into a log of four: the request and "record 0" to "record 4". The two
        // oldest, the request and "record 0", drop out, and the open view has to drop their rows
        // as well.
        log().setCapacity(4);
        const qint64 sent = nowMicroseconds();
        log().httpRequest(sent, InfoUrl, QStringLiteral("GET"), {});
        Host host;
        for (int i = 0; i < 5; ++i)
            log().info(QStringLiteral("record %1").arg(i));
        QCOMPARE(host.texts(), (QStringList{QStringLiteral("record 1"), QStringLiteral("record 2"),
                                            QStringLiteral("record 3"), QStringLiteral("record 4")}));
        // Its request is gone: the answer stands on its own row.
        log().httpResponse(sent, 200, {}, QString(), InfoUrl);
        // There is no "GET " in front, because the method came with the request alone. The answer
        // is a record of its own and pushes out "record 1", so the count stays at 4 and the answer
        // is row 3.
        QCOMPARE(host.texts().last(), InfoUrl + QStringLiteral(" -> 200"));
        QCOMPARE(host.texts().size(), 4);
        host.click(3);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("httpExchangeView"));
    }

    void holdsTenThousandRecordsAndKeepsTheNewestInSight() {
        // With capacity C, numbers 0 to C + 499 are written and 500 to C + 499 remain. "newest"
        // then pushes out 500, which is why the first row below is "record 501".
        for (int i = 0; i < EventLog::DefaultCapacity + 500; ++i)
            log().info(QStringLiteral("record %1").arg(i));
        Host host;
        QCOMPARE(host.list->model()->rowCount(), EventLog::DefaultCapacity);
        log().info(QStringLiteral("newest"));
        QCOMPARE(host.list->model()->rowCount(), EventLog::DefaultCapacity);
        QCOMPARE(host.texts().first(), QStringLiteral("record 501"));
        // Retried while events are processed, since the list may scroll later than the row is
        // added. A partly visible last row is enough.
        QTRY_VERIFY(host.list->viewport()->rect().intersects(
            host.list->visualRect(host.list->model()->index(EventLog::DefaultCapacity - 1, 0))));
    }

    void alwaysTheLightLookAndEnglish() {
        // The dark palette, the Persian locale and the right-to-left direction are in place before
        // the view is created, so a view that merely inherited from the application or its parent
        // would fail the comparisons.
        QApplication::setPalette(Theme::dark());
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        window.setLocale(QLocale(QStringLiteral("fa")));
        auto *view = new DebugView(&window);
        QCOMPARE(view->palette().color(QPalette::Window), Theme::light().color(QPalette::Window));
        QCOMPARE(view->palette().color(QPalette::Base), Theme::light().color(QPalette::Base));
        QCOMPARE(view->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(view->locale().name(), QStringLiteral("en_US"));
        // The palette belongs to the whole application, so it is put back for the tests that
        // follow.
        QApplication::setPalette(Theme::light());
    }

    // Every row opens its whole record: messages and routes in a page of their own, exchanges in
    // theirs; Escape or the back button return to the list.
    void everyRowOpensItsRecord_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("expected");
        // Too long for a row in a window 900 pixels wide. Ending in " the end" lets the test see
        // that the page holds the complete text and not a shortened copy.
        const QString longText = QStringLiteral("Update installation failed on Miner http://127.0.1.9/: ") +
                                 QString(400, QLatin1Char('x')) + QStringLiteral(" the end");
        // The kind travels as an int, a type Qt Test columns take without registration, and is
        // cast back in the test.
        QTest::newRow("information") << int(EventRecord::Kind::Information) << "eventMessageView" << longText;
        QTest::newRow("error") << int(EventRecord::Kind::Error) << "eventMessageView" << longText;
        // Here the expected text is the layout of the page, not the text that was logged, so the
        // test writes the route from fixed values instead of from this column.
        QTest::newRow("route") << int(EventRecord::Kind::Route) << "eventMessageView"
                               << QStringLiteral("Route: settingsSavedDialog\nAction: push");
        QTest::newRow("exchange") << int(EventRecord::Kind::HttpRequest) << "httpExchangeView"
                                  << QStringLiteral("GET ") + InfoUrl;
    }
    void everyRowOpensItsRecord() {
        QFETCH(int, kind);
        QFETCH(QString, page);
        QFETCH(QString, expected);
        switch (static_cast<EventRecord::Kind>(kind)) {
        case EventRecord::Kind::Information:
            log().info(expected);
            break;
        case EventRecord::Kind::Error:
            log().error(expected);
            break;
        case EventRecord::Kind::Route:
            log().route(QStringLiteral("settingsSavedDialog"), QStringLiteral("push"));
            break;
        default:
            exchange(log(), nowMicroseconds(), 200, QStringLiteral("{}"));
        }
        Host host;
        host.click(0);
        QCOMPARE(host.shownPage()->objectName(), page);
        // The search starts at the page now shown, so a text field on a hidden page cannot be
        // taken by mistake.
        auto *text = host.shownPage()->findChild<QPlainTextEdit *>(
            page == QLatin1String("httpExchangeView") ? QStringLiteral("requestText") : QStringLiteral("messageText"));
        QVERIFY2(text->toPlainText().contains(expected), qPrintable(text->toPlainText()));
        // Escape from inside the page goes back, wherever the focus is in it.
        QTest::keyClick(text, Qt::Key_Escape);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("eventLogPage"));
        // From the keyboard: Enter on the current row opens it, the back button returns.
        host.list->setFocus();
        // Return acts on the current row, so row 0 is made current explicitly instead of relying
        // on what the earlier click and the way back left behind.
        host.list->setCurrentIndex(host.list->model()->index(0, 0));
        QTest::keyClick(host.list, Qt::Key_Return);
        QCOMPARE(host.shownPage()->objectName(), page);
        // Looked up without a name because the two pages name their buttons differently. The
        // accessible name then proves that the first tool button found is the one that goes back.
        auto *back = host.shownPage()->findChild<QToolButton *>();
        QCOMPARE(back->accessibleName(), QStringLiteral("Back"));
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("eventLogPage"));
    }

    // Errors only: error messages and the exchanges that failed or were answered with an error
    // status. Search words narrow further, through texts, addresses and answers' bodies.
    void errorsOnlyAndSearch() {
        const qint64 sent = nowMicroseconds();
        log().info(QStringLiteral("Network scan started."));
        exchange(log(), sent, 200, QStringLiteral(R"({"hostname":"rig-7"})"));
        exchange(log(), sent + 10, 404, QStringLiteral("no such page"));
        log().error(QStringLiteral("Network scan failed: Exception: boom"));
        log().httpRequest(sent + 20, QStringLiteral("http://127.0.1.4/"), QStringLiteral("GET"), {});
        // Status 0 is how an exchange without an HTTP answer is logged here, with the reason as
        // its body. It has to count as an error although 0 is below the error statuses.
        log().httpResponse(sent + 20, 0, {}, QStringLiteral("Connection refused"), QStringLiteral("http://127.0.1.4/"));
        Host host;
        // Eight records in five rows: two messages and three exchanges of two records each.
        QCOMPARE(host.texts().size(), 5);

        QTest::mouseClick(host.view->findChild<QCheckBox *>(QStringLiteral("errorsOnlyBox")), Qt::LeftButton);
        QCOMPARE(host.texts(), (QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> 404"),
                                            QStringLiteral("Network scan failed: Exception: boom"),
                                            QStringLiteral("GET http://127.0.1.4/ -> 0")}));
        // A record written while the filter is on joins it when it is an error.
        log().info(QStringLiteral("Settings saved."));
        log().error(QStringLiteral("Failed to save settings."));
        // Three rows plus the new error. "Settings saved." was logged as well but must not get
        // through the filter.
        QCOMPARE(host.texts().size(), 4);
        QCOMPARE(host.texts().last(), QStringLiteral("Failed to save settings."));

        auto *search = host.view->findChild<QLineEdit *>(QStringLiteral("eventSearch"));
        // The word appears only in the body of the failed exchange, and there in lower case, so
        // this covers both the search through bodies and that case is ignored.
        QTest::keyClicks(search, QStringLiteral("REFUSED"));
        QCOMPARE(host.texts(), QStringList{QStringLiteral("GET http://127.0.1.4/ -> 0")});
        // The filter has to go first: the exchange searched for next was answered with 200 and
        // would stay hidden. "rig-7" is again found in the body alone.
        QTest::mouseClick(host.view->findChild<QCheckBox *>(QStringLiteral("errorsOnlyBox")), Qt::LeftButton);
        search->clear();
        QTest::keyClicks(search, QStringLiteral("rig-7"));
        QCOMPARE(host.texts(), QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> 200")});
        search->clear();
        // Two spaces are typed where the text has one, so the input must be taken as separate
        // words. Both have to match: "Network scan failed" contains "scan" but not "started" and
        // stays out.
        QTest::keyClicks(search, QStringLiteral("scan  started"));
        QCOMPARE(host.texts(), QStringList{QStringLiteral("Network scan started.")});
        // The row shown opens the record it shows.
        host.click(0);
        QVERIFY(host.shownPage()
                    ->findChild<QPlainTextEdit *>(QStringLiteral("messageText"))
                    ->toPlainText()
                    .endsWith(QStringLiteral("Network scan started.")));
    }

    // The export holds the shown records in the format of the --event-log file, line for line.
    void exportTheShownRecordsAsJsonLines() {
        QTemporaryDir folder;
        JsonLinesSink sink;
        // Opened before anything is logged, so that the file holds the same records as the view
        // created later.
        sink.open(folder.filePath(QStringLiteral("event-log.jsonl")), log());
        const qint64 sent = nowMicroseconds();
        log().info(QStringLiteral("Network scan started."));
        exchange(log(), sent, 200, QStringLiteral(R"({"b":1,"a":2})"));
        log().httpRequest(sent + 5, QStringLiteral("http://127.0.1.4/"), QStringLiteral("GET"), {});
        log().error(QStringLiteral("Update installation failed: Exception: boom"));
        log().route(QStringLiteral("/"), QStringLiteral("push"));
        // Answered only after the error and the route, so the two halves of this exchange are
        // apart in the log while the view shows them in one row. The export has to put them back
        // in the order they were logged.
        log().httpResponse(sent + 5, 503, {}, QStringLiteral("busy"), QStringLiteral("http://127.0.1.4/"));
        Host host;
        QFile file(folder.filePath(QStringLiteral("event-log.jsonl")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read while the sink is still open, so the lines must have reached the file by now. The
        // seven records are entries 0 to 6, and the last line end leaves an empty entry 7.
        const QList<QByteArray> written = file.readAll().split('\n');

        const QString whole = folder.filePath(QStringLiteral("all.jsonl"));
        exportTo(host, whole);
        QTRY_VERIFY(QFile::exists(whole));
        QFile all(whole);
        QVERIFY(all.open(QIODevice::ReadOnly));
        QCOMPARE(all.readAll().split('\n'), written);
        // The message counts records, not rows: the list shows five rows here, and two of them
        // stand for two records each.
        QCOMPARE(host.view->findChild<QLabel *>(QStringLiteral("exportResult"))->text(),
                 QStringLiteral("7 records exported to %1").arg(QDir::toNativeSeparators(whole)));

        QTest::mouseClick(host.view->findChild<QCheckBox *>(QStringLiteral("errorsOnlyBox")), Qt::LeftButton);
        const QString errors = folder.filePath(QStringLiteral("errors.jsonl"));
        exportTo(host, errors);
        QTRY_VERIFY(QFile::exists(errors));
        QFile shown(errors);
        QVERIFY(shown.open(QIODevice::ReadOnly));
        // The failed exchange's request, the error message, then the exchange's answer, as they came.
        QCOMPARE(shown.readAll().split('\n'), (QList<QByteArray>{written[3], written[4], written[6], ""}));
    }

    // The page reads left to right in Persian too: the time at the left, a short text near it.
    void rowsReadLeftToRightInEveryLanguage() {
        log().info(QStringLiteral("Application started."));
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
        Host host;
        host.window.setLayoutDirection(Qt::RightToLeft);
        host.window.setLocale(QLocale(QStringLiteral("fa")));
        const QRect rect = host.list->visualRect(host.list->model()->index(0, 0));
        const QImage row = host.list->viewport()->grab(rect).toImage();
        // Taken near the top edge in the middle of the row, where no text is expected, as the
        // background to compare with.
        const QColor ground = row.pixelColor(row.width() / 2, 1);
        // The start values are turned round so that any pixel replaces them. If nothing is drawn,
        // left stays at the full width and the check below fails instead of passing on an empty
        // row.
        int left = row.width();
        int right = -1;
        for (int y = 0; y < row.height(); ++y) {
            for (int x = 0; x < row.width(); ++x) {
                // The margin of 60 passes over faint shading, so that only clearly drawn text
                // moves the two bounds.
                if (distance(row.pixelColor(x, y), ground) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // Put back before the checks, because a failing QVERIFY2 returns at once and would leave
        // the whole application right to left.
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
        QVERIFY2(left < 20, qPrintable(QString::number(left)));
        QVERIFY2(right < row.width() / 2, qPrintable(QStringLiteral("%1 of %2").arg(right).arg(row.width())));
        QCOMPARE(host.list->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(host.view->findChild<QLineEdit *>(QStringLiteral("eventSearch"))->layoutDirection(), Qt::LeftToRight);
    }

    // A JSON answer is laid out for reading but says exactly what it said: members in their order,
    // numbers and escapes as written, a repeated name twice.
    void jsonBodiesAsReceived() {
        // Written with escapes rather than as a raw literal, which the meta-object compiler misreads.
        exchange(log(), nowMicroseconds(), 200,
                 QStringLiteral("{\"zeta\":1.50,\"alpha\":{\"b\":[1e3,{}],\"a\":\"caf\\u00e9 \\\"x\\\"\"},"
                                "\"zeta\":[] , \"n\":null}"));
        Host host;
        host.click(0);
        const QString response = host.view->findChild<QPlainTextEdit *>(QStringLiteral("responseText"))->toPlainText();
        // Reading the text into a QJsonDocument and writing it out again would not give this: the
        // names would be sorted, 1.50 would become 1.5 and the second "zeta" would replace the
        // first. Only the white space between tokens may change; empty objects and arrays stay on
        // one line.
        const QString expected =
            QStringList{
                QStringLiteral("{"),
                QStringLiteral("    \"zeta\": 1.50,"),
                QStringLiteral("    \"alpha\": {"),
                QStringLiteral("        \"b\": ["),
                QStringLiteral("            1e3,"),
                QStringLiteral("            {}"),
                QStringLiteral("        ],"),
                QStringLiteral("        \"a\": \"caf\\u00e9 \\\"x\\\"\""),
                QStringLiteral("    },"),
                QStringLiteral("    \"zeta\": [],"),
                QStringLiteral("    \"n\": null"),
                QStringLiteral("}"),
            }
                .join(QLatin1Char('\n'));
        // Compared from the end, because the status and the headers stand before the body.
        QVERIFY2(response.endsWith(QStringLiteral("Body:\n") + expected), qPrintable(response));
    }

    void textThatIsNotJsonStaysAsItIs() {
        // The array is closed with a brace, so this only looks like JSON at its start. The line
        // break and the two spaces after it must survive too.
        exchange(log(), nowMicroseconds(), 200, QStringLiteral("{\"open\": [1, 2}\n  trailing"));
        Host host;
        host.click(0);
        const QString response = host.view->findChild<QPlainTextEdit *>(QStringLiteral("responseText"))->toPlainText();
        QVERIFY2(response.endsWith(QStringLiteral("Body:\n{\"open\": [1, 2}\n  trailing")), qPrintable(response));
    }

    // The new controls are reached with Tab, in reading order, before the list.
    void keyboardReachesTheFilters() {
        log().info(QStringLiteral("one"));
        Host host;
        host.window.activateWindow();
        // Keyboard focus exists only in an active window; without this wait
        // QApplication::focusWidget() could be null in the loop below.
        QVERIFY(QTest::qWaitForWindowActive(&host.window));
        host.view->findChild<QLineEdit *>(QStringLiteral("eventSearch"))->setFocus();
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            // Each Tab goes to the widget that has the focus at that moment, so the loop walks the
            // chain as a user would, starting from the search field.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            names << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(names, (QStringList{"errorsOnlyBox", "exportEventsButton", "eventLogList"}));
        auto *exportButton = host.view->findChild<QToolButton *>(QStringLiteral("exportEventsButton"));
        QCOMPARE(exportButton->accessibleName(), exportButton->toolTip());
        // Needed beside the comparison above, which two empty texts would pass as well.
        QVERIFY(!exportButton->toolTip().isEmpty());
        exportButton->setFocus();
        QTest::keyClick(exportButton, Qt::Key_Space);
        QTRY_VERIFY(host.view->findChild<QFileDialog *>(QStringLiteral("exportEventsDialog")));
        // Rejected so that the dialog closes without writing a file.
        host.view->findChild<QFileDialog *>(QStringLiteral("exportEventsDialog"))->reject();
    }

    // The page over real exchanges with simulated miners: one answers, one fails with a server
    // error. Errors only keeps the failure, a host name finds its answer, and the export of what is
    // shown is what the --event-log file holds for it.
    void exchangesWithSimulatedMiners() {
        UpdateHostSimulator updateHost;
        updateHost.listen();
        // Set before the miners are created, so that update lookups go to the simulator on this
        // machine, and removed once both refreshes are over so that later tests do not see it.
        qputenv("TAVRO_UPDATE_BASE_URL", updateHost.baseUrl().toString().toUtf8());
        MinerSimulator farm;
        farm.addMiner(QHostAddress(QStringLiteral("127.0.7.2"))).info =
            SimulatedMiner::defaultInfo(QStringLiteral("KX19"), QStringLiteral("rig-alpha"));
        farm.addMiner(QHostAddress(QStringLiteral("127.0.7.3"))).faults[QStringLiteral("/api/v1/info")].status = 500;
        QTemporaryDir folder;
        JsonLinesSink sink;
        sink.open(folder.filePath(QStringLiteral("event-log.jsonl")), log());
        for (const char *address : {"127.0.7.2", "127.0.7.3"}) {
            const std::shared_ptr<Miner> miner = runTask(Miner::fromService(QLatin1String(address)));
            // Holds for the second miner too: one that answers its information request with 500
            // still gives an object, and its first refresh still comes to an end.
            QVERIFY(miner);
            runTask(miner->waitForFirstRefresh());
        }
        qunsetenv("TAVRO_UPDATE_BASE_URL");
        Host host;
        // Checked without a filter first, so that the failed exchange is known to be in the log
        // before the filter is judged by it.
        QVERIFY(host.texts().contains(QStringLiteral("GET http://127.0.7.3/api/v1/info -> 500")));

        QTest::mouseClick(host.view->findChild<QCheckBox *>(QStringLiteral("errorsOnlyBox")), Qt::LeftButton);
        const QStringList errors = host.texts();
        QVERIFY(errors.contains(QStringLiteral("GET http://127.0.7.3/api/v1/info -> 500")));
        for (int row = 0; row < host.list->model()->rowCount(); ++row)
            QVERIFY(host.list->model()->index(row, 0).data(EventLogModel::IsErrorRole).toBool());
        QVERIFY(std::none_of(errors.cbegin(), errors.cend(),
                             [](const QString &text) { return text.contains(QStringLiteral("127.0.7.2")); }));

        QTest::mouseClick(host.view->findChild<QCheckBox *>(QStringLiteral("errorsOnlyBox")), Qt::LeftButton);
        QTest::keyClicks(host.view->findChild<QLineEdit *>(QStringLiteral("eventSearch")), QStringLiteral("rig-alpha"));
        QCOMPARE(host.texts(), QStringList{QStringLiteral("GET http://127.0.7.2/api/v1/info -> 200")});

        const QString shown = folder.filePath(QStringLiteral("shown.jsonl"));
        exportTo(host, shown);
        QTRY_VERIFY(QFile::exists(shown));
        QFile written(folder.filePath(QStringLiteral("event-log.jsonl")));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QByteArray expected;
        for (const QByteArray &line : written.readAll().split('\n')) {
            // The quotes around the address are part of the search, so a longer address that
            // merely starts the same is not taken. Each line gets back the line end that split()
            // removed.
            if (line.contains("\"http://127.0.7.2/api/v1/info\""))
                expected += line + '\n';
        }
        QFile exported(shown);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QCOMPARE(exported.readAll(), expected);
        // One request and one answer. This also keeps the comparison above from passing with two
        // empty texts.
        QCOMPARE(expected.count('\n'), 2);
    }
};

TAVRO_TEST_MAIN(TestDebugView)
#include "test_debug_view.moc"
