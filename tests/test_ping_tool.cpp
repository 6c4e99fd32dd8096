/*
 * Drives the ping page as a user would, with key presses and mouse clicks, and checks what its
 * buttons, output labels, state object and the event log then show. Before a test runs, the log is
 * emptied and a new page and a new set of fake commands are built, so a test sees its own records
 * and output. A click starts an operation and returns before it has finished; the tests check the
 * busy state straight away, then let the event loop run with QTRY macros until the state's flag
 * drops, and compare results after that. Shell scripts stand in for the programs, and a loopback
 * server stands in for a pool.
 */
#include "core/eventlog/event_log.h"
#include "fake_commands.h"
#include "ui/debug/ping_page.h"
#include "ui/debug/ping_page_state.h"
#include "widget_test_main.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {
// Picks the records of one kind out of the shared log and keeps the log's order, so a test can
// compare a whole list and thereby also prove that no extra record was written.
QStringList messages(EventRecord::Kind kind) {
    QStringList found;
    for (const EventRecord &record : EventLog::instance().records()) {
        if (record.kind == kind)
            found << record.message;
    }
    return found;
}

// Accepts loopback connections and drops them.
class Listener final {
public:
    // No port is given to listen, so the system picks a free one and the tests read it back
    // through port(). The lambda runs from the event loop, so connections are taken while a test
    // waits in a QTRY macro. It loops because several connections may be queued by the time it
    // runs, and it uses deleteLater so that a socket goes away after control is back in the event
    // loop.
    Listener() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                socket->deleteLater();
        });
    }
    QString port() const { return QString::number(m_server.serverPort()); }

private:
    QTcpServer m_server;
};
} // namespace

class TestPingTool : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCommands> m_commands;
    std::unique_ptr<PingPage> m_page;

    // Searches the page's whole widget tree. A widget with the right name but another type is not
    // found either, so T is part of what a caller checks. The warning puts the name into the test
    // log before the caller receives null.
    template <typename T = QWidget> T *find(const QString &name) const {
        auto *widget = m_page->findChild<T *>(name);
        if (!widget)
            qWarning() << "no widget named" << name;
        return widget;
    }
    // The buttons are looked up on each call instead of being kept, since init() replaces the page
    // for every test and a stored pointer would dangle.
    QPushButton *mainButton() const { return find<QPushButton>(QStringLiteral("pingButton")); }
    QPushButton *flushButton() const { return find<QPushButton>(QStringLiteral("flushDnsButton")); }
    QPushButton *ipConfigButton() const { return find<QPushButton>(QStringLiteral("ipConfigButton")); }

    // What the user reads under the buttons, top to bottom.
    QStringList shownOutput() const {
        // Probes the labels output0, output1 and so on until a number is missing, so the numbering
        // must start at 0 and have no gaps. With two labels the loop asks for output2, finds none
        // and returns two texts; with no output0 the list is empty.
        QStringList shown;
        for (int i = 0;; ++i) {
            auto *entry = m_page->findChild<QLabel *>(QStringLiteral("output%1").arg(i));
            if (!entry)
                return shown;
            shown << entry->text();
        }
    }
    void typeInto(const QString &name, const QString &text) {
        auto *editor = find<QLineEdit>(name);
        // Typing inserts at the cursor, so the old text has to go first. An empty text therefore
        // just clears the field. Real key events are used so that a validator or input mask would
        // have its say, as it would with a user.
        editor->clear();
        QTest::keyClicks(editor, text);
    }

