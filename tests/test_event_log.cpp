/*
 * Checks the event log and the sink that writes its records to a file as JSON lines. Calls on
 * EventLog turn into stored EventRecords and a recordAdded signal, and a sink opened on the log
 * writes a line for each later record. The tests look at all three places, because a masked secret
 * must not show up in the stored record, in the signal or in the file. A request and its response
 * share no handle: what joins them is the send time passed to both calls, from which exchangeIdFor
 * derives their common identifier.
 */
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/json_lines_sink.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

class TestEventLog : public QObject {
    Q_OBJECT

private slots:
    void exchangeIdentifier_data() {
        QTest::addColumn<qint64>("sendTime");
        QTest::addColumn<quint32>("id");
        QTest::newRow("zero") << qint64(0) << quint32(0);
        QTest::newRow("below 2^30") << qint64(123456789) << quint32(123456789);
        // 2^30 + 5: the high part folds back into the low bits.
        QTest::newRow("2^30 + 5") << qint64((1LL << 30) + 5) << quint32(4);
        // A real clock value: 2026-12-17T00:00:00.000001Z.
        const qint64 t = 1797465600000001LL;
        // The rule is written out here: the time is combined by exclusive or with itself shifted
        // right by 30 bits, and the low 30 bits are kept. For 2^30 + 5 the high part is 1 and the
        // low part 5, and 5 xor 1 is 4, as the row above expects.
        QTest::newRow("clock") << t << quint32((quint64(t) ^ (quint64(t) >> 30)) & 0x3FFFFFFF);
    }
    void exchangeIdentifier() {
        QFETCH(qint64, sendTime);
        QFETCH(quint32, id);
        QCOMPARE(exchangeIdFor(sendTime), id);
        // 1073741823 is 2^30 - 1, the largest value 30 bits can hold.
        QVERIFY(exchangeIdFor(sendTime) <= 1073741823u);
    }

