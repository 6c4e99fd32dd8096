/*
 * Checks how an update entry is read from JSON and written as text, how the catalogue address is
 * encoded, and how a JSON answer is shown as text. The cases are pure calls without network or
 * event loop; the one thing they share is an environment variable, which its test sets and removes
 * again.
 */
#include "core/async/failure.h"
#include "core/json/json_checks.h"
#include "core/korvel/korvel_update.h"
#include "core/korvel/korvel_update_api.h"
#include "test_support.h"

class TestKorvelUpdate : public QObject {
    Q_OBJECT

private slots:
    void parseAndTextForm() {
        // The unknown member "extra" must be ignored. The text form joins the others as
        // channel/label-version@url.
        const QJsonObject json{{"channel", "latest"},
                               {"version", "2.1.0"},
                               {"label", "SorbexOS"},
                               {"url", "http://127.0.0.1/images/a.bin"},
                               {"extra", 5}};
        const KorvelUpdate update = KorvelUpdate::parse(json);
        QCOMPARE(update.channel(), QStringLiteral("latest"));
        QCOMPARE(update.toString(), QStringLiteral("latest/SorbexOS-2.1.0@http://127.0.0.1/images/a.bin"));
    }

    void parseRefusesMissingOrWrongMembers_data() {
        QTest::addColumn<QJsonObject>("json");
        // Each row copies this valid object and spoils one member, so a refusal can have just that
        // one cause.
        const QJsonObject good{{"channel", "latest"}, {"version", "1"}, {"label", "l"}, {"url", "u"}};
        QJsonObject noLabel = good;
        noLabel.remove("label");
        QJsonObject numberVersion = good;
        numberVersion["version"] = 2;
        QJsonObject nullUrl = good;
        nullUrl["url"] = QJsonValue::Null;
        QTest::newRow("label missing") << noLabel;
        QTest::newRow("version a number") << numberVersion;
        QTest::newRow("url null") << nullUrl;
    }
    void parseRefusesMissingOrWrongMembers() {
        QFETCH(QJsonObject, json);
        QVERIFY_THROWS_EXCEPTION(Failure, KorvelUpdate::parse(json));
    }

    void formEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("kept") << "Az09-._~" << QByteArray("Az09-._~");
        QTest::newRow("space") << "S19 Pro" << QByteArray("S19+Pro");
        QTest::newRow("reserved") << "a&b=c+d/e" << QByteArray("a%26b%3Dc%2Bd%2Fe");
        // The letter is U+00E9, two bytes in UTF-8, and each byte is escaped for itself with
        // upper-case digits.
        QTest::newRow("utf-8 upper hex") << "é" << QByteArray("%C3%A9");
    }
    void formEncoding() {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(KorvelUpdateAPI::formEncode(text), encoded);
    }

    void catalogueUrl() {
        qputenv("TAVRO_UPDATE_BASE_URL", "http://127.0.0.1:8123");
        // An empty value leaves the bare key "platform" without an equals sign, and spaces become
        // plus signs.
        QCOMPARE(KorvelUpdateAPI::catalogueUrl("S19 Pro", "", "sd card").toEncoded(),
                 QByteArray(
                     "http://127.0.0.1:8123/updater/korvelru.php?minerName=S19+Pro&platform&installationType=sd+card"));
        // With the variable gone the address falls back to the base compiled in under the same
        // name.
        qunsetenv("TAVRO_UPDATE_BASE_URL");
        QVERIFY(
            KorvelUpdateAPI::catalogueUrl("a", "b", "c").toString().startsWith(QStringLiteral(TAVRO_UPDATE_BASE_URL)));
    }

    void answerTextForm() {
        const QJsonDocument document =
            JsonChecks::decode(R"({"after": 2, "msg": "no", "list": [1, 2.5, true, null], "o": {}})");
        // Members come out sorted by key, because QJsonObject keeps them so, and strings carry no
        // quotes.
        QCOMPARE(JsonChecks::textForm(document.object()),
                 QStringLiteral("{after: 2, list: [1, 2.5, true, null], msg: no, o: {}}"));
        QVERIFY_THROWS_EXCEPTION(Failure, JsonChecks::decode("not json"));
    }
};

QTEST_GUILESS_MAIN(TestKorvelUpdate)
#include "test_korvel_update.moc"
