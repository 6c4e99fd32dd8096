// Opening only our own plain files: what each kind of path is taken for, that nothing is created
// through a link, that a FIFO is refused without waiting for its other end, and that the event-log
// file obeys the same rule.

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/json_lines_sink.h"
#include "core/files/regular_file.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

// Puts real file system entries in a temporary folder and hands their paths to RegularFile and
// JsonLinesSink. make() writes the file "target" and then the entry under test beside it, so a
// test can act on the entry and read "target" back to see that nothing went through a link. init()
// has to run first, because file() builds its paths from m_dir; Qt Test calls it before every test
// function and data row, so no row sees what another left.
class TestRegularFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString file(const QString &name) const { return m_dir->filePath(name); }

    // Makes what the row names at name; the target of a link is "target", a regular file.
    bool make(const QString &kind, const QString &name) {
        // Written for every kind, not just for links, so a test can read it back without asking
        // which kind its row made.
        QFile target(file(QStringLiteral("target")));
        if (!target.open(QIODevice::WriteOnly) || target.write("theirs") != 6)
            return false;
        target.close();
        const QString path = file(name);
        if (kind == QLatin1String("regular")) {
            QFile ours(path);
            return ours.open(QIODevice::WriteOnly) && ours.write("ours") == 4;
        }
        if (kind == QLatin1String("absent"))
            return true;
        if (kind == QLatin1String("link"))
            return QFile::link(file(QStringLiteral("target")), path);
        // Nothing here makes "nowhere", so a file by that name can only come from an open that
        // followed the link and created what it pointed to.
        if (kind == QLatin1String("dangling link"))
            return QFile::link(file(QStringLiteral("nowhere")), path);
        if (kind == QLatin1String("fifo"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (kind == QLatin1String("folder"))
            return QDir().mkpath(path);
        // A kind misspelt in a data row ends here and fails the caller's QVERIFY, instead of
        // testing an entry that was not made.
        return false;
    }

private slots:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // An empty whatElse marks the rows where the open must succeed. Any other text is both the
    // expected answer of whatElse() and the tail of the expected error.
    void onlyARegularFileOrNothingIsOpened_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("whatElse");
        QTest::newRow("regular file") << "regular" << QString();
        QTest::newRow("absent") << "absent" << QString();
        QTest::newRow("symbolic link") << "link"
                                       << "a symbolic link";
        QTest::newRow("link to nothing") << "dangling link"
                                         << "a symbolic link";
        QTest::newRow("named pipe") << "fifo"
                                    << "a named pipe (FIFO)";
        QTest::newRow("folder") << "folder"
                                << "a folder";
    }
    void onlyARegularFileOrNothingIsOpened() {
        QFETCH(QString, kind);
        QFETCH(QString, whatElse);
        QVERIFY(make(kind, QStringLiteral("data")));
        const QString path = file(QStringLiteral("data"));
        // value_or() turns "nothing else" into an empty string, so accepted and refused rows share
        // one comparison.
        QCOMPARE(RegularFile::whatElse(path).value_or(QString()), whatElse);

        // Appending as the event log does: a FIFO must not hold this call until a reader comes.
        QFile opened(path);
        QString error;
        const bool done = RegularFile::open(opened, QIODevice::WriteOnly | QIODevice::Append, error);
        QCOMPARE(done, whatElse.isEmpty());
        if (done) {
            QCOMPARE(opened.write("+"), qint64(1));
            opened.close();
        } else {
            // The error repeats the phrase of whatElse(): for the folder row it is "it is a
            // folder".
            QCOMPARE(error, QStringLiteral("it is ") + whatElse);
        }
        QFile target(file(QStringLiteral("target")));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("theirs"));
        QVERIFY(!QFileInfo::exists(file(QStringLiteral("nowhere"))));
        if (kind == QLatin1String("regular") || kind == QLatin1String("absent")) {
            QFile ours(path);
            QVERIFY(ours.open(QIODevice::ReadOnly));
            // Append keeps what was there, so "ours" becomes "ours+"; the absent file is created
            // by the open and holds just "+".
            QCOMPARE(ours.readAll(), QByteArray(kind == QLatin1String("regular") ? "ours+" : "+"));
        }
    }

    void aDeviceIsRefused() {
        QCOMPARE(RegularFile::whatElse(QStringLiteral("/dev/null")).value_or(QString()), QStringLiteral("a device"));
        QFile device(QStringLiteral("/dev/null"));
        QString error;
        // Asked for reading only, so the refusal does not depend on the intent to write.
        QVERIFY(!RegularFile::open(device, QIODevice::ReadOnly, error));
        QCOMPARE(error, QStringLiteral("it is a device"));
    }

    void truncationWaitsUntilTheFileIsKnown() {
        QVERIFY(make(QStringLiteral("link"), QStringLiteral("data")));
        QFile opened(file(QStringLiteral("data")));
        QString error;
        // A Truncate passed on to the system's open would empty the link's target before anyone
        // could look at what was opened. Reading "theirs" afterwards shows that the refusal came
        // first.
        QVERIFY(!RegularFile::open(opened, QIODevice::WriteOnly | QIODevice::Truncate, error));
        QFile target(file(QStringLiteral("target")));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("theirs"));

        QFile ours(file(QStringLiteral("ours")));
        QVERIFY(ours.open(QIODevice::WriteOnly));
        ours.write("old contents");
        ours.close();
        // The other half of the rule: once the file is accepted the truncation does happen, and
        // the 12 bytes of "old contents" become 0. The file was closed before, since a QFile that
        // is open cannot be opened again.
        QVERIFY(RegularFile::open(ours, QIODevice::WriteOnly | QIODevice::Truncate, error));
        QCOMPARE(ours.size(), qint64(0));
    }

    void theEventLogFileIsOnlyARegularOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("folder") << "folder";
    }
    void theEventLogFileIsOnlyARegularOne() {
        QFETCH(QString, kind);
        QVERIFY(make(kind, QStringLiteral("events.jsonl")));
        // Declared before the sink that is given a reference to it, so it is destroyed after the
        // sink.
        EventLog log;
        JsonLinesSink sink;
        try {
            sink.open(file(QStringLiteral("events.jsonl")), log);
            QFAIL("the event log opened what is not a regular file");
        } catch (const Failure &failure) {
            // "it is a" is the part common to the three rows: a symbolic link, a named pipe (FIFO)
            // and a folder.
            QVERIFY2(failure.text().startsWith(QStringLiteral("Cannot open event log file ")) &&
                         failure.text().contains(QStringLiteral("it is a")),
                     qPrintable(failure.text()));
        }
        QFile target(file(QStringLiteral("target")));
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("theirs"));
    }
};

TAVRO_GUILESS_TEST_MAIN(TestRegularFile)
#include "test_regular_file.moc"
