/*
 * Checks how Settings turns raw stored values into usable preferences and writes them back, and
 * how miner passwords are kept apart from them in the credential store. A test either puts raw
 * values into the shared QSettings store or goes through a setter, then reads the result, often
 * through a second Settings object over the same store so that nothing held by the first can
 * answer. Asynchronous calls go through runTask. The store is emptied before a test function or
 * data row starts, so a row depends only on what it stores itself. The password tests also look at
 * the raw storage, to show where a value ended up.
 */
#include "core/async/failure.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/credential_store.h"
#include "core/settings/preference_store.h"
#include "core/settings/settings.h"
#include "core/settings/stored_password_memory.h"
#include "test_support.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <wincred.h>
#endif

using namespace std::chrono_literals;

// QtTest runs the private slots as tests, apart from reserved names such as init(). A slot ending
// in _data fills the table for the slot with the same name before the suffix; the two are matched
// by name alone, so they have to be renamed together.
class TestSettings : public QObject {
    Q_OBJECT

    QSettings &store() { return PreferenceStore::instance(); }
    // Hands over a new owner on each call. In a call such as runTask(settings()->text...) the
    // temporary lives until the end of the full expression, so a task run to its end inside that
    // expression can still use the object.
    std::unique_ptr<Settings> settings() { return runTask(Settings::getInstance()); }

private slots:
    // QtTest calls this before each test function and again before each data row, so a value
    // stored by one row cannot reach the next.
    void init() { store().clear(); }

    void emptyStoreGivesDefaults() {
        const auto s = settings();
        QCOMPARE(s->scanIntervalFirst(), QHostAddress(QStringLiteral("192.168.1.2")));
        QCOMPARE(s->scanIntervalLast(), QHostAddress(QStringLiteral("192.168.1.254")));
        QCOMPARE(runTask(s->minerPassword()), QStringLiteral("pelko"));
        QCOMPARE(s->softwareChannel(), QStringLiteral("latest"));
        QCOMPARE(s->selfRefreshInterval(), 30s);
        QCOMPARE(s->maxParallelUpdates(), 2);
        QCOMPARE(s->rolloutCanary(), QStringLiteral("3"));
        QCOMPARE(s->rolloutHaltPercent(), 10);
        QCOMPARE(s->rolloutHealthWait(), 300s);
    }

