/*
 * Runs the ping, nslookup, ipconfig and DNS flush tools to their end and compares what each one
 * shows the user with what it logs. Shown lines arrive through an Append callback and are gathered
 * in a Collected; logged messages are read back from the shared event log by kind. Pings go to
 * real loopback sockets, while commands are stood in for by small shell scripts that a test adds
 * before it starts the tool. The platform is passed in as an object, so one run covers the
 * Windows, macOS and Linux variants. The log and the fake commands are renewed before each test
 * and each data row.
 */
#include "core/eventlog/event_log.h"
#include "core/nettools/command_runner.h"
#include "core/nettools/linux_network_platform.h"
#include "core/nettools/mac_network_platform.h"
#include "core/nettools/network_tools.h"
#include "core/nettools/windows_network_platform.h"
#include "fake_commands.h"
#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace {
// "ipconfig /all" of an English Windows with a wired adapter (IPv6 gateway first, two DNS servers),
// a disconnected Wi-Fi adapter and a host-only adapter without a gateway, last.
const QString EnglishIpconfig =
    QStringLiteral("\r\n"
                   "Windows IP Configuration\r\n"
                   "\r\n"
                   "   Host Name . . . . . . . . . . . . : DESKTOP-7K2M1QF\r\n"
                   "   Primary Dns Suffix  . . . . . . . : \r\n"
                   "   Node Type . . . . . . . . . . . . : Hybrid\r\n"
                   "   IP Routing Enabled. . . . . . . . : No\r\n"
                   "   WINS Proxy Enabled. . . . . . . . : No\r\n"
                   "   DNS Suffix Search List. . . . . . : lan\r\n"
                   "\r\n"
                   "Ethernet adapter Ethernet:\r\n"
                   "\r\n"
                   "   Connection-specific DNS Suffix  . : lan\r\n"
                   "   Description . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V\r\n"
                   "   Physical Address. . . . . . . . . : 18-C0-4D-5A-11-3E\r\n"
                   "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
                   "   Autoconfiguration Enabled . . . . : Yes\r\n"
                   "   Link-local IPv6 Address . . . . . : fe80::b1c4:2d9e:7a10:51f2%12(Preferred) \r\n"
                   "   IPv4 Address. . . . . . . . . . . : 192.168.1.23(Preferred) \r\n"
                   "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
                   "   Lease Obtained. . . . . . . . . . : Monday, 3 June 2024 08:14:51\r\n"
                   "   Lease Expires . . . . . . . . . . : Tuesday, 4 June 2024 08:14:51\r\n"
                   "   Default Gateway . . . . . . . . . : fe80::1%12\r\n"
                   "                                       192.168.1.1\r\n"
                   "   DHCP Server . . . . . . . . . . . : 192.168.1.1\r\n"
                   "   DHCPv6 IAID . . . . . . . . . . . : 102285389\r\n"
                   "   DNS Servers . . . . . . . . . . . : 192.168.1.1\r\n"
                   "                                       8.8.8.8\r\n"
                   "   NetBIOS over Tcpip. . . . . . . . : Enabled\r\n"
                   "\r\n"
                   "Wireless LAN adapter Wi-Fi:\r\n"
                   "\r\n"
                   "   Media State . . . . . . . . . . . : Media disconnected\r\n"
                   "   Connection-specific DNS Suffix  . : \r\n"
                   "   Description . . . . . . . . . . . : Intel(R) Wi-Fi 6 AX201 160MHz\r\n"
                   "   Physical Address. . . . . . . . . : 5C-E4-2A-91-0B-77\r\n"
                   "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
                   "\r\n"
                   "Ethernet adapter VirtualBox Host-Only Network:\r\n"
                   "\r\n"
                   "   Description . . . . . . . . . . . : VirtualBox Host-Only Ethernet Adapter\r\n"
                   "   DHCP Enabled. . . . . . . . . . . : No\r\n"
                   "   IPv4 Address. . . . . . . . . . . : 192.168.56.1(Preferred) \r\n"
                   "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
                   "   Default Gateway . . . . . . . . . : \r\n"
                   "   DNS Servers . . . . . . . . . . . : fec0:0:0:ffff::1%1\r\n"
                   "                                       fec0:0:0:ffff::2%1\r\n"
                   "   NetBIOS over Tcpip. . . . . . . . : Enabled\r\n");

