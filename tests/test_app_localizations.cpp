/*
 * Pins the text tables of AppLocalizations and the ways of reading them: the ordered and keyed
 * tables, lookup by key, the accessors, and the delegate that goes from a locale to its texts.
 * Expected texts are given character for character, odd spacing and invisible characters included,
 * so a tidied translation fails here. A missing language or key has to end in Failure, not in a
 * text of another language. The tests share no state and can run in any order.
 */
#include "core/async/failure.h"
#include "core/l10n/app_localizations.h"
#include "test_support.h"

class TestAppLocalizations : public QObject {
    Q_OBJECT

private slots:
    void tableShape() {
        const auto &table = AppLocalizations::orderedValues();
        QStringList codes;
        for (const auto &[code, entries] : table) {
            codes << code;
            // A failed comparison leaves the function, so the loop below indexes the entries only
            // once their number is known. The first pass covers table[0] itself, which makes
            // table[0].second[i] valid for the later passes too.
            QCOMPARE(entries.size(), 36);
            // Same keys in the same order everywhere, but for the one spelled differently in English.
            for (qsizetype i = 0; i < 36; ++i) {
                // The first table is the pattern for the keys. At i = 27 its key is
                // currentVersion, so ru, fa, zh and es must have CurrentVersion there, while en is
                // compared with itself. Any other key is expected as it stands.
                const QString expected =
                    table[0].second[i].first == QStringLiteral("currentVersion") && code != QStringLiteral("en")
                        ? QStringLiteral("CurrentVersion")
                        : table[0].second[i].first;
                QCOMPARE(entries[i].first, expected);
            }
        }
        QCOMPARE(codes, (QStringList{"en", "ru", "fa", "zh", "es"}));
        QCOMPARE(table[0].second[27].first, QStringLiteral("currentVersion"));
        // Entries without accessors stay in the table.
        QCOMPARE(AppLocalizations::localizedValues()["en"]["settingsSavedMessagepop"],
                 QStringLiteral("Settings have been saved successfully"));
        // The Russian table holds English text under this key, and a longer one than the English
        // table itself. Translating it or making the two alike changes the data pinned here.
        QCOMPARE(AppLocalizations::localizedValues()["ru"]["selectedMiners"], QStringLiteral("Selected Miners"));
        QCOMPARE(AppLocalizations::localizedValues()["en"]["selectedMiners"], QStringLiteral("Selected"));
    }