    void requestAndResponseArePaired() {
        EventLog log;
        QSignalSpy spy(&log, &EventLog::recordAdded);
        const qint64 sent = 1797465600123456LL;
        // httpRequest returns the identifier, but httpResponse is not given it. It gets the same
        // send time and must come to the same number.
        const quint32 id =
            log.httpRequest(sent, QStringLiteral("http://127.0.1.2/api/v1/info"), QStringLiteral("GET"), {});
        log.httpResponse(sent, 200, {{"Content-Type", "application/json"}}, QStringLiteral("{}"),
                         QStringLiteral("http://127.0.1.2/api/v1/info"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(log.records().size(), size_t(2));
        const auto &request = log.records()[0];
        const auto &response = log.records()[1];
        QCOMPARE(request.kind, EventRecord::Kind::HttpRequest);
        QCOMPARE(request.timeUs, sent);
        QCOMPARE(request.exchangeId, id);
        QCOMPARE(response.kind, EventRecord::Kind::HttpResponse);
        QCOMPARE(response.exchangeId, id);
        // The response carries the time it was logged and not the send time. Five seconds, in
        // microseconds, are allowed for a slow run.
        QVERIFY(response.timeUs >= nowMicroseconds() - 5'000'000);
        QCOMPARE(response.status, 200);
    }

    void secretsAreMaskedBeforeStoring_data() {
        // Only the value of a member named "token" is replaced. The rest of the body, with its
        // spacing and member order, has to stay as it was sent, so the expected text is compared
        // character by character.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("stored");
        QTest::newRow("compact") << R"({"token":"s3cr3t"})"
                                 << R"({"token":"********"})";
        // The value holds an escaped quote. Taking that quote for the end of the string would
        // leave the last part of the secret in the stored body.
        QTest::newRow("spaced, other members kept") << "{ \"expires\": 5, \"token\" : \"a\\\"b\" }"
                                                    << R"({ "expires": 5, "token" : "********" })";
        QTest::newRow("not a string") << R"({"token":12345})"
                                      << R"({"token":"********"})";
        QTest::newRow("no token") << R"({"after":3})"
                                  << R"({"after":3})";
        QTest::newRow("escaped name") << R"({"\u0074oken":"s3cr3t"})"
                                      << R"({"\u0074oken":"********"})";
        QTest::newRow("escaped name, upper-case hex") << R"({"to\u006Ben": "s3cr3t", "a": 1})"
                                                      << R"({"to\u006Ben": "********", "a": 1})";
        // The whole object is replaced by one string. The "]" inside its string must not count as
        // a bracket, and "token2" is another name and keeps its value.
        QTest::newRow("nested, object value") << "{\"data\":{\"token\":{\"v\":\"s3]cr3t\"}},\"token2\":\"x\"}"
                                              << "{\"data\":{\"token\":\"********\"},\"token2\":\"x\"}";
        QTest::newRow("in an array, twice") << "[{\"token\":\"a\"},{\"token\":\"b\"}]"
                                            << "[{\"token\":\"********\"},{\"token\":\"********\"}]";
        QTest::newRow("token as a value is no member") << R"({"kind":"token","n":1})"
                                                       << R"({"kind":"token","n":1})";
        QTest::newRow("member order and spacing as sent") << "{\"z\":1,\n \"token\":\"t\",\"a\":2}"
                                                          << "{\"z\":1,\n \"token\":\"********\",\"a\":2}";
    }
    void secretsAreMaskedBeforeStoring() {
        QFETCH(QString, body);
        QFETCH(QString, stored);
        EventLog log;
        QSignalSpy spy(&log, &EventLog::recordAdded);
        // The header name is in lower case on purpose, as header names are compared without regard
        // to case.
        log.httpRequest(1, QStringLiteral("http://m/api/v1/firmware/update"), QStringLiteral("POST"),
                        {{"authorization", "Bearer s3cr3t"}, {"Content-Type", "multipart/form-data"}});
        log.httpResponse(1, 200, {}, body, QStringLiteral("http://m/api/v1/unlock"));
        QCOMPARE(log.records()[0].headers[0].second, QByteArray("********"));
        QCOMPARE(log.records()[0].headers[1].second, QByteArray("multipart/form-data"));
        QCOMPARE(log.records()[1].body, stored);
        // Observers see the masked record too.
        QCOMPARE(spy.at(1).at(0).value<EventRecord>().body, stored);
    }

    void historyIsBounded() {
        EventLog log;
        QCOMPARE(log.capacity(), EventLog::DefaultCapacity);
        log.setCapacity(3);
        for (int i = 0; i < 5; ++i)
            log.info(QString::number(i));
        // Of the messages 0 to 4 the two oldest are dropped, which leaves 2, 3 and 4, oldest
        // first.
        QCOMPARE(log.records().size(), size_t(3));
        QCOMPARE(log.records().front().message, QStringLiteral("2"));
        QCOMPARE(log.records().back().message, QStringLiteral("4"));
    }

    void jsonLinesSinkWritesOneObjectPerRecord() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("events.jsonl"));
        EventLog log;
        JsonLinesSink sink;
        sink.open(path, log);
        log.info(QStringLiteral("Application started."));
        // The message contains a line break. It has to be escaped in the file, or this record
        // would spread over two lines and the count below would be wrong.
        log.error(QStringLiteral("Failed to refresh Miner http://127.0.1.2/: x\ny"));
        const qint64 sent = 1797465600000001LL;
        log.httpRequest(sent, QStringLiteral("http://127.0.1.2/api/v1/unlock"), QStringLiteral("POST"),
                        {{"Content-Type", "application/json"}});
        log.httpResponse(sent, 200, {{"Server", "sim"}}, QStringLiteral(R"({"token":"abc"})"),
                         QStringLiteral("http://127.0.1.2/api/v1/unlock"));
        log.route(QStringLiteral("/settings"), QStringLiteral("push"));

        // The sink is still open here, so each record must have reached the file by the time the
        // logging call returned.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Five lines that each end in a line break split into six pieces, the last one empty. This
        // also shows that the final record is terminated.
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines.last().isEmpty());
        QList<QJsonObject> objects;
        for (int i = 0; i < 5; ++i) {
            QJsonParseError error;
            const auto document = QJsonDocument::fromJson(lines[i], &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            objects << document.object();
        }
        QCOMPARE(objects[0]["kind"].toString(), QStringLiteral("info"));
        QCOMPARE(objects[0]["message"].toString(), QStringLiteral("Application started."));
        QCOMPARE(objects[1]["kind"].toString(), QStringLiteral("error"));
        QCOMPARE(objects[1]["message"].toString(), QStringLiteral("Failed to refresh Miner http://127.0.1.2/: x\ny"));
        QCOMPARE(objects[2]["kind"].toString(), QStringLiteral("request"));
        // The send time counts microseconds since 1970, and its last digit has to survive:
        // ...000001 becomes .000001Z. Milliseconds would lose it.
        QCOMPARE(objects[2]["time"].toString(), QStringLiteral("2026-12-17T00:00:00.000001Z"));
        QCOMPARE(objects[2]["id"].toInteger(), qint64(exchangeIdFor(sent)));
        QCOMPARE(objects[2]["method"].toString(), QStringLiteral("POST"));
        QCOMPARE(objects[2]["headers"].toObject()["Content-Type"].toString(), QStringLiteral("application/json"));
        QCOMPARE(objects[3]["kind"].toString(), QStringLiteral("response"));
        QCOMPARE(objects[3]["id"].toInteger(), qint64(exchangeIdFor(sent)));
        QCOMPARE(objects[3]["status"].toInt(), 200);
        QCOMPARE(objects[3]["body"].toString(), QStringLiteral(R"({"token":"********"})"));
        // The response is stamped from the running clock, so only the form of its time can be
        // checked.
        QVERIFY(QDateTime::fromString(objects[3]["time"].toString(), Qt::ISODateWithMs).isValid());
        QCOMPARE(objects[4]["kind"].toString(), QStringLiteral("route"));
        QCOMPARE(objects[4]["route"].toString(), QStringLiteral("/settings"));
        QCOMPARE(objects[4]["action"].toString(), QStringLiteral("push"));
    }