// The same command on a German Windows: none of the English labels.
const QString GermanIpconfig =
    QStringLiteral("\r\n"
                   "Windows-IP-Konfiguration\r\n"
                   "\r\n"
                   "   Hostname  . . . . . . . . . . . . : BUERO-PC\r\n"
                   "   Primäres DNS-Suffix . . . . . . . : \r\n"
                   "   Knotentyp . . . . . . . . . . . . : Hybrid\r\n"
                   "\r\n"
                   "Ethernet-Adapter Ethernet:\r\n"
                   "\r\n"
                   "   Verbindungsspezifisches DNS-Suffix: fritz.box\r\n"
                   "   Beschreibung. . . . . . . . . . . : Realtek PCIe GbE Family Controller\r\n"
                   "   IPv4-Adresse  . . . . . . . . . . : 192.168.178.20(Bevorzugt) \r\n"
                   "   Subnetzmaske  . . . . . . . . . . : 255.255.255.0\r\n"
                   "   Standardgateway . . . . . . . . . : 192.168.178.1\r\n"
                   "   DNS-Server  . . . . . . . . . . . : 192.168.178.1\r\n");

// One adapter, Unix line ends, the gateway line missing.
const QString ShortIpconfig = QStringLiteral("Windows IP Configuration\n"
                                             "   Host Name . . . . : LAB-01\n"
                                             "Ethernet adapter Ethernet 2:\n"
                                             "   IPv4 Address. . . : 10.0.0.7\n"
                                             "   Subnet Mask . . . : 255.0.0.0\n"
                                             "   DNS Servers . . . : 10.0.0.1\n");

// The callback from append() points back at this object, so the object must stay where it is until
// the task has ended. The tests keep it in a local variable and wait in runTask.
struct Collected {
    QStringList lines;
    NetworkTools::Append append() {
        return [this](const QString &line) { lines << line; };
    }
};

// Keeps the order of the log, so a whole sequence of messages can be compared at once, and a
// missing or extra one fails the test.
QStringList messages(const EventLog &log, EventRecord::Kind kind) {
    QStringList found;
    for (const EventRecord &record : log.records()) {
        if (record.kind == kind)
            found << record.message;
    }
    return found;
}

QStringList infos(const EventLog &log) {
    return messages(log, EventRecord::Kind::Information);
}

QStringList errors(const EventLog &log) {
    return messages(log, EventRecord::Kind::Error);
}

// The platforms are static, so the references handed out stay valid until the program ends. A name
// that is neither "Windows" nor "macOS" gives Linux, a misspelt one included.
const NetworkPlatform &platformNamed(const QString &name) {
    static const WindowsNetworkPlatform windows;
    static const MacNetworkPlatform mac;
    static const LinuxNetworkPlatform linuxPlatform;
    if (name == QLatin1String("Windows"))
        return windows;
    if (name == QLatin1String("macOS"))
        return mac;
    return linuxPlatform;
}

// A loopback listener that accepts and counts connections.
class Listener final {
public:
    Listener() {
        // With no port given, the system picks a free one, so tests can run side by side. A
        // failure throws, since a ping to port 0 would only blur the cause.
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("cannot listen on loopback");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time. The count grows only while the event loop runs and can lag behind
            // what the client sees. deleteLater closes the accepted socket.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_accepted;
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }
    void close() { m_server.close(); }

private:
    QTcpServer m_server;
    int m_accepted = 0;
};

// A loopback port nobody listens on.
quint16 closedPort() {
    // The system picks a free port, and the server gives it up when it is destroyed on return. A
    // connection there is then refused at once, with no wait for a timeout.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

QString replyPattern(const QString &host, quint16 port) {
    return QStringLiteral("^Reply : \\*Pinging Stratum %1:%2 : Response Time=\\d+\\*ms$")
        .arg(QRegularExpression::escape(host))
        .arg(port);
}
} // namespace

