/*
 * Checks in which order the passwords of a list are tried on a miner, and when a password that
 * worked is written to memory. The data rows give passwords as "name=value" texts, which a helper
 * turns into entries, while another turns results back into names for comparison. Each test run
 * builds its own in-memory store, seeds it by miner address and shares it with the MinerPasswords
 * under test, so the effects can be read from the store afterwards.
 */
#include "core/miner/miner_passwords.h"
#include "memory_password_memory.h"
#include "test_support.h"

namespace {
// "name=value" texts to passwords, and passwords back to their names.
QList<MinerPassword> passwordsOf(const QStringList &texts) {
    QList<MinerPassword> passwords;
    for (const QString &text : texts)
        passwords.append({text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1)});
    return passwords;
}

QStringList namesOf(const QList<MinerPassword> &passwords) {
    QStringList names;
    for (const MinerPassword &password : passwords)
        names << password.name;
    return names;
}
} // namespace

class TestMinerPasswords : public QObject {
    Q_OBJECT

private slots:
    void orderForOneMiner_data() {
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QStringList>("order");
        const QStringList three{"default=pelko", "batch a=a1", "batch b=b2"};
        QTest::newRow("nothing remembered") << three << QString() << QStringList{"default", "batch a", "batch b"};
        QTest::newRow("the last one remembered")
            << three << QStringLiteral("batch b") << QStringList{"batch b", "default", "batch a"};
        QTest::newRow("the first remembered")
            << three << QStringLiteral("default") << QStringList{"default", "batch a", "batch b"};
        QTest::newRow("a name no longer listed")
            << three << QStringLiteral("removed") << QStringList{"default", "batch a", "batch b"};
        // Entries are merged by value, not by name: "default" and "copy" both hold "pelko", so a
        // second try could not succeed where the first failed.
        QTest::newRow("a value twice is tried once")
            << QStringList{"default=pelko", "copy=pelko", "other=x"} << QString() << QStringList{"default", "other"};
        // The remembered name moves to the front before duplicates drop out, so "copy" survives
        // and "default" goes.
        QTest::newRow("the remembered copy stands for its value")
            << QStringList{"default=pelko", "copy=pelko", "other=x"} << QStringLiteral("copy")
            << QStringList{"copy", "other"};
        QTest::newRow("one password ignores the memory")
            << QStringList{"default=pelko"} << QStringLiteral("batch a") << QStringList{"default"};
    }
    void orderForOneMiner() {
        QFETCH(QStringList, passwords);
        QFETCH(QString, remembered);
        QFETCH(QStringList, order);
        auto memory = std::make_shared<MemoryPasswordMemory>();
        if (!remembered.isEmpty())
            memory->names.insert(QStringLiteral("10.0.0.7"), remembered);
        // A second miner's memory must not leak into the order for 10.0.0.7. With nothing
        // remembered there, "batch a" still comes second.
        memory->names.insert(QStringLiteral("10.0.0.8"), QStringLiteral("batch a"));
        const MinerPasswords list(passwordsOf(passwords), memory);
        QCOMPARE(namesOf(list.orderFor(QStringLiteral("10.0.0.7"))), order);
    }

    // Only a change of what would be tried first is written: a fleet whose miners take the first
    // password writes nothing, and a steady fleet nothing the second time.
    void rememberWritesOnlyChanges_data() {
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("worked");
        QTest::addColumn<int>("writes");
        QTest::addColumn<QString>("after");
        const QStringList two{"default=pelko", "batch a=a1"};
        QTest::newRow("first, nothing remembered") << two << QString() << "default" << 0 << QString();
        QTest::newRow("second, nothing remembered") << two << QString() << "batch a" << 1 << "batch a";
        QTest::newRow("the remembered one again") << two << "batch a"
                                                  << "batch a" << 0 << "batch a";
        // The first password is written here, because the memory would otherwise put "batch a" in
        // front again.
        QTest::newRow("back to the first") << two << "batch a"
                                           << "default" << 1 << "default";
        QTest::newRow("one password") << QStringList{"default=pelko"} << QString() << "default" << 0 << QString();
    }
    void rememberWritesOnlyChanges() {
        QFETCH(QStringList, passwords);
        QFETCH(QString, remembered);
        QFETCH(QString, worked);
        QFETCH(int, writes);
        QFETCH(QString, after);
        auto memory = std::make_shared<MemoryPasswordMemory>();
        if (!remembered.isEmpty())
            memory->names.insert(QStringLiteral("10.0.0.7"), remembered);
        // Seeding is done, so the count covers the remember call alone.
        memory->writes = 0;
        MinerPasswords(passwordsOf(passwords), memory).remember(QStringLiteral("10.0.0.7"), worked);
        QCOMPARE(memory->writes, writes);
        // No remembered name reads as an empty string, which matches the rows that expect no
        // write.
        QCOMPARE(memory->nameFor(QStringLiteral("10.0.0.7")).value_or(QString()), after);
    }

    // A lone password string becomes a one-entry list under the name "default", and works without
    // a memory being passed.
    void theOnePasswordOfOlderSettingsIsTheDefault() {
        const MinerPasswords single(QStringLiteral("pelko"));
        QCOMPARE(single.entries().size(), 1);
        QCOMPARE(single.entries().front().name, QStringLiteral("default"));
        QCOMPARE(single.entries().front().value, QStringLiteral("pelko"));
        QCOMPARE(namesOf(single.orderFor(QStringLiteral("10.0.0.7"))), QStringList{"default"});
    }
};

TAVRO_GUILESS_TEST_MAIN(TestMinerPasswords)
#include "test_miner_passwords.moc"