    void accessorsReturnStoredTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("en appTitle") << "en"
                                     << "appTitle"
                                     << "Korvel Online Updater";
        // The text begins with U+064F, an Arabic combining mark that is hard to see before Latin
        // letters. It counts as a character: 23 for the visible words plus 1 gives the length of
        // 24 checked in persianInvisibleCharacters.
        QTest::newRow("en selectFirmwareVersion")
            << "en"
            << "selectFirmwareVersion" << QString::fromUtf16(u"\u064FSelect Firmware Version");
        QTest::newRow("en selfRefreshInterval") << "en"
                                                << "selfRefreshInterval"
                                                << "Self Refresh Interval ( 0 : Never ) ";
        QTest::newRow("en minerPassword") << "en"
                                          << "minerPassword"
                                          << "Miner Password ( Default : pelko )";
        QTest::newRow("ru ok") << "ru"
                               << "ok"
                               << "OK";
        QTest::newRow("ru selectAll") << "ru"
                                      << "selectAll" << QString::fromUtf16(u"выбрать все");
        QTest::newRow("fa checkForUpdates") << "fa"
                                            << "checkForUpdates" << QString::fromUtf16(u"بررسی بروزرسانی\u200Cها");
        QTest::newRow("fa usingLatestVersion")
            << "fa"
            << "usingLatestVersion" << QString::fromUtf16(u"شما از آخرین نسخه استفاده می\u200Cکنید.");
        // Two spaces stand before the colon, and the platForm text below ends in a space; both
        // belong to the stored texts.
        QTest::newRow("fa minerPassword")
            << "fa"
            << "minerPassword" << QString::fromUtf16(u"رمز عبور ماینر ( پیش فرض  : pelko )");
        QTest::newRow("fa platForm") << "fa"
                                     << "platForm" << QString::fromUtf16(u"پلتفرم ");
        // The Chinese rows contain the full-width signs U+FF1A, U+FF0C and U+3002; as escapes they
        // cannot be mistaken for ASCII punctuation.
        QTest::newRow("zh ipRangeFirstAddress") << "zh"
                                                << "ipRangeFirstAddress" << QString::fromUtf16(u"IP 范围\uFF1A首地址");
        QTest::newRow("zh maxParallelUpdates")
            << "zh"
            << "maxParallelUpdates" << QString::fromUtf16(u"最大并行更新数 ( 请保持较低\uFF0C以避免矿机连接过载 )");
        QTest::newRow("zh usingLatestVersion") << "zh"
                                               << "usingLatestVersion" << QString::fromUtf16(u"您已使用最新版本\u3002");
        QTest::newRow("zh appTitle") << "zh"
                                     << "appTitle"
                                     << "Korvel Online Updater";
        QTest::newRow("es pingTool") << "es"
                                     << "pingTool"
                                     << "Ping";
        QTest::newRow("es scanNetwork") << "es"
                                        << "scanNetwork"
                                        << "Buscar en la red";
    }
    void accessorsReturnStoredTexts() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(AppLocalizations(language).lookup(key), text);
    }

    void persianInvisibleCharacters() {
        const AppLocalizations fa(QStringLiteral("fa"));
        const QString parallel = fa.maxParallelUpdates();
        // Sizes and indexes count UTF-16 units, invisible ones included. The zero-width non-joiner
        // at 16 stands right before a space, where its loss would not show on screen.
        QCOMPARE(parallel.size(), 100);
        QCOMPARE(parallel[16], QChar(0x200C));
        QCOMPARE(parallel[17], QChar(u' '));
        QCOMPARE(parallel[42], QChar(0x060C));
        // 15 for the two words and the space between them, 1 for U+200C and 2 for the ending give
        // 18. In the next text 28 characters precede the U+200C, hence index 28.
        QCOMPARE(fa.checkForUpdates().size(), 18);
        QCOMPARE(fa.usingLatestVersion().size(), 34);
        QCOMPARE(fa.usingLatestVersion()[28], QChar(0x200C));
        QCOMPARE(AppLocalizations(QStringLiteral("en")).selectFirmwareVersion().size(), 24);
    }

    // An accessor that asks for a key its language lacks ends in Failure here, and a stored but
    // empty text fails the check in the inner loop.
    void everyAccessorWorksInEveryLanguage() {
        for (const QString code : {"en", "ru", "fa", "zh", "es"}) {
            const AppLocalizations texts(code);
            const QStringList all{texts.appTitle(),
                                  texts.ipRangeFirstAddress(),
                                  texts.ipRangeLastAddress(),
                                  texts.home(),
                                  texts.networkSettings(),
                                  texts.pingTool(),
                                  texts.eventLog(),
                                  texts.checkForUpdates(),
                                  texts.changeLanguage(),
                                  texts.selectLanguage(),
                                  texts.updateAvailable(),
                                  texts.newVersionAvailable("1"),
                                  texts.download(),
                                  texts.cancel(),
                                  texts.noUpdateAvailable(),
                                  texts.usingLatestVersion(),
                                  texts.ok(),
                                  texts.minerPassword(),
                                  texts.selectFirmwareVersion(),
                                  texts.selfRefreshInterval(),
                                  texts.maxParallelUpdates(),
                                  texts.settingsSaved(),
                                  texts.settingsSavedMessage(),
                                  texts.availableVersionButton(),
                                  texts.buildName(),
                                  texts.hostName(),
                                  texts.ipAddress(),
                                  texts.minerModel(),
                                  texts.platForm(),
                                  texts.installationType(),
                                  texts.scanNetwork(),
                                  texts.updateSelectedMiners(),
                                  texts.selectAll()};
            // Guards the list above, not the tables, which have 36 entries per language. A new
            // accessor belongs in the list, and this number goes up with it.
            QCOMPARE(all.size(), 33);
            for (const QString &text : all)
                QVERIFY(!text.isEmpty());
        }
    }

    void newVersionAvailable() {
        QCOMPARE(AppLocalizations(QStringLiteral("en")).newVersionAvailable(QStringLiteral("1.2.3")),
                 QStringLiteral("New version 1.2.3 is now available. Click to download."));
        // The Russian text has no place for the version, so the argument is dropped without an
        // error.
        QCOMPARE(AppLocalizations(QStringLiteral("ru")).newVersionAvailable(QStringLiteral("1.2.3")),
                 QString::fromUtf16(u"Доступна новая версия, Нажмите, чтобы загрузить."));
        // A version that itself looks like a placeholder has to come out unchanged.
        QCOMPARE(AppLocalizations(QStringLiteral("zh")).newVersionAvailable(QStringLiteral("%s")),
                 QString::fromUtf16(u"新版本 %s 现已可用\u3002点击下载\u3002"));
    }

    void noFallback() {
        QVERIFY_THROWS_EXCEPTION(Failure, AppLocalizations(QStringLiteral("de")).appTitle());
        QVERIFY_THROWS_EXCEPTION(Failure, AppLocalizations(QStringLiteral("en")).lookup(QStringLiteral("missing")));
        // The English spelling of key 28 does not exist in the other tables.
        QVERIFY_THROWS_EXCEPTION(Failure,
                                 AppLocalizations(QStringLiteral("ru")).lookup(QStringLiteral("currentVersion")));
    }

    void delegate() {
        const AppLocalizationsDelegate delegate;
        QVERIFY(delegate.isSupported(QLocale(QLocale::English, QLocale::UnitedStates)));
        QVERIFY(delegate.isSupported(QLocale(QLocale::Persian, QLocale::Iran)));
        // The region is no obstacle: Taiwan is accepted although the zh texts above use simplified
        // characters, and Mexico gets the Spanish texts below.
        QVERIFY(delegate.isSupported(QLocale(QLocale::Chinese, QLocale::Taiwan)));
        QVERIFY(!delegate.isSupported(QLocale(QLocale::German)));
        QCOMPARE(delegate.load(QLocale(QLocale::Spanish, QLocale::Mexico))->home(), QStringLiteral("Inicio"));
        QVERIFY(!delegate.shouldReload(delegate));
    }
};

// Unlike TAVRO_GUILESS_TEST_MAIN in test_support.h, this main() sets up no IsolatedUserDirs. A
// test added here that touches preferences, caches or data needs that macro instead.
QTEST_GUILESS_MAIN(TestAppLocalizations)
#include "test_app_localizations.moc"