    void jsonLinesSinkReportsTheFirstFailedWriteOnce() {
#ifdef Q_OS_UNIX
        // The sink opens only a regular file, so the full disk is a file size limit of zero: every
        // write fails as it would on a full disk, with EFBIG for ENOSPC.
        QTemporaryDir folder;
        EventLog log;
        JsonLinesSink sink;
        // The file is opened before the limit is set, so that what fails is the writing of records
        // and not the opening.
        sink.open(folder.filePath(QStringLiteral("events.jsonl")), log);
        QSignalSpy failed(&sink, &JsonLinesSink::writeFailed);
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        // SIGXFSZ ends the process by default when a write goes over the limit. Ignored, it lets
        // the write return EFBIG, which the sink can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = before;
        // Only the soft limit is lowered. The hard limit stays, so a process without privileges
        // may raise the soft one again afterwards.
        none.rlim_cur = 0;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &none) == 0);
        log.info(QStringLiteral("one"));
        // This write fails as well, but the signal must not come a second time.
        log.info(QStringLiteral("two"));
        ::setrlimit(RLIMIT_FSIZE, &before);
        // Limit and handler are put back before the checks, because a failing check leaves the
        // function at once and the tests after it would run without being able to write files.
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(failed.size(), 1);
        // This is the system's own text for EFBIG, so the message passes on the real cause.
        QVERIFY2(failed[0][0].toString().contains(QStringLiteral("File too large")),
                 qPrintable(failed[0][0].toString()));
        QVERIFY(sink.hasFailed());
#else
        QSKIP("needs a file size limit (POSIX)");
#endif
    }

    void jsonLinesSinkRefusesUnwritableFile() {
        EventLog log;
        JsonLinesSink sink;
        // A file that cannot be opened is reported by an exception to the caller of open(), unlike
        // a later write, which is reported by a signal.
        QVERIFY_THROWS_EXCEPTION(Failure, sink.open(QStringLiteral("/nonexistent/dir/events.jsonl"), log));
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "test_event_log.moc"