    // Rows give a key, the raw value put in the store and the text expected from the getter. The
    // expected value is a text for every type, so that one test body can compare addresses,
    // numbers and flags.
    void storedValuesReadBack_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        // A bad value falls back to the default of its own key, here .254, and not to the default
        // of the first address.
        QTest::newRow("last not an address") << "scan_interval_last" << QVariant("abc") << "192.168.1.254";
        QTest::newRow("first not an address") << "scan_interval_first" << QVariant("abc") << "192.168.1.2";
        // Only the dotted-decimal form the settings screen stores: the lenient forms name other networks.
        QTest::newRow("first IPv6") << "scan_interval_first" << QVariant("fe80::1") << "192.168.1.2";
        QTest::newRow("first with a leading zero") << "scan_interval_first" << QVariant("010.0.0.1") << "192.168.1.2";
        // The lenient short form would expand 10.1 to 10.0.0.1.
        QTest::newRow("first short form") << "scan_interval_first" << QVariant("10.1") << "192.168.1.2";
        // 167772161 is 10 * 2^24 + 1, the 32-bit number of 10.0.0.1.
        QTest::newRow("first as one number") << "scan_interval_first" << QVariant("167772161") << "192.168.1.2";
        QTest::newRow("last with spaces") << "scan_interval_last" << QVariant(" 10.0.0.9") << "192.168.1.254";
        QTest::newRow("last dotted decimal") << "scan_interval_last" << QVariant("10.0.0.9") << "10.0.0.9";
        QTest::newRow("first wrong type") << "scan_interval_first" << QVariant(42) << "192.168.1.2";
        // Zero is a value of its own for the refresh interval and is kept, while a negative number
        // falls back to 30. For the number of parallel updates below, zero is refused as well.
        QTest::newRow("refresh zero") << "self_refresh_interval" << QVariant(0) << "0";
        QTest::newRow("refresh negative") << "self_refresh_interval" << QVariant(-5) << "30";
        QTest::newRow("refresh as text") << "self_refresh_interval" << QVariant("45") << "45";
        QTest::newRow("refresh not a number") << "self_refresh_interval" << QVariant("soon") << "30";
        // The refresh timer counts milliseconds in 32 bits: longer intervals are held at its limit.
        QTest::newRow("refresh at the timer's limit") << "self_refresh_interval" << QVariant(2147483) << "2147483";
        // Unlike the other numbers, too long an interval is clamped and not replaced by the
        // default. 2147483 s is 2147483000 ms, just under 2^31 - 1 = 2147483647. Without the
        // limit, 4294968 s would be 4294968000 ms, which wraps past 2^32 to 704 ms: a refresh more
        // than once a second.
        QTest::newRow("refresh beyond it") << "self_refresh_interval" << QVariant(4294968) << "2147483";
        QTest::newRow("parallel five") << "max_parallel_updates" << QVariant(5) << "5";
        QTest::newRow("parallel zero") << "max_parallel_updates" << QVariant(0) << "2";
        QTest::newRow("parallel negative") << "max_parallel_updates" << QVariant(-1) << "2";
        // A list of two texts has no reading as a number, so the default applies.
        QTest::newRow("parallel wrong type") << "max_parallel_updates" << QVariant(QStringList{"a", "b"}) << "2";
        QTest::newRow("channel other text") << "software_channel" << QVariant("beta") << "beta";
        // The channel accepts free text but not a number, although 7 could be converted to "7".
        // The canary below is different: a stored number 4 is read as "4".
        QTest::newRow("channel wrong type") << "software_channel" << QVariant(7) << "latest";
        QTest::newRow("canary percent") << "rollout_canary" << QVariant("5%") << "5%";
        QTest::newRow("canary as a number") << "rollout_canary" << QVariant(4) << "4";
        QTest::newRow("canary zero") << "rollout_canary" << QVariant("0") << "3";
        QTest::newRow("canary not a canary") << "rollout_canary" << QVariant("half") << "3";
        QTest::newRow("halt at 25") << "rollout_halt_percent" << QVariant(25) << "25";
        QTest::newRow("halt at 0") << "rollout_halt_percent" << QVariant(0) << "0";
        // Out of range means the default here, with no clamping: 150 gives 10, not 100. Zero, in
        // the row before, is inside the range.
        QTest::newRow("halt above all") << "rollout_halt_percent" << QVariant(150) << "10";
        QTest::newRow("wait a minute") << "rollout_health_wait" << QVariant("60") << "60";
        QTest::newRow("wait zero") << "rollout_health_wait" << QVariant(0) << "300";
        // Shorter than the restart watch's first look: it would halt every rollout.
        QTest::newRow("wait five seconds") << "rollout_health_wait" << QVariant(5) << "300";
        // Both ends of the range count as valid: 10 and 3600 are kept, while 5 and 3601 give the
        // default of 300.
        QTest::newRow("wait ten seconds") << "rollout_health_wait" << QVariant(10) << "10";
        QTest::newRow("wait an hour") << "rollout_health_wait" << QVariant(3600) << "3600";
        QTest::newRow("wait beyond an hour") << "rollout_health_wait" << QVariant(3601) << "300";
        QTest::newRow("wait beyond a day") << "rollout_health_wait" << QVariant(90000) << "300";
        // An invalid QVariant stands for a key that is not in the store at all; the test body
        // skips the write for it.
        QTest::newRow("language none") << "language" << QVariant() << "en";
        QTest::newRow("language chosen") << "language" << QVariant("fa") << "fa";
        QTest::newRow("compact rows as text") << "fleet_compact_rows" << QVariant("true") << "true";
        QTest::newRow("compact rows none") << "fleet_compact_rows" << QVariant() << "false";
        QTest::newRow("columns none stored") << "fleet_columns" << QVariant() << "none";
        QTest::newRow("columns both") << "fleet_columns" << QVariant("mac,labels") << "mac,labels";
        // The column choice is matched as a whole text, so the same two names in the other order
        // are not recognised and read as "none".
        QTest::newRow("columns in another order") << "fleet_columns" << QVariant("labels,mac") << "none";
    }
    void storedValuesReadBack() {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        // Storing an invalid QVariant would still create the key, and the rows for a missing value
        // would then test something else.
        if (stored.isValid())
            store().setValue(key, stored);
        // Writes the pending changes out before a new Settings reads the store.
        store().sync();
        const auto s = settings();
        QString actual;
        // Picks the getter by key. The last branch takes whatever is left as the software channel,
        // so a row with a new key needs a branch of its own here; otherwise its expected text is
        // compared with the channel.
        if (key == SettingsKeys::ScanIntervalFirst)
            actual = s->scanIntervalFirst().toString();
        else if (key == SettingsKeys::ScanIntervalLast)
            actual = s->scanIntervalLast().toString();
        else if (key == SettingsKeys::SelfRefreshInterval)
            actual = QString::number(s->selfRefreshInterval().count());
        else if (key == SettingsKeys::MaxParallelUpdates)
            actual = QString::number(s->maxParallelUpdates());
        else if (key == SettingsKeys::RolloutCanary)
            actual = s->rolloutCanary();
        else if (key == SettingsKeys::RolloutHaltPercent)
            actual = QString::number(s->rolloutHaltPercent());
        else if (key == SettingsKeys::RolloutHealthWait)
            actual = QString::number(s->rolloutHealthWait().count());
        else if (key == SettingsKeys::Language)
            actual = s->language();
        else if (key == SettingsKeys::FleetCompactRows)
            actual = s->fleetCompactRows() ? QStringLiteral("true") : QStringLiteral("false");
        else if (key == SettingsKeys::FleetColumns)
            actual = s->fleetColumns();
        else
            actual = s->softwareChannel();
        QCOMPARE(actual, read);
        // The text form of the command line reads the same value.
        QCOMPARE(s->text(*Preferences::ofKey(key)), std::optional<QString>(read));
    }

    // Each preference the user sets is stored from its text through its own setter, and read back
    // by its getter. A text is one that passed the preference's check.
    void textsAreStoredThroughTheSetters_data() {
        // The text is what a user enters, stored is the normalised value expected in the store,
        // and read is the text that comes back.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("first address") << "scan_interval_first"
                                       << "10.0.0.1" << QVariant("10.0.0.1") << "10.0.0.1";
        QTest::newRow("last address") << "scan_interval_last"
                                      << "10.0.3.200" << QVariant("10.0.3.200") << "10.0.3.200";
        QTest::newRow("channel") << "software_channel"
                                 << "stable" << QVariant("stable") << "stable";
        // Spaces around the number are dropped and the 0x prefix is understood: " 0x10 " is stored
        // as 16 and reads back in decimal.
        QTest::newRow("refresh in hexadecimal") << "self_refresh_interval"
                                                << " 0x10 " << QVariant(16) << "16";
        QTest::newRow("parallel") << "max_parallel_updates"
                                  << "7" << QVariant(7) << "7";
        // Inner spaces go too, so " 5 % " is stored as "5%", the form the getter gives back.
        QTest::newRow("canary percent spaced") << "rollout_canary"
                                               << " 5 % " << QVariant("5%") << "5%";
        QTest::newRow("canary miners") << "rollout_canary"
                                       << "12" << QVariant("12") << "12";
        QTest::newRow("halt at 0") << "rollout_halt_percent"
                                   << "0" << QVariant(0) << "0";
        QTest::newRow("wait ten seconds") << "rollout_health_wait"
                                          << "10" << QVariant(10) << "10";
        // A leading plus sign is accepted and not kept.
        QTest::newRow("wait an hour") << "rollout_health_wait"
                                      << "+3600" << QVariant(3600) << "3600";
        QTest::newRow("language") << "language"
                                  << "zh" << QVariant("zh") << "zh";
        QTest::newRow("compact rows on") << "fleet_compact_rows"
                                         << "true" << QVariant(true) << "true";
        QTest::newRow("compact rows off") << "fleet_compact_rows"
                                          << "false" << QVariant(false) << "false";
        QTest::newRow("the labels column") << "fleet_columns"
                                           << "labels" << QVariant("labels") << "labels";
    }
    void textsAreStoredThroughTheSetters() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        const Preference *preference = Preferences::ofKey(key);
        // The key in a row is plain text, so a misspelt one is caught here, before the pointer is
        // dereferenced.
        QVERIFY(preference);
        QVERIFY(runTask(settings()->setText(*preference, text)));
        // Compared as texts because QSettings may give a number or flag back as a string,
        // depending on the storage format. QVariant(true) and a stored "true" both become "true".
        QCOMPARE(store().value(key).toString(), stored.toString());
        QCOMPARE(settings()->text(*preference), std::optional<QString>(read));
    }

    // The command line shows and sets every preference of the table: each one the user sees has a
    // text form, and only the password's is never read.
    void everyPreferenceHasATextForm() {
        const auto s = settings();
        for (const Preference *preference : Preferences::All) {
            // Exactly one of the two must hold: a text form, or being hidden. The check is for a
            // present optional and not for a non-empty text, since a preference with nothing
            // stored can have an empty text, as the scan ranges do.
            const bool hidden = preference->bookkeeping || preference == &Preferences::MinerPassword;
            QVERIFY2(s->text(*preference).has_value() != hidden, qPrintable(preference->key));
        }
        // The call has to throw. If it returns, QFAIL ends the test; a Failure lands in the
        // handler, where the message must name the refused key.
        try {
            runTask(s->setText(Preferences::MinerPasswordSaved, QStringLiteral("true")));
            QFAIL("a bookkeeping entry was set from a text");
        } catch (const Failure &failure) {
            QVERIFY2(failure.text().contains(QStringLiteral("miner_password_saved")), qPrintable(failure.text()));
        }
        // The refusal comes before any write, so no entry is left behind.
        QVERIFY(!store().contains(SettingsKeys::MinerPasswordSaved));
    }

    void settersRoundTripThroughOneStore() {
        const auto writer = settings();
        QVERIFY(runTask(writer->setScanIntervalFirst(QHostAddress(QStringLiteral("10.0.0.1")))));
        QVERIFY(runTask(writer->setScanIntervalLast(QHostAddress(QStringLiteral("10.0.3.200")))));
        QVERIFY(runTask(writer->setSoftwareChannel(QStringLiteral("stable"))));
        // Whole seconds are stored and the rest is cut off, not rounded: 90700 ms becomes 90 s,
        // not 91 s.
        QVERIFY(runTask(writer->setSelfRefreshInterval(90700ms)));
        QVERIFY(runTask(writer->setMaxParallelUpdates(7)));
        QVERIFY(runTask(writer->setRolloutCanary(QStringLiteral("10%"))));
        // Zero is a legal percentage. Reading it back as 0 shows that it is not mistaken for a
        // missing value, which would give 10.
        QVERIFY(runTask(writer->setRolloutHaltPercent(0)));
        QVERIFY(runTask(writer->setRolloutHealthWait(120s)));

        // A second object reads the values, so they must have passed through the store.
        const auto reader = settings();
        QCOMPARE(reader->scanIntervalFirst().toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(reader->scanIntervalLast().toString(), QStringLiteral("10.0.3.200"));
        QCOMPARE(reader->softwareChannel(), QStringLiteral("stable"));
        QCOMPARE(reader->selfRefreshInterval(), 90s);
        // The raw entry is a plain count of seconds, the same unit that the rows of
        // storedValuesReadBack use.
        QCOMPARE(store().value(SettingsKeys::SelfRefreshInterval).toInt(), 90);
        QCOMPARE(store().value(SettingsKeys::ScanIntervalFirst).toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(reader->maxParallelUpdates(), 7);
        QCOMPARE(reader->rolloutCanary(), QStringLiteral("10%"));
        QCOMPARE(reader->rolloutHaltPercent(), 0);
        QCOMPARE(reader->rolloutHealthWait(), 120s);
    }

    // A preference file of an older version (first and last only) scans that one range as before;
    // more ranges add to it, each address once, and a damaged entry is left out.
    void scanRangesOfTheSettings_data() {
        // ranges holds the additional entries that were accepted, as texts; size counts the
        // different addresses of all ranges together; lastAddress is where a walk over them ends.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QVariant>("more");
        QTest::addColumn<QStringList>("ranges");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("lastAddress");
        QTest::newRow("older file") << "10.0.0.2"
                                    << "10.0.0.254" << QVariant() << QStringList{} << quint64(253) << "10.0.0.254";
        // When the last address lies before the first, the range shrinks to the first address
        // alone; the ends are not swapped.
        QTest::newRow("reversed first range alone")
            << "10.0.0.9"
            << "10.0.0.1" << QVariant(QStringLiteral("")) << QStringList{} << quint64(1) << "10.0.0.9";
        QTest::newRow("more ranges") << "10.0.0.2"
                                     << "10.0.0.254" << QVariant(QStringLiteral("10.0.1.0/30, 10.0.0.250-10.0.1.0"))
                                     << QStringList{"10.0.1.0/30", "10.0.0.250-10.0.1.0"} << quint64(257) << "10.0.1.2";
        // The reversed pair still gives its first address, and the additional one joins it: 1 + 1
        // = 2.
        QTest::newRow("reversed first range with more") << "10.0.0.9"
                                                        << "10.0.0.1" << QVariant(QStringLiteral("10.0.0.20"))
                                                        << QStringList{"10.0.0.20"} << quint64(2) << "10.0.0.20";
        QTest::newRow("a damaged entry") << "10.0.0.2"
                                         << "10.0.0.3" << QVariant(QStringLiteral("10.0.0.300, 10.0.0.7"))
                                         << QStringList{"10.0.0.7"} << quint64(3) << "10.0.0.7";
        // A stored number is not read as a list of ranges, and the scan falls back to the first
        // range with its two addresses.
        QTest::newRow("not a text") << "10.0.0.2"
                                    << "10.0.0.3" << QVariant(7) << QStringList{} << quint64(2) << "10.0.0.3";
    }
    void scanRangesOfTheSettings() {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QVariant, more);
        QFETCH(QStringList, ranges);
        QFETCH(quint64, size);
        QFETCH(QString, lastAddress);
        store().setValue(SettingsKeys::ScanIntervalFirst, first);
        store().setValue(SettingsKeys::ScanIntervalLast, last);
        // Leaving the key out reproduces the older file, which is a different case from the row
        // that stores an empty text.
        if (more.isValid())
            store().setValue(SettingsKeys::ScanRanges, more);
        const auto s = settings();
        QCOMPARE(s->scanRanges(), ranges);
        const auto range = s->scanRange();
        QCOMPARE(range->size(), size);
        QCOMPARE(range->first().toString(), first);
        QString walked;
        // Walks the whole range and keeps the last address, because the iteration has to work
        // across the gaps between ranges, which the size alone would not show.
        for (const QHostAddress &address : *range)
            walked = address.toString();
        QCOMPARE(walked, lastAddress);
    }

    void scanRangesAreStoredAsTextAndNoneRemovesTheKey() {
        const auto s = settings();
        // Spacing is normalised to a comma and one space, both in the store and in the text read
        // back. The first range has keys of its own and is not part of this text.
        QVERIFY(runTask(s->setText(Preferences::ScanRanges, QStringLiteral(" 10.0.1.0/30 ,10.0.2.5 "))));
        QCOMPARE(store().value(SettingsKeys::ScanRanges).toString(), QStringLiteral("10.0.1.0/30, 10.0.2.5"));
        QCOMPARE(s->text(Preferences::ScanRanges), std::optional<QString>(QStringLiteral("10.0.1.0/30, 10.0.2.5")));
        // An empty list removes the key instead of storing an empty text, which brings the store
        // back to the state of an older file. The text form is then empty but still present.
        QVERIFY(runTask(s->setScanRanges({})));
        QVERIFY(!store().contains(SettingsKeys::ScanRanges));
        QCOMPARE(s->text(Preferences::ScanRanges), std::optional<QString>(QString()));
    }

    // Follows one password through its moves: a plain copy in the store, then the keyring entry
    // that takes its place, then an overwrite. The order matters, since the plain copy can only be
    // seen before the first setMinerPassword.
    void passwordLivesInTheKeyringOnly() {
        // An earlier installation left a plain copy: it is read while the keyring has none.
        store().setValue(SettingsKeys::MinerPassword, QStringLiteral("legacy-pw"));
        const auto s = settings();
        QCOMPARE(runTask(s->minerPassword()), QStringLiteral("legacy-pw"));

        // The umlaut, the space and the quotes show that the value is neither re-encoded nor
        // escaped on its way through the keyring.
        const QString secret = QStringLiteral("hünter2 \"quoted\"");
        QVERIFY(runTask(s->setMinerPassword(secret)));
        QCOMPARE(runTask(settings()->minerPassword()), secret);
        // Saving to the keyring also removes the old plain copy, so the store no longer holds any
        // password.
        QVERIFY(!store().contains(SettingsKeys::MinerPassword));
#ifdef Q_OS_WIN
        // In the Credential Manager under the application's name, never under the bare key that any
        // other program could use.
        PCREDENTIALW entry = nullptr;
        const std::wstring name = PreferenceStore::storeName().toStdWString() + L"/miner_password";
        QVERIFY(CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &entry));
        // The blob size is in bytes and the blob has no terminator to rely on. The 16 characters
        // of the secret are 17 bytes in UTF-8, because the umlaut takes two.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(entry->CredentialBlob), int(entry->CredentialBlobSize)),
                 secret.toUtf8());
        // CredReadW allocates the entry, so it is released with CredFree once the blob has been
        // compared.
        CredFree(entry);
        // The same lookup under the bare key has to fail.
        QVERIFY(!CredReadW(L"miner_password", CRED_TYPE_GENERIC, 0, &entry));