class TestNetworkTools : public QObject {
    Q_OBJECT

    EventLog m_log;
    // Renewed by init and dropped by cleanup, so a script added for one data row cannot answer in
    // the next. missingCommandIsAnUnexpectedError depends on this: it needs a set without
    // nslookup.
    std::unique_ptr<FakeCommands> m_commands;

private slots:
    void init() {
        m_log.clear();
        m_commands = std::make_unique<FakeCommands>();
    }
    void cleanup() { m_commands.reset(); }

    void pingTimesFiveConnections_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << "127.0.0.1";
        // Resolved from the hosts file; name resolution is part of each timing.
        QTest::newRow("host name") << "localhost";
    }
    void pingTimesFiveConnections() {
        QFETCH(QString, host);
        Listener listener;
        Collected output;
        runTask(NetworkTools::pingStratum(m_log, host, QString::number(listener.port()), output.append()));

        QCOMPARE(output.lines.size(), 5);
        const QRegularExpression reply(replyPattern(host, listener.port()));
        for (const QString &line : output.lines)
            QVERIFY2(reply.match(line).hasMatch(), qPrintable(line));
        // The times differ from run to run, so they are taken from the shown lines and put into
        // the expected log messages. That way the test also checks that the line and the log give
        // the same time for the same attempt.
        QStringList expected;
        const QRegularExpression milliseconds(QStringLiteral("Response Time=(\\d+)\\*ms"));
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const QString ms = milliseconds.match(output.lines.at(attempt - 1)).captured(1);
            expected << QStringLiteral("Pinging %1 on port %2 (Attempt %3)").arg(host).arg(listener.port()).arg(attempt)
                     << QStringLiteral("Successfully pinged %1:%2. Response time: %3 ms (Attempt %4)")
                            .arg(host)
                            .arg(listener.port())
                            .arg(ms)
                            .arg(attempt);
        }
        QCOMPARE(infos(m_log), expected);
        QCOMPARE(errors(m_log), QStringList());
        // The system completes a connection before the listener accepts it, so the ping may be
        // over while some are still uncounted. QTRY_COMPARE keeps the event loop running until the
        // count catches up.
        QTRY_COMPARE(listener.accepted(), 5);
    }

    void pingStopsAtTheFirstRefusal() {
        Listener listener;
        // Read while the server still listens: after close() serverPort() returns 0, and the last
        // log message could not be checked.
        const quint16 port = listener.port();
        Collected output;
        // The listener goes away once the second reply is in, before the third attempt starts.
        NetworkTools::Append append = [&output, &listener](const QString &line) {
            output.lines << line;
            // Runs inside the ping's own callback, between the second attempt and the third.
            // Closing earlier or later would change the number of replies expected below.
            if (output.lines.size() == 2)
                listener.close();
        };
        runTask(
            NetworkTools::pingStratum(m_log, QStringLiteral("127.0.0.1"), QString::number(listener.port()), append));

        QCOMPARE(output.lines.size(), 3);
        QVERIFY(output.lines.at(1).startsWith(QStringLiteral("Reply : *Pinging Stratum 127.0.0.1:")));
        QCOMPARE(output.lines.at(2), QStringLiteral("Failed to ping Stratum address: Connection refused"));
        QCOMPARE(errors(m_log), QStringList{QStringLiteral("SocketException: Connection refused")});
        const QStringList logged = infos(m_log);
        // The two good attempts log two messages each, "Pinging" and "Successfully pinged"; the
        // third logs only the first of them before it is refused. That makes 2 + 2 + 1.
        QCOMPARE(logged.size(), 5);
        QCOMPARE(logged.last(), QStringLiteral("Pinging 127.0.0.1 on port %1 (Attempt 3)").arg(port));
    }

    void pingSocketErrors_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("error");
        QTest::newRow("closed port") << "127.0.0.1"
                                     << "Connection refused";
        // Refused by the resolver before any query; a "%1" in the host stays as typed in the messages.
        QTest::newRow("malformed host name") << "bad..%1host"
                                             << "Host not found";
    }
    void pingSocketErrors() {
        QFETCH(QString, host);
        QFETCH(QString, error);
        const quint16 port = closedPort();
        Collected output;
        runTask(NetworkTools::pingStratum(m_log, host, QString::number(port), output.append()));

        // Put together with + and not with arg(), which would take the "%1" inside the malformed
        // host for a place to fill. The single line also shows that the ping gives up after the
        // first failure and does not go on to five.
        QCOMPARE(output.lines, QStringList{QStringLiteral("Failed to ping Stratum address: ") + error});
        QCOMPARE(infos(m_log), QStringList{QStringLiteral("Pinging ") + host + QStringLiteral(" on port ") +
                                           QString::number(port) + QStringLiteral(" (Attempt 1)")});
        QCOMPARE(errors(m_log), QStringList{QStringLiteral("SocketException: ") + error});
    }

    // Two kinds of refusal with different wording. Text that is no decimal integer gives "Invalid
    // port number" and a FormatException; an integer outside 0 to 65535 gives the general "An
    // error occurred" and "Unexpected error". Cut down to 16 bits, 70000 would turn into port 4464
    // and -1 into 65535, so the range has to be checked on the full number.
    void pingRefusesBadPorts_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("letters") << "abc"
                                 << "Invalid port number: \"abc\" is not a decimal integer"
                                 << "FormatException: \"abc\" is not a decimal integer";
        QTest::newRow("letters after digits") << "33a3"
                                              << "Invalid port number: \"33a3\" is not a decimal integer"
                                              << "FormatException: \"33a3\" is not a decimal integer";
        QTest::newRow("hexadecimal") << "0x50"
                                     << "Invalid port number: \"0x50\" is not a decimal integer"
                                     << "FormatException: \"0x50\" is not a decimal integer";
        QTest::newRow("fraction") << "80.5"
                                  << "Invalid port number: \"80.5\" is not a decimal integer"
                                  << "FormatException: \"80.5\" is not a decimal integer";
        // An integer, so no format error, but no TCP port either: it must not wrap round to another port.
        QTest::newRow("above the port range") << "70000"
                                              << "An error occurred: Invalid port 70000: not in the range 0 to 65535"
                                              << "Unexpected error: Invalid port 70000: not in the range 0 to 65535";
        QTest::newRow("negative") << "-1"
                                  << "An error occurred: Invalid port -1: not in the range 0 to 65535"
                                  << "Unexpected error: Invalid port -1: not in the range 0 to 65535";
    }
    void pingRefusesBadPorts() {
        QFETCH(QString, port);
        QFETCH(QString, line);
        QFETCH(QString, error);
        Collected output;
        runTask(NetworkTools::pingStratum(m_log, QStringLiteral("127.0.0.1"), port, output.append()));
        QCOMPARE(output.lines, QStringList{line});
        QCOMPARE(errors(m_log), QStringList{error});
        // The port is refused before the first attempt is announced, so not even a "Pinging"
        // message is logged.
        QCOMPARE(infos(m_log), QStringList());
    }

    void nslookupRunsTheCommandWithTheHostAlone_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("host name") << "pool.example";
        // Must arrive as one argument: the fake prints its argument count, and the expected text
        // says 1 for each row.
        QTest::newRow("spaces") << "two words";
        // No shell is involved: the text reaches the command unchanged and runs nothing else.
        QTest::newRow("shell syntax") << "x; : > DIR/ran-by-shell $(: > DIR/ran-by-shell)";
        QTest::newRow("not trimmed") << " pool.example ";
    }
    void nslookupRunsTheCommandWithTheHostAlone() {
        QFETCH(QString, host);
        // Points the redirections in the "shell syntax" row at the fakes' directory, where the
        // last check looks for ran-by-shell. A shell that interpreted the host would leave that
        // file there. The other rows hold no DIR and stay as they are.
        host.replace(QStringLiteral("DIR"), m_commands->path());
        // Fails with output on both streams: only the standard output is shown, the exit status is
        // not looked at.
        m_commands->add(QStringLiteral("nslookup"), "echo \"Server:  127.0.0.53\"\n"
                                                    "echo \"$# argument(s): [$1]\"\n"
                                                    "echo \"** server can't find $1: NXDOMAIN\" >&2\n"
                                                    "exit 1\n");
        Collected output;
        runTask(NetworkTools::nslookup(m_log, host, output.append()));
        // The header and the whole output come as a single appended line with line breaks inside.
        // The NXDOMAIN text, sent to standard error, must be absent, and the lookup still counts
        // as a success although the script exits with 1.
        QCOMPARE(output.lines,
                 QStringList{QStringLiteral("nslookup Result:\nServer:  127.0.0.53\n1 argument(s): [%1]\n").arg(host)});
        QCOMPARE(infos(m_log), QStringList{QStringLiteral("Successfully performed nslookup on ") + host});
        QCOMPARE(errors(m_log), QStringList());
        QVERIFY(!m_commands->exists(QStringLiteral("ran-by-shell")));
    }

    // A host that starts with a dash would be read by nslookup as an option, and a lone dash as a
    // request for interactive mode, in which it waits for input. Such text is refused before the
    // command starts.
    void nslookupRefusesOptions_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("option") << "-type=any";
        QTest::newRow("port option") << "-port=5353";
        QTest::newRow("interactive mode") << "-";
    }
    void nslookupRefusesOptions() {
        QFETCH(QString, host);
        // The script would leave a file named ran and print a line if it were started, so the
        // checks below can tell a refusal from a lookup that merely failed.
        m_commands->add(QStringLiteral("nslookup"), ": > ran\necho looked up\n");
        Collected output;
        runTask(NetworkTools::nslookup(m_log, host, output.append()));
        const QString text = QStringLiteral("Exception: \"%1\" is not a host name").arg(host);
        QCOMPARE(output.lines, QStringList{QStringLiteral("An error occurred: ") + text});
        QCOMPARE(errors(m_log), QStringList{QStringLiteral("Unexpected error: ") + text});
        QCOMPARE(infos(m_log), QStringList());
        QVERIFY(!m_commands->exists(QStringLiteral("ran")));
    }

    // No script is added, so nslookup cannot be started. The end of the message is the system's
    // own wording, which is why only its beginning is compared. Unlike an exit status of 1, a
    // failed start is an error for nslookup too.
    void missingCommandIsAnUnexpectedError() {
        Collected output;
        runTask(NetworkTools::nslookup(m_log, QStringLiteral("pool.example"), output.append()));
        QCOMPARE(output.lines.size(), 1);
        QVERIFY2(output.lines.first().startsWith(QStringLiteral("An error occurred: Could not run nslookup: ")),
                 qPrintable(output.lines.first()));
        QCOMPARE(errors(m_log).size(), 1);
        QVERIFY(errors(m_log).first().startsWith(QStringLiteral("Unexpected error: Could not run nslookup: ")));
        QCOMPARE(infos(m_log), QStringList());
    }

    void outputIsDecodedInTheSystemEncoding() {
        // The script prints the UTF-8 bytes of this literal, so the comparison needs a system
        // encoding of UTF-8. Cyrillic letters take two bytes each there; decoded one byte at a
        // time, the text would come out longer and garbled.
        m_commands->add(QStringLiteral("ip"), "printf 'Адаптер Ethernet: подключён\\n'\n");
        const QString output = runTask(CommandRunner::run({QStringLiteral("ip"), {QStringLiteral("address")}}));
        QCOMPARE(output, QStringLiteral("Адаптер Ethernet: подключён\n"));
    }

    // The program column names the script to add, printed is what that script puts out, lines is
    // what the user must see, and message is the one entry expected in the log. Windows output is
    // cut down to five fields; the macOS and Linux rows show the whole text under a header, as one
    // line.
    void runIpconfig_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("message");
        QTest::newRow("Windows")
            << "Windows"
            << "ipconfig" << EnglishIpconfig
            << QStringList{QStringLiteral("Host Name . . . . . . . . . . . . : DESKTOP-7K2M1QF"),
                           QStringLiteral("IPv4 Address. . . . . . . . . . . : 192.168.56.1(Preferred)"),
                           QStringLiteral("Subnet Mask . . . . . . . . . . . : 255.255.255.0"),
                           QStringLiteral("Default Gateway . . . . . . . . . :"),
                           QStringLiteral("DNS Servers . . . . . . . . . . . : fec0:0:0:ffff::1%1")}
            << "Successfully ran ipconfig";
        // Labels in another language: five empty lines, and still a success.
        QTest::newRow("Windows in German")
            << "Windows"
            << "ipconfig" << GermanIpconfig << QStringList(5) << "Successfully ran ipconfig";
        QTest::newRow("macOS")
            << "macOS"
            << "ifconfig"
            << "lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384\n\tinet 127.0.0.1 netmask 0xff000000\n"
            << QStringList{QStringLiteral("ifconfig Result:\nlo0: flags=8049<UP,LOOPBACK,RUNNING,"
                                          "MULTICAST> mtu 16384\n\tinet 127.0.0.1 netmask 0xff000000\n")}
            << "Successfully ran ifconfig";
        QTest::newRow("Linux") << "Linux"
                               << "ip"
                               << "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n    inet 127.0.0.1/8 scope host lo\n"
                               << QStringList{QStringLiteral("ip Result:\n1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536\n"
                                                             "    inet 127.0.0.1/8 scope host lo\n")}
                               << "Successfully ran ip";
    }
    void runIpconfig() {
        QFETCH(QString, platform);
        QFETCH(QString, program);
        QFETCH(QString, printed);
        QFETCH(QStringList, lines);
        QFETCH(QString, message);
        // The fake prints its output only when called with this platform's arguments.
        const QString expectedArguments =
            platformNamed(platform).configurationCommand().arguments.join(QLatin1Char(' '));
        // The text goes through a file and not through the script itself, so quotes, carriage
        // returns and umlauts need no escaping for the shell.
        writeOutputFile(QStringLiteral("printed.txt"), printed);
        // Called with other arguments, the script exits with 2 and prints nothing, so the
        // comparison of the lines fails. cat is given by its full path and does not depend on
        // where commands are searched for. Both values go into one arg() call, so a "%2" inside
        // the first would not be filled in.
        m_commands->add(program, QStringLiteral("[ \"$*\" = \"%1\" ] || exit 2\nexec /bin/cat '%2'\n")
                                     .arg(expectedArguments, m_commands->path() + QStringLiteral("/printed.txt"))
                                     .toUtf8());
        Collected output;
        runTask(NetworkTools::runIpconfig(m_log, platformNamed(platform), output.append()));
        QCOMPARE(output.lines, lines);
        QCOMPARE(infos(m_log), QStringList{message});
        QCOMPARE(errors(m_log), QStringList());
    }

    void flushDns_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("Windows") << "Windows";
        QTest::newRow("macOS") << "macOS";
        QTest::newRow("Linux") << "Linux";
    }
    void flushDns() {
        QFETCH(QString, platform);
        // The program name and arguments are asked of the platform, not written out again here.
        // The script echoes its arguments, so the shown line proves that they reached the command;
        // which flush command a platform uses is not pinned down by this test.
        const PlatformCommand command = platformNamed(platform).flushCommand();
        m_commands->add(command.program, "echo \"flushed with: $*\"\n");
        Collected output;
        runTask(NetworkTools::flushDns(m_log, platformNamed(platform), output.append()));
        QCOMPARE(output.lines, QStringList{QStringLiteral("Flush DNS result:\nflushed with: ") +
                                           command.arguments.join(QLatin1Char(' ')) + QLatin1Char('\n')});
        QCOMPARE(infos(m_log), QStringList{QStringLiteral("Successfully flushed DNS")});
        QCOMPARE(errors(m_log), QStringList());
    }

    // Here the exit status counts, in contrast to nslookup: a flush that exits with 1 must not be
    // logged as a success. The error names the program, the status and the text from standard
    // error without its line end.
    void aFailingFlushIsReportedAsAFailure() {
        const PlatformCommand command = LinuxNetworkPlatform().flushCommand();
        m_commands->add(command.program, "echo 'Failed to flush caches: Access denied' >&2\nexit 1\n");
        Collected output;
        // The temporary platform lives until the end of the full statement, and runTask returns
        // only when the task is done, so the tool can use it throughout. Starting the task here
        // and waiting for it in a later statement would break that.
        runTask(NetworkTools::flushDns(m_log, LinuxNetworkPlatform(), output.append()));
        QCOMPARE(infos(m_log), QStringList());
        QCOMPARE(errors(m_log), QStringList{QStringLiteral("Unexpected error: ") + command.program +
                                            QStringLiteral(" failed (exit status 1): Failed to flush caches: Access "
                                                           "denied")});
        // Only the last shown line is compared, so the test leaves open whether something is shown
        // before the error.
        QCOMPARE(output.lines.last(), QStringLiteral("An error occurred: ") + command.program +
                                          QStringLiteral(" failed (exit status 1): Failed to flush caches: Access "
                                                         "denied"));
    }

    // No script is added for dscacheutil, the program of the macOS flush. Failing to start is
    // reported the same way as for nslookup, and no success is logged.
    void flushWithoutTheCommand() {
        Collected output;
        runTask(NetworkTools::flushDns(m_log, MacNetworkPlatform(), output.append()));
        QCOMPARE(output.lines.size(), 1);
        QVERIFY(output.lines.first().startsWith(QStringLiteral("An error occurred: Could not run dscacheutil: ")));
        QCOMPARE(errors(m_log).size(), 1);
        QCOMPARE(infos(m_log), QStringList());
    }

    // The result has five places in a fixed order: host name, IPv4 address, subnet mask, default
    // gateway and DNS servers. A label that is not found leaves its place empty, as
    // QStringList(5), five empty strings, shows.
    void ipconfigExtraction_data() {
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("several adapters: the last one that prints a line wins")
            << EnglishIpconfig
            << QStringList{QStringLiteral("Host Name . . . . . . . . . . . . : DESKTOP-7K2M1QF"),
                           QStringLiteral("IPv4 Address. . . . . . . . . . . : 192.168.56.1(Preferred)"),
                           QStringLiteral("Subnet Mask . . . . . . . . . . . : 255.255.255.0"),
                           QStringLiteral("Default Gateway . . . . . . . . . :"),
                           QStringLiteral("DNS Servers . . . . . . . . . . . : fec0:0:0:ffff::1%1")};
        QTest::newRow("another language") << GermanIpconfig << QStringList(5);
        // The gateway is the fourth field. It must stay as an empty string, or the DNS line would
        // move up into its place. This text also has bare line feeds where the others have
        // carriage returns as well.
        QTest::newRow("a missing line stays empty")
            << ShortIpconfig
            << QStringList{QStringLiteral("Host Name . . . . : LAB-01"), QStringLiteral("IPv4 Address. . . : 10.0.0.7"),
                           QStringLiteral("Subnet Mask . . . : 255.0.0.0"), QString(),
                           QStringLiteral("DNS Servers . . . : 10.0.0.1")};
        QTest::newRow("no output") << QString() << QStringList(5);
        // The tests are case-sensitive.
        QTest::newRow("other case") << QStringLiteral("   host name . . : lab\r\n   IPV4 ADDRESS . . : 10.0.0.7\r\n")
                                    << QStringList(5);
    }
    void ipconfigExtraction() {
        QFETCH(QString, printed);
        QFETCH(QStringList, fields);
        // Calls the extraction directly, without a command or a log, so a failure here points at
        // the parsing and not at the way the output was fetched.
        QCOMPARE(WindowsNetworkPlatform::extractIpconfig(printed), fields);
    }

private:
    // The file is closed when the function returns, so its content is complete before a script
    // reads it. QVERIFY leaves only this helper: after a failed open the failure is recorded, but
    // the calling test goes on.
    void writeOutputFile(const QString &name, const QString &text) {
        QFile file(m_commands->path() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
};

TAVRO_GUILESS_TEST_MAIN(TestNetworkTools)
#include "test_network_tools.moc"
