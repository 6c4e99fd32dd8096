#include "app/theme.h"
#include "debug/debug_view.h"
#include "debug/event_log_model.h"
#include "eventlog/event_log.h"
#include "widget_test_main.h"

#include <QListView>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
const QString InfoUrl = QStringLiteral("http://127.0.1.2/api/v1/info");

struct Host {
    QWidget window;
    DebugView *view = new DebugView(&window);
    QListView *list = view->findChild<QListView *>(QStringLiteral("eventLogList"));

    Host() {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        window.resize(900, 600);
        window.show();
    }
    QStringList texts() const {
        QStringList rows;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            rows << list->model()->index(row, 0).data(EventLogModel::TextRole).toString();
        return rows;
    }
    QWidget *shownPage() const { return view->findChild<QStackedWidget *>()->currentWidget(); }
    void click(int row) const {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Whether the row shows red ink where its text is drawn.
    bool rowHasRed(int row) const {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const QImage image = list->viewport()->grab(rect).toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90)
                    return true;
            }
        }
        return false;
    }
};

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
    void init() {
        log().setCapacity(EventLog::DefaultCapacity);
        log().clear();
    }

    void showsRecordsNewestLast() {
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
        QVERIFY(!host.rowHasRed(0));
        QVERIFY(host.rowHasRed(1));
        QVERIFY(!host.rowHasRed(2));
    }

    void pairsTheRecordsOfAnExchange() {
        const qint64 sent = nowMicroseconds();
        log().httpRequest(sent, InfoUrl, QStringLiteral("GET"), {{"Accept", "application/json"}});
        log().info(QStringLiteral("between"));
        Host host;
        QCOMPARE(host.texts(),
                 (QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> …"), QStringLiteral("between")}));
        // The answer arriving later completes the same row.
        log().httpResponse(sent, 200, {}, QStringLiteral("{}"), InfoUrl);
        QCOMPARE(host.texts(), (QStringList{QStringLiteral("GET ") + InfoUrl + QStringLiteral(" -> 200"),
                                            QStringLiteral("between")}));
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
        host.click(1);
        QCOMPARE(host.shownPage(), host.list);

        host.click(0);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("httpExchangeView"));
        const QString request = host.view->findChild<QPlainTextEdit *>(QStringLiteral("requestText"))->toPlainText();
        const QString response = host.view->findChild<QPlainTextEdit *>(QStringLiteral("responseText"))->toPlainText();
        QVERIFY2(request.contains(QStringLiteral("GET ") + InfoUrl), qPrintable(request));
        QVERIFY2(request.contains(QStringLiteral("Accept: application/json")), qPrintable(request));
        QVERIFY2(request.contains(QStringLiteral("Authorization: ********")), qPrintable(request));
        QVERIFY(!request.contains(QStringLiteral("secret-token")));
        QVERIFY2(response.contains(QStringLiteral("Status: 200")), qPrintable(response));
        QVERIFY2(response.contains(QStringLiteral("Content-Type: application/json")), qPrintable(response));
        QVERIFY2(response.contains(QStringLiteral("\"model\": \"S19\"")), qPrintable(response));
        QVERIFY(!response.contains(QStringLiteral("abc")));

        QTest::mouseClick(host.view->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(host.shownPage(), host.list);
    }

    void followsTheLogsCap() {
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
        QCOMPARE(host.texts().last(), InfoUrl + QStringLiteral(" -> 200"));
        QCOMPARE(host.texts().size(), 4);
        host.click(3);
        QCOMPARE(host.shownPage()->objectName(), QStringLiteral("httpExchangeView"));
    }

    void holdsTenThousandRecordsAndKeepsTheNewestInSight() {
        for (int i = 0; i < EventLog::DefaultCapacity + 500; ++i)
            log().info(QStringLiteral("record %1").arg(i));
        Host host;
        QCOMPARE(host.list->model()->rowCount(), EventLog::DefaultCapacity);
        log().info(QStringLiteral("newest"));
        QCOMPARE(host.list->model()->rowCount(), EventLog::DefaultCapacity);
        QCOMPARE(host.texts().first(), QStringLiteral("record 501"));
        QTRY_VERIFY(host.list->viewport()->rect().intersects(
            host.list->visualRect(host.list->model()->index(EventLog::DefaultCapacity - 1, 0))));
    }

    void alwaysTheLightLookAndEnglish() {
        QApplication::setPalette(Theme::dark());
        QWidget window;
        window.setLayoutDirection(Qt::RightToLeft);
        window.setLocale(QLocale(QStringLiteral("fa")));
        auto *view = new DebugView(&window);
        QCOMPARE(view->palette().color(QPalette::Window), Theme::light().color(QPalette::Window));
        QCOMPARE(view->palette().color(QPalette::Base), Theme::light().color(QPalette::Base));
        QCOMPARE(view->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(view->locale().name(), QStringLiteral("en_US"));
        QApplication::setPalette(Theme::light());
    }
};

TAVRO_TEST_MAIN(TestDebugView)
#include "test_debug_view.moc"