#endif

        // A value known to be there shows that the raw store below is the one the settings use.
        store().setValue(SettingsKeys::SoftwareChannel, QStringLiteral("stable"));
        // The raw contents are read past this QSettings object below, so pending changes have to
        // be written out first.
        store().sync();
#ifdef Q_OS_WIN
        // The store is the registry: every value under the application's key, read back as stored.
        QSettings registry(store().fileName(), QSettings::NativeFormat);
        // The registry offers no file to read, so its entries are joined into key=value lines. The
        // searches below then work the same way on every platform.
        QStringList values;
        for (const QString &key : registry.allKeys())
            values << key + QLatin1Char('=') + registry.value(key).toString();
        const QByteArray contents = values.join(QLatin1Char('\n')).toUtf8();
#else
        QFile file(store().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
#endif
        QVERIFY(contents.contains("stable"));
        QVERIFY(!contents.contains("hünter2"));
        QVERIFY(!contents.contains("legacy-pw"));

        // A later write replaces the keyring entry.
        QVERIFY(runTask(s->setMinerPassword(QStringLiteral("second"))));
        // Read through the same object that wrote it, so a value from an earlier read must not be
        // returned again.
        QCOMPARE(runTask(s->minerPassword()), QStringLiteral("second"));
    }

    // Several passwords: the default first under its old key, the others in the keyring under keys of
    // their own, the store holding names only.
    void severalPasswordsKeepTheirOrderAndStayInTheKeyring() {
        const auto s = settings();
        // The default is listed before any other password has been added, and the others are
        // placed after it.
        QCOMPARE(s->minerPasswordNames(), QStringList{"default"});
        QCOMPARE(runTask(s->minerPasswords()).entries().size(), 1);
        QVERIFY(runTask(s->setMinerPassword(QStringLiteral("first-S3cret"))));
        // The spaces around the name are dropped, as the list below shows.
        runTask(s->addMinerPassword(QStringLiteral(" batch a "), QStringLiteral("a-S3cret")));
        runTask(s->addMinerPassword(QStringLiteral("batch b"), QStringLiteral("b-S3cret")));
        runTask(s->addMinerPassword(QStringLiteral("batch c"), QStringLiteral("c-S3cret")));
        QCOMPARE(s->minerPasswordNames(), (QStringList{"default", "batch a", "batch b", "batch c"}));

        // -1 moves an entry one place towards the front: default, batch a, batch c, batch b. The
        // next two moves have nowhere to go, since the place before batch a belongs to the default
        // and batch b is already last. They return false and do not throw.
        QVERIFY(s->moveMinerPassword(QStringLiteral("batch c"), -1));
        QVERIFY(!s->moveMinerPassword(QStringLiteral("batch a"), -1));
        QVERIFY(!s->moveMinerPassword(QStringLiteral("batch b"), 1));
        // Renaming keeps the place and the stored value, and changing the value keeps the place
        // and the name. The pairs compared further down show both.
        runTask(s->renameMinerPassword(QStringLiteral("batch a"), QStringLiteral("Batch A")));
        runTask(s->changeMinerPassword(QStringLiteral("batch b"), QStringLiteral("b2-S3cret")));
        QCOMPARE(s->minerPasswordNames(), (QStringList{"default", "Batch A", "batch c", "batch b"}));

        // Read by another Settings over the same store, as the fleet screen reads them.
        const MinerPasswords read = runTask(settings()->minerPasswords());
        QStringList pairs;
        for (const MinerPassword &password : read.entries())
            pairs << password.name + QLatin1Char('=') + password.value;
        QCOMPARE(pairs,
                 (QStringList{"default=first-S3cret", "Batch A=a-S3cret", "batch c=c-S3cret", "batch b=b2-S3cret"}));

        // What worked where follows a rename and goes with a removal.
        read.remember(QStringLiteral("10.0.0.7"), QStringLiteral("batch b"));
        read.remember(QStringLiteral("10.0.0.8"), QStringLiteral("Batch A"));
        runTask(s->renameMinerPassword(QStringLiteral("Batch A"), QStringLiteral("first batch")));
        runTask(s->removeMinerPassword(QStringLiteral("batch b")));
        // Reads the memory straight from the store. The address of the renamed password now gives
        // the new name, and the address of the removed one gives nothing, so no dangling name is
        // left to look up.
        StoredPasswordMemory memory(store());
        QCOMPARE(memory.nameFor(QStringLiteral("10.0.0.8")), std::optional<QString>(QStringLiteral("first batch")));
        QVERIFY(!memory.nameFor(QStringLiteral("10.0.0.7")));
        QCOMPARE(s->minerPasswordNames(), (QStringList{"default", "first batch", "batch c"}));
        // The removed value is gone from the keyring.
        QCOMPARE(runTask(CredentialStore::instance().read(SettingsKeys::MinerPassword + QStringLiteral("_3"))),
                 std::optional<QString>());

        // Brings the file up to date before it is searched. Finding a password name in it shows
        // that the right file is being read, which gives the absence of the values its meaning.
        store().sync();
        QFile file(store().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray contents = file.readAll();
        QVERIFY(contents.contains("first batch"));
        for (const char *secret : {"first-S3cret", "a-S3cret", "b-S3cret", "b2-S3cret", "c-S3cret"})
            QVERIFY2(!contents.contains(secret), secret);

        // The default keeps its name and place; unknown names are named.
        for (const auto &change : std::initializer_list<std::function<void()>>{
                 [&] { runTask(s->renameMinerPassword(QStringLiteral("default"), QStringLiteral("x"))); },
                 [&] { runTask(s->removeMinerPassword(QStringLiteral("default"))); },
                 [&] { s->moveMinerPassword(QStringLiteral("default"), 1); }}) {
            // Each of the three changes has to throw. Moving the default is an error, unlike a
            // move that merely has no room, which returns false.
            try {
                change();
                QFAIL("the default password was changed");
            } catch (const Failure &failure) {
                QCOMPARE(failure.text(), Settings::PasswordDefaultFixedMessage);
            }
        }
        try {
            runTask(s->removeMinerPassword(QStringLiteral("batch z")));
            QFAIL("an unknown password was removed");
        } catch (const Failure &failure) {
            // The message quotes the name that was asked for.
            QCOMPARE(failure.text(), QStringLiteral("There is no miner password named \"batch z\"."));
        }
        // The refused changes left the list as it was, with no half-done rename or removal.
        QCOMPARE(s->minerPasswordNames(), (QStringList{"default", "first batch", "batch c"}));
    }

    // renamed is the present name of an entry being renamed, or empty when a new one is added. An
    // empty message means that the name is accepted.
    void passwordNamesAreChecked_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<QString>("message");
        QTest::newRow("new") << "batch b" << QString() << QString();
        QTest::newRow("blank") << "   " << QString() << "This field cannot be empty.";
        // Names are compared without regard to case, also against the default, and the message
        // quotes the name as typed.
        QTest::newRow("the default") << "Default" << QString() << "A miner password named \"Default\" already exists.";
        // The name is trimmed before the comparison and in the message.
        QTest::newRow("taken in other case")
            << " BATCH A " << QString() << "A miner password named \"BATCH A\" already exists.";
        // An entry does not clash with itself, so a rename may change only the case of its name.
        QTest::newRow("its own name in other case") << "BATCH A"
                                                    << "batch a" << QString();
        QTest::newRow("too long") << QString(65, QLatin1Char('x')) << QString() << Settings::PasswordNameFormMessage;
        // 64 characters are the longest name allowed; the row before has one more.
        QTest::newRow("longest") << QString(64, QLatin1Char('x')) << QString() << QString();
        QTest::newRow("line break") << "batch\nb" << QString() << Settings::PasswordNameFormMessage;
    }
    void passwordNamesAreChecked() {
        QFETCH(QString, name);
        QFETCH(QString, renamed);
        QFETCH(QString, message);
        const auto s = settings();
        runTask(s->addMinerPassword(QStringLiteral("batch a"), QStringLiteral("a-S3cret")));
        // No message becomes an empty text, which compares equal to the null QString of the
        // accepted rows.
        QCOMPARE(s->checkMinerPasswordName(name, renamed).value_or(QString()), message);
        if (!message.isEmpty()) {
            // addMinerPassword applies the same check itself, so a caller that skips
            // checkMinerPasswordName cannot add a refused name. The refused rows all leave renamed
            // empty, which is the case of adding.
            QVERIFY_THROWS_EXCEPTION(Failure, runTask(s->addMinerPassword(name, QStringLiteral("x-S3cret"))));
            QCOMPARE(s->minerPasswordNames(), (QStringList{"default", "batch a"}));
        }
    }

    // A list edited outside the program is read as far as it is sound; the default always works.
    void aDamagedListLeavesTheDefault_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("not JSON") << "batch a" << QStringList{"default"};
        // The first entry with an id keeps it, and a later one with the same id is dropped, so two
        // names never share one id.
        QTest::newRow("twice the same id")
            << R"([{"name":"a","id":2},{"name":"b","id":2}])" << QStringList{"default", "a"};
        // Only the clashing entry is dropped. Reading goes on after it, and b is kept.
        QTest::newRow("the default's name")
            << R"([{"name":"DEFAULT","id":2},{"name":"b","id":3}])" << QStringList{"default", "b"};
        QTest::newRow("no id") << R"([{"name":"a"}])" << QStringList{"default"};
    }
    void aDamagedListLeavesTheDefault() {
        QFETCH(QString, stored);
        QFETCH(QStringList, names);
        // Written straight to the store, since the setters would not produce such a list.
        store().setValue(SettingsKeys::MinerPasswordList, stored);
        QCOMPARE(settings()->minerPasswordNames(), names);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// is included after it.
TAVRO_GUILESS_TEST_MAIN(TestSettings)
#include "test_settings.moc"