private slots:
    void init() {
        // The log is one instance for the whole process, so records from an earlier test would
        // otherwise spoil the exact counts and lists compared below.
        EventLog::instance().clear();
        m_commands = std::make_unique<FakeCommands>();
        m_page = std::make_unique<PingPage>();
        m_page->resize(800, 700);
        m_page->show();
        // Clicks, focus and layout positions depend on a window that is really shown, so a test
        // does not start before that.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }
    void cleanup() {
        // The page goes first, so the fake commands outlive it. A test may already have reset the
        // page itself; a second reset does nothing.
        m_page.reset();
        m_commands.reset();
    }

    void startsFromTheInitialValues() {
        auto *pools = find<QComboBox>(QStringLiteral("poolAddress"));
        QCOMPARE(pools->count(), 7);
        // Index 6 is the last of seven entries, so the preselected pool is the end of the list and
        // not its start.
        QCOMPARE(pools->currentIndex(), 6);
        QCOMPARE(pools->currentText(), PingPageState::PoolAddresses.last());
        auto *ports = find<QComboBox>(QStringLiteral("port"));
        QStringList portTexts;
        for (int i = 0; i < ports->count(); ++i)
            portTexts << ports->itemText(i);
        // The port list is not sorted, and its order matters to the key presses in the next test.
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(portTexts, (QStringList{QStringLiteral("3333"), QStringLiteral("443"), QStringLiteral("25")}));
        QCOMPARE(ports->currentText(), QStringLiteral("3333"));
        QCOMPARE(find<QLineEdit>(QStringLiteral("customPoolAddress"))->text(), QString());
        QCOMPARE(find<QLineEdit>(QStringLiteral("customPort"))->text(), QString());
        QVERIFY(find<QRadioButton>(QStringLiteral("pingTypeStratum"))->isChecked());
        QVERIFY(!find<QRadioButton>(QStringLiteral("pingTypeNslookup"))->isChecked());
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping Stratum Address"));
        QCOMPARE(flushButton()->text(), QStringLiteral("Flush DNS"));
        QCOMPARE(ipConfigButton()->text(), QStringLiteral("IP Config"));
        for (QPushButton *button : {mainButton(), flushButton(), ipConfigButton()})
            QVERIFY(button->isEnabled());
        QCOMPARE(shownOutput(), QStringList());
        // With both custom entries empty the ping goes to the seventh pool on port 3333.
        QCOMPARE(m_page->state().host(), PingPageState::PoolAddresses.last());
        QCOMPARE(m_page->state().portText(), QStringLiteral("3333"));
    }

    void choicesSetTheHostAndPort() {
        auto *pools = find<QComboBox>(QStringLiteral("poolAddress"));
        pools->setFocus();
        // Home moves the box from its last entry to its first, which differs from the initial
        // choice and so proves that the state follows the widget.
        QTest::keyClick(pools, Qt::Key_Home);
        QCOMPARE(m_page->state().selectedPoolAddress(), PingPageState::PoolAddresses.first());
        auto *ports = find<QComboBox>(QStringLiteral("port"));
        // End picks the last entry of 3333, 443, 25, which is why 25 is expected next. The custom
        // fields are still empty here, so host() and portText() must follow the two boxes.
        QTest::keyClick(ports, Qt::Key_End);
        QCOMPARE(m_page->state().selectedPort(), 25);
        QCOMPARE(m_page->state().host(), PingPageState::PoolAddresses.first());
        QCOMPARE(m_page->state().portText(), QStringLiteral("25"));

        // Custom entries win when not empty, used as typed.
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral(" 127.0.0.1"));
        typeInto(QStringLiteral("customPort"), QStringLiteral("4028"));
        // The leading space is still there: the custom address is neither trimmed nor checked
        // while it is being typed.
        QCOMPARE(m_page->state().host(), QStringLiteral(" 127.0.0.1"));
        QCOMPARE(m_page->state().portText(), QStringLiteral("4028"));
        // Emptying the custom address brings back the pool chosen earlier, not the initial one, so
        // the selection has to survive while it is overridden.
        typeInto(QStringLiteral("customPoolAddress"), QString());
        QCOMPARE(m_page->state().host(), PingPageState::PoolAddresses.first());

        QTest::mouseClick(find<QRadioButton>(QStringLiteral("pingTypeNslookup")), Qt::LeftButton);
        QCOMPARE(m_page->state().pingType(), QStringLiteral("nslookup"));
        // The button's caption follows the chosen ping type at once, without a ping being started.
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping nslookup Address"));
        QTest::mouseClick(find<QRadioButton>(QStringLiteral("pingTypeStratum")), Qt::LeftButton);
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping Stratum Address"));
    }

    void stratumPingOfALoopbackListener() {
        Listener listener;
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral("127.0.0.1"));
        typeInto(QStringLiteral("customPort"), listener.port());
        QTest::mouseClick(mainButton(), Qt::LeftButton);
        // No event loop has run since the click was delivered, so these checks hold only if the
        // page marks itself busy inside the click handler. Waiting first could let a quick
        // loopback ping finish and hide the busy state.
        QCOMPARE(mainButton()->text(), QStringLiteral("Pinging..."));
        QVERIFY(!mainButton()->isEnabled());
        QVERIFY(m_page->state().isPinging());
        // The other two have their own flags.
        QVERIFY(flushButton()->isEnabled());
        QVERIFY(ipConfigButton()->isEnabled());

        // The wait runs the event loop, which lets the ping advance and the listener take its
        // connections in this same thread.
        QTRY_VERIFY(!m_page->state().isPinging());
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping Stratum Address"));
        QVERIFY(mainButton()->isEnabled());
        const QStringList shown = shownOutput();
        // One click makes five pings, and a successful one adds one line. The response time
        // varies, so the loop below pins the text before and after it and leaves the number open.
        QCOMPARE(shown.size(), 5);
        for (const QString &line : shown) {
            QVERIFY2(line.startsWith(
                         QStringLiteral("Reply : *Pinging Stratum 127.0.0.1:%1 : Response Time=").arg(listener.port())),
                     qPrintable(line));
            QVERIFY(line.endsWith(QStringLiteral("*ms")));
        }
        QCOMPARE(shown, m_page->state().output());
        // Ten information records against five output lines: the log holds more than the page
        // shows.
        QCOMPARE(messages(EventRecord::Kind::Information).size(), 10);
    }

    void pingErrors_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("attempts");
        // The page and the log word the same failure differently, hence the two columns. No
        // attempt is expected, because the port is refused before a ping is logged.
        QTest::newRow("letters in the port") << "abc"
                                             << "Invalid port number: \"abc\" is not a decimal integer"
                                             << "FormatException: \"abc\" is not a decimal integer" << 0;
        // "closed" is a marker that the test replaces with a real port number. One attempt is
        // expected: the first refusal ends the run instead of being repeated five times.
        QTest::newRow("closed port") << "closed"
                                     << "Failed to ping Stratum address: Connection refused"
                                     << "SocketException: Connection refused" << 1;
    }
    void pingErrors() {
        QFETCH(QString, port);
        QFETCH(QString, line);
        QFETCH(QString, error);
        QFETCH(int, attempts);
        // The server reserves a port that is free right now and is destroyed at the end of this
        // block. Nothing listens there afterwards, so the connection is refused.
        if (port == QLatin1String("closed")) {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            port = QString::number(server.serverPort());
        }
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral("127.0.0.1"));
        // The numeric hint does not keep letters out: they are refused when the ping starts.
        typeInto(QStringLiteral("customPort"), port);
        QCOMPARE(find<QLineEdit>(QStringLiteral("customPort"))->text(), port);
        QTest::mouseClick(mainButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->state().isPinging());
        QCOMPARE(shownOutput(), QStringList{line});
        QCOMPARE(messages(EventRecord::Kind::Error), QStringList{error});
        // Counts the attempts by their log text: 0 when the port did not parse, 1 when the
        // connection was refused.
        QCOMPARE(messages(EventRecord::Kind::Information).filter(QStringLiteral("Pinging ")).size(), attempts);
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping Stratum Address"));
        QVERIFY(mainButton()->isEnabled());
    }

    void nslookupIgnoresThePort() {
        // The script echoes its first argument, so the expected output also proves that the
        // address is what nslookup was given.
        m_commands->add(QStringLiteral("nslookup"), "echo \"Name:   $1\"\necho 'Address: 127.0.0.1'\n");
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral("pool.example"));
        // The same text would fail a Stratum ping as no decimal integer. Here it must have no
        // effect, as a look-up needs no port.
        typeInto(QStringLiteral("customPort"), QStringLiteral("not a port"));
        QTest::mouseClick(find<QRadioButton>(QStringLiteral("pingTypeNslookup")), Qt::LeftButton);
        QTest::mouseClick(mainButton(), Qt::LeftButton);
        QCOMPARE(mainButton()->text(), QStringLiteral("Pinging..."));
        QTRY_VERIFY(!m_page->state().isPinging());
        // The command's output follows the heading unchanged, including the final line break.
        QCOMPARE(shownOutput(),
                 QStringList{QStringLiteral("nslookup Result:\nName:   pool.example\nAddress: 127.0.0.1\n")});
        QCOMPARE(messages(EventRecord::Kind::Information),
                 QStringList{QStringLiteral("Successfully performed nslookup on pool.example")});
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping nslookup Address"));
    }

    void ipConfigAndFlushShowTheirCommandsOutput() {
        // $* expands to the arguments given, so "(address)" in the result shows that ip was run
        // with that one argument. The resolvectl script shows "(flush-caches)" in the same way.
        m_commands->add(QStringLiteral("ip"), "echo \"1: lo: <LOOPBACK,UP> ($*)\"\n");
        m_commands->add(QStringLiteral("resolvectl"), "echo \"($*)\"\n");
        QTest::mouseClick(ipConfigButton(), Qt::LeftButton);
        QCOMPARE(ipConfigButton()->text(), QStringLiteral("Running..."));
        QVERIFY(!ipConfigButton()->isEnabled());
        QTRY_VERIFY(!m_page->state().isRunningIpconfig());
        QCOMPARE(ipConfigButton()->text(), QStringLiteral("IP Config"));
        QCOMPARE(shownOutput(), QStringList{QStringLiteral("ip Result:\n1: lo: <LOOPBACK,UP> (address)\n")});

        QTest::mouseClick(flushButton(), Qt::LeftButton);
        QCOMPARE(flushButton()->text(), QStringLiteral("Flushing..."));
        QVERIFY(!flushButton()->isEnabled());
        // Starting an operation empties the output at once.
        QCOMPARE(shownOutput(), QStringList());
        QTRY_VERIFY(!m_page->state().isFlushing());
        QCOMPARE(flushButton()->text(), QStringLiteral("Flush DNS"));
        QCOMPARE(shownOutput(), QStringList{QStringLiteral("Flush DNS result:\n(flush-caches)\n")});
        // Both operations are in the log in the order they ended, although the page dropped the
        // first one's output when the second began.
        QCOMPARE(messages(EventRecord::Kind::Information),
                 (QStringList{QStringLiteral("Successfully ran ip"), QStringLiteral("Successfully flushed DNS")}));
    }

    void missingCommandIsShownAsAnError() {
        // No fake was added for resolvectl, so the flush is expected to fail at starting the
        // program. The reason after the last colon comes from the system and is left open.
        QTest::mouseClick(flushButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_page->state().isFlushing());
        const QStringList shown = shownOutput();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(QStringLiteral("An error occurred: Could not run resolvectl: ")),
                 qPrintable(shown.first()));
        QCOMPARE(messages(EventRecord::Kind::Error).size(), 1);
        QVERIFY(flushButton()->isEnabled());
    }

    void operationsRunAtOnceAndShareTheOutput() {
        // The script blocks in its read from the gate until release() is called. That makes the
        // overlap certain without relying on sleeps or timing.
        const QString gate = m_commands->addGate(QStringLiteral("gate"));
        // arg() replaces %1 with the gate's path and leaves the shell's own $1 alone. The single
        // quotes keep a path with spaces in one piece.
        m_commands->add(QStringLiteral("nslookup"),
                        QStringLiteral("read line < '%1'\necho \"looked up $1\"\n").arg(gate).toUtf8());
        m_commands->add(QStringLiteral("resolvectl"), "echo flushed\n");
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral("pool.example"));
        QTest::mouseClick(find<QRadioButton>(QStringLiteral("pingTypeNslookup")), Qt::LeftButton);
        QTest::mouseClick(mainButton(), Qt::LeftButton);
        QVERIFY(m_page->state().isPinging());

        // The flush runs beside the look-up that waits at the gate.
        QTest::mouseClick(flushButton(), Qt::LeftButton);
        // The flush can end only if it does not queue behind the look-up, which is still held at
        // the gate.
        QTRY_VERIFY(!m_page->state().isFlushing());
        QCOMPARE(shownOutput(), QStringList{QStringLiteral("Flush DNS result:\nflushed\n")});
        // Finishing the flush must leave the look-up's busy state alone and free just its own
        // button.
        QCOMPARE(mainButton()->text(), QStringLiteral("Pinging..."));
        QVERIFY(!mainButton()->isEnabled());
        QVERIFY(flushButton()->isEnabled());

        // The look-up's result comes after the flush's, in the order of arrival.
        m_commands->release(gate);
        QTRY_VERIFY(!m_page->state().isPinging());
        QCOMPARE(shownOutput(), (QStringList{QStringLiteral("Flush DNS result:\nflushed\n"),
                                             QStringLiteral("nslookup Result:\nlooked up pool.example\n")}));
    }

    void leftPageLetsTheOperationFinish() {
        const QString gate = m_commands->addGate(QStringLiteral("gate"));
        m_commands->add(QStringLiteral("nslookup"),
                        QStringLiteral("read line < '%1'\necho found\n").arg(gate).toUtf8());
        typeInto(QStringLiteral("customPoolAddress"), QStringLiteral("pool.example"));
        QTest::mouseClick(find<QRadioButton>(QStringLiteral("pingTypeNslookup")), Qt::LeftButton);
        QTest::mouseClick(mainButton(), Qt::LeftButton);
        // Destroys the page while the script is still waiting at the gate, so the operation is
        // certainly unfinished at this point.
        m_page.reset();

        m_commands->release(gate);
        // With the page gone, the event log is the one place left where the result can be seen.
        // The record shows that the look-up ran to its end and that its completion did not need
        // the page.
        QTRY_COMPARE(messages(EventRecord::Kind::Information),
                     QStringList{QStringLiteral("Successfully performed nslookup on pool.example")});
    }

    void textsAreTheSameInEveryLanguage() {
        m_page->setLocale(QLocale(QStringLiteral("fa")));
        // The new direction moves widgets when the layout is next activated, which is why the
        // position check at the end retries. Both positions are mapped to the page, since x()
        // alone is relative to a widget's own parent.
        m_page->setLayoutDirection(Qt::RightToLeft);
        QCOMPARE(mainButton()->text(), QStringLiteral("Ping Stratum Address"));
        QCOMPARE(find<QLabel>(QStringLiteral("poolAddress_label"))->text(), QStringLiteral("Pool Address"));
        QCOMPARE(find<QLabel>(QStringLiteral("customPort_label"))->text(), QStringLiteral("Custom Port"));
        // Mirrored: the first button stands on the right.
        QTRY_VERIFY(mainButton()->mapTo(m_page.get(), QPoint()).x() >
                    ipConfigButton()->mapTo(m_page.get(), QPoint()).x());
    }
};

// The class with Q_OBJECT is defined in a source file, so moc's output has to be included after it
// for the test slots to be known.
TAVRO_TEST_MAIN(TestPingTool)
#include "test_ping_tool.moc"
