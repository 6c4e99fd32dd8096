// tavro-minersim: a farm of simulated SorbexOS miners and the maker's update host, on loopback
// only, for demos and benchmarks.

#include "miner_simulator.h"
#include "update_host_simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The handler writes to end 1 and the event loop watches end 0; -1 marks both as not yet opened.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed; calling Qt
// from here could deadlock or corrupt its state. The byte's value does not matter, since its
// arrival alone wakes the notifier.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Ctrl-C and SIGTERM end the event loop, so that every listener is closed on the way out.
void quitOnSignals(QCoreApplication &app) {
    // The pair must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw std::runtime_error("cannot set up signal handling");
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    // Runs in the event loop, outside signal context, so calling into Qt is allowed here. A signal
    // that comes during set-up leaves its byte in the socket, and the notifier fires once the loop
    // starts.
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where the system supports it, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A thousand miners need more descriptors than the usual soft limit of 1024.
void raiseOpenFileLimit() {
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. The result is
        // not checked: if the call fails, the simulator goes on with the old limit.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}
#else
// On Windows Ctrl-C ends the process at once, which closes the listeners too, and the number of
// sockets has no per-process limit to raise.
void quitOnSignals(QCoreApplication &) {}
void raiseOpenFileLimit() {}
#endif

// Exits with 2 for wrong usage, whereas a failed set-up makes main return 1. std::exit is not an
// exception, so the catch in main does not see it and main's local objects are not destroyed.
// Being noreturn, it lets the callers go on as if their check had passed.
[[noreturn]] void usageError(const QString &message) {
    std::fprintf(stderr, "tavro-minersim: %s\n", qPrintable(message));
    std::exit(2);
}

// Both bounds are inclusive. Callers choose them so that their later casts to quint16 or int lose
// nothing, so widening a range means checking the cast as well.
qint64 numberOption(const QCommandLineParser &parser, const QString &name, qint64 min, qint64 max) {
    bool ok = false;
    const qint64 value = parser.value(name).toLongLong(&ok);
    if (!ok || value < min || value > max)
        usageError(QStringLiteral("--%1 must be a number from %2 to %3").arg(name).arg(min).arg(max));
    return value;
}

// Loopback, or the test range 198.18.0.0/15 of veth links between private network namespaces.
bool isSimulatedAddress(const QHostAddress &address) {
    return address.isLoopback() || address.isInSubnet(QHostAddress(QStringLiteral("198.18.0.0")), 15);
}

QHostAddress loopbackOption(const QCommandLineParser &parser, const QString &name) {
    const QHostAddress address(parser.value(name));
    // Text that is no address parses to a null QHostAddress, which fails the protocol test; host
    // names are not resolved. IPv6 is refused even for ::1, because main calculates with 32-bit
    // addresses.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || !isSimulatedAddress(address))
        usageError(
            QStringLiteral("--%1 must be an IPv4 loopback address (127.x.y.z) or in the test range 198.18.0.0/15")
                .arg(name));
    return address;
}

// "NAME=VALUE" of an option, NAME not empty.
std::pair<QString, QString> assignmentOption(const QString &option, const QString &text) {
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    // Catches both a missing sign (-1) and an empty name (0). Only the first sign splits, so
    // "latest=a=b" gives "latest" and "a=b", and an empty value is let through.
    if (equals <= 0)
        usageError(
            QStringLiteral("--%1 expects %2, got \"%3\"")
                .arg(option,
                     option == QLatin1String("fault") ? QStringLiteral("PATH=RULE") : QStringLiteral("CHANNEL=TEXT"),
                     text));
    return {text.left(equals), text.mid(equals + 1)};
}

std::pair<QString, HttpFault> faultOption(const QString &text) {
    const auto [path, rule] = assignmentOption(QStringLiteral("fault"), text);
    // Turns the parser's exception into a usage error that quotes the whole option, so a bad rule
    // exits with 2 and not through the general catch in main.
    try {
        return {path, HttpFault::fromRule(rule)};
    } catch (const std::invalid_argument &error) {
        usageError(QStringLiteral("--fault \"%1\": %2").arg(text, QString::fromStdString(error.what())));
    }
}

QString addressRange(quint32 first, qint64 count) {
    if (count == 1)
        return QHostAddress(first).toString();
    return QHostAddress(first).toString() + QStringLiteral(" - ") +
           QHostAddress(first + static_cast<quint32>(count - 1)).toString();
}

void print(const QString &line) {
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe or file is usually held back in a buffer; flushing each line lets a script
    // that started the simulator read the addresses while it runs.
    std::fflush(stdout);
}

} // namespace

// An exception outside the servers' set-up (out of memory while reading options) may end the simulator
// through std::terminate: a test tool has nothing better to do then.
int main(int argc, char **argv) { // NOLINT(bugprone-exception-escape)
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavro-minersim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated SorbexOS miners and the maker's update host, on loopback addresses (or the test range "
        "198.18.0.0/15 of veth links between private network namespaces) only.\n"
        "Port 80 on 127.x.y.z needs root or a private network namespace (unshare -rn)."));
    parser.addHelpOption();
    // The default in parentheses is plain help text, separate from the real default in the last
    // argument, so change both together. An option without a default, such as fault, yields an
    // empty list when it is not given.
    const QList<QCommandLineOption> options = {
        {QStringLiteral("miners"), QStringLiteral("Number of simulated miners (3)."), QStringLiteral("N"),
         QStringLiteral("3")},
        {QStringLiteral("first"), QStringLiteral("Address of the first miner; the others follow (127.0.1.2)."),
         QStringLiteral("ADDRESS"), QStringLiteral("127.0.1.2")},
        {QStringLiteral("stride"), QStringLiteral("Addresses from one miner to the next (1: consecutive)."),
         QStringLiteral("N"), QStringLiteral("1")},
        {QStringLiteral("port"), QStringLiteral("Port of the miners and other hosts (80)."), QStringLiteral("PORT"),
         QStringLiteral("80")},
        {QStringLiteral("web-hosts"), QStringLiteral("Web hosts without the SorbexOS marker, after the miners."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("silent-hosts"), QStringLiteral("Hosts that accept connections and never answer, last."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("update-port"), QStringLiteral("Port of the update host on 127.0.0.1 (0: any free port)."),
         QStringLiteral("PORT"), QStringLiteral("0")},
        {QStringLiteral("image-size"), QStringLiteral("Size of the firmware images in bytes (16 MiB)."),
         QStringLiteral("BYTES"), QStringLiteral("16777216")},
        {QStringLiteral("model"),
         QStringLiteral("Model the miners report; repeat it for several models, given to the miners in turn "
                        "(KX19 Pro)."),
         QStringLiteral("TEXT"), QStringLiteral("KX19 Pro")},
        {QStringLiteral("platform"), QStringLiteral("Platform the miners report (aml)."), QStringLiteral("TEXT"),
         QStringLiteral("aml")},
        {QStringLiteral("install-type"), QStringLiteral("Installation type the miners report (nand)."),
         QStringLiteral("TEXT"), QStringLiteral("nand")},
        {QStringLiteral("password"), QStringLiteral("Password the miners accept (pelko)."), QStringLiteral("TEXT"),
         QStringLiteral("pelko")},
        {QStringLiteral("fault"),
         QStringLiteral(
             "Fault on a path, repeatable: PATH=RULE, RULE a comma-separated list of: NNN (answer with this "
             "status), delay:MS, silent (never answer); the answer cut after half its body: drop (with its full "
             "Content-Length), drop-chunked (without the last chunk), drop-unsized (no length: looks complete); "
             "the answer framed otherwise: chunked, unsized; status 200 with a body that is empty, endless "
             "(chunked), endless-unsized, or huge:BYTES (generated, with its length); drip:MS (the body one byte "
             "every MS milliseconds); the connection dropped "
             "while the request comes in: drop-after-headers, drop-midway (half its body), drop-after-body (no "
             "answer); keep-version (an upload installs, but the miner keeps reporting its old version). "
             "E.g. /api/v1/unlock=500, /images/*=drop-chunked, /api/v1/firmware/update=drop-midway. "
             "Paths under /updater/ and /images/ go to the update host, the others to every miner."),
         QStringLiteral("PATH=RULE")},
        {QStringLiteral("image-url"),
         QStringLiteral("Image URL that the catalogue gives for a channel instead of the simulated image, "
                        "repeatable: CHANNEL=TEXT, any text (e.g. latest=file:///etc/passwd)."),
         QStringLiteral("CHANNEL=TEXT")},
        {QStringLiteral("delay-ms"), QStringLiteral("Delay before every answer, in milliseconds."),
         QStringLiteral("MS"), QStringLiteral("0")},
    };
    parser.addOptions(options);
    // Handles --help and unknown options by ending the process, so the values below are read only
    // from a command line that parsed.
    parser.process(app);

    const qint64 minerCount = numberOption(parser, QStringLiteral("miners"), 0, 65536);
    const qint64 stride = numberOption(parser, QStringLiteral("stride"), 1, 65536);
    const qint64 webHostCount = numberOption(parser, QStringLiteral("web-hosts"), 0, 65536);
    const qint64 silentHostCount = numberOption(parser, QStringLiteral("silent-hosts"), 0, 65536);
    // The miners' port cannot be 0: all hosts share one fixed port, while the update host may take
    // any free one.
    const auto port = static_cast<quint16>(numberOption(parser, QStringLiteral("port"), 1, 65535));
    const auto updatePort = static_cast<quint16>(numberOption(parser, QStringLiteral("update-port"), 0, 65535));
    const qint64 imageSize = numberOption(parser, QStringLiteral("image-size"), 0, qint64(1) << 40);
    const int delayMs = static_cast<int>(numberOption(parser, QStringLiteral("delay-ms"), 0, 3600000));
    const QHostAddress first = loopbackOption(parser, QStringLiteral("first"));
    // Never empty, because the parser falls back to the default model; the modulo that hands out
    // models further down depends on this.
    const QStringList models = parser.values(QStringLiteral("model"));
    const QString platform = parser.value(QStringLiteral("platform"));
    const QString installType = parser.value(QStringLiteral("install-type"));

    // Faults are kept in two maps because the paths are served by two simulators: the miners and
    // the update host.
    QHash<QString, HttpFault> minerFaults;
    QHash<QString, HttpFault> hostFaults;
    const QStringList minerPaths = {QStringLiteral("/"), QStringLiteral("/api/v1/info"),
                                    QStringLiteral("/api/v1/unlock"), QStringLiteral("/api/v1/firmware/update")};
    // The general delay is stored as a fault with nothing else set, so the peer's own answer still
    // goes out, only later.
    for (const QString &path : minerPaths)
        minerFaults[path].delayMs = delayMs;

    const quint32 start = first.toIPv4Address();
    // The miners span (count - 1) * stride + 1 addresses; the other hosts follow the last miner.
    const qint64 minerSpan = minerCount > 0 ? (minerCount - 1) * stride + 1 : 0;
    const qint64 hostCount = minerSpan + webHostCount + silentHostCount;
    // The first address was checked when its option was read, so this looks at the last one.
    // Comparing isLoopback of both ends also rejects a row that starts in one permitted range and
    // ends in the other. With no hosts there is no last address to test.
    if (hostCount > 0 &&
        (!isSimulatedAddress(QHostAddress(start + static_cast<quint32>(hostCount - 1))) ||
         QHostAddress(start).isLoopback() != QHostAddress(start + static_cast<quint32>(hostCount - 1)).isLoopback()))
        usageError(QStringLiteral("the hosts would run past the loopback range 127.0.0.0/8 or the test range "
                                  "198.18.0.0/15"));

    // Has to run before the listeners are opened, as each of them and each connection takes a
    // descriptor.
    raiseOpenFileLimit();
    quitOnSignals(app);

    // From here on sockets are opened, and a std::exception from any step ends in the catch below
    // with a message and status 1.
    try {
        UpdateHostSimulator updateHost;
        updateHost.listen(updatePort);

        // One object serves for all releases: the size stays the same and only the etag is changed
        // before each image is added.
        UpdateHostSimulator::Image image;
        image.size = imageSize;
        // Newest first in each channel, with an older release beside it to go back to.
        const struct {
            QString channel;
            QString version;
            bool older;
        } releases[] = {{QStringLiteral("latest"), QStringLiteral("2024.3.1"), false},
                        {QStringLiteral("latest"), QStringLiteral("2024.3.0"), true},
                        {QStringLiteral("stable"), QStringLiteral("2024.2.5"), false},
                        {QStringLiteral("stable"), QStringLiteral("2024.2.1"), true}};
        QJsonArray catalogue;
        QJsonArray newestOnly;
        QStringList imageNames;
        for (const auto &release : releases) {
            const QString name = QStringLiteral("sorbexos-%1.img").arg(release.version);
            // Names are added in the order of the releases, so one index fits both lists; the loop
            // that ties image hashes to versions relies on it.
            imageNames.append(name);
            // The double quotes belong to the value, as HTTP requires them around an entity tag.
            image.etag = '"' + release.version.toUtf8() + '"';
            const QUrl url = updateHost.addImage(name, image);
            const QJsonObject entry{{QStringLiteral("channel"), release.channel},
                                    {QStringLiteral("version"), release.version},
                                    {QStringLiteral("label"), QStringLiteral("SorbexOS")},
                                    {QStringLiteral("url"), url.toString()}};
            catalogue.append(entry);
            if (!release.older)
                newestOnly.append(entry);
        }
        // With several models, the last one is offered the newest releases only: a roll-back to an
        // older one cannot be done for its miners.
        for (qsizetype i = 0; i < models.size(); ++i)
            updateHost.setCatalogue(models.at(i), platform, installType,
                                    i > 0 && i == models.size() - 1 ? newestOnly : catalogue);
        for (const QString &text : parser.values(QStringLiteral("image-url"))) {
            // The text after the channel is passed on as it stands, without a check that it is a
            // URL, so that odd values can be offered to clients.
            const auto [channel, url] = assignmentOption(QStringLiteral("image-url"), text);
            updateHost.setImageUrl(channel, url);
            for (qsizetype i = 0; i < catalogue.size(); ++i) {
                // toObject returns a copy, so the changed entry has to be put back with replace.
                // This keeps the listing printed at the end in step with the URL given to the
                // update host, and it changes both releases of the channel.
                QJsonObject update = catalogue.at(i).toObject();
                if (update.value(QStringLiteral("channel")).toString() == channel) {
                    update.insert(QStringLiteral("url"), url);
                    catalogue.replace(i, update);
                }
            }
        }
        for (const QString &path :
             QStringList{QStringLiteral("/updater/korvelru.php"), QStringLiteral("/updater/version.php")})
            hostFaults[path].delayMs = delayMs;
        for (const QString &name : imageNames)
            hostFaults[QStringLiteral("/images/") + name].delayMs = delayMs;

        for (const QString &text : parser.values(QStringLiteral("fault"))) {
            auto [path, fault] = faultOption(text);
            // Storing the fault below overwrites the entry that held the general delay, so the
            // longer of the two is carried over: with a general delay of 200, "delay:50" waits 200
            // ms and "delay:1000" waits 1000 ms.
            fault.delayMs = qMax(fault.delayMs, delayMs);
            if (path == QLatin1String("/images/*")) {
                // This is the only pattern expanded here; other paths are stored literally.
                // Options apply in order, so a later one for a single image replaces what the
                // pattern set for it.
                for (const QString &name : imageNames)
                    hostFaults[QStringLiteral("/images/") + name] = fault;
            } else if (path.startsWith(QLatin1String("/updater/")) || path.startsWith(QLatin1String("/images/"))) {
                // A second option for the same path replaces the first instead of adding to it;
                // rules meant to work together belong in one comma-separated list.
                hostFaults[path] = fault;
            } else {
                // Every other path lands here without a check against the known ones, so a
                // mistyped path is accepted silently.
                minerFaults[path] = fault;
            }
        }
        updateHost.faults() = hostFaults;

        MinerSimulator simulator;
        // A demo may receive many large uploads; only their sizes and hashes are worth keeping.
        simulator.setRecordBodies(false);
        // A miner that installed a release reports its version from then on.
        for (qsizetype i = 0; i < imageNames.size(); ++i)
            simulator.setImageVersion(updateHost.imageSha256(imageNames[i]), releases[i].version);
        // The limits on both options keep these casts to int exact.
        simulator.addMiners(first, static_cast<int>(minerCount), port, static_cast<int>(stride));
        qsizetype turn = 0;
        for (SimulatedMiner *miner : simulator.miners()) {
            // Models go round in turn: with two models, three miners get the first, the second and
            // the first again.
            miner->info.insert(QStringLiteral("model"), models.at(turn++ % models.size()));
            miner->info.insert(QStringLiteral("platform"), platform);
            miner->info.insert(QStringLiteral("install_type"), installType);
            miner->password = parser.value(QStringLiteral("password"));
            // Each miner is given the same set of faults; there is no option to fault a single
            // one.
            miner->faults = minerFaults;
        }
        quint32 next = start + static_cast<quint32>(minerSpan);
        for (qint64 i = 0; i < webHostCount; ++i)
            simulator.addWebHost(QHostAddress(next++),
                                 "<!DOCTYPE html>\n<html><body><h1>Printer status</h1></body></html>\n", 200, port);
        for (qint64 i = 0; i < silentHostCount; ++i)
            simulator.addSilentHost(QHostAddress(next++), port);

        // Groups without hosts are skipped, as addressRange cannot describe an empty range. The
        // miners' range is given their span, so with a stride above 1 it also covers the unused
        // addresses between them.
        if (minerCount > 0)
            print(QStringLiteral("Miners: %1 port %2 (%3, model \"%4\", platform \"%5\", install type \"%6\", "
                                 "password \"%7\")")
                      .arg(addressRange(start, minerSpan))
                      .arg(port)
                      .arg(minerCount)
                      .arg(models.join(QStringLiteral("\", \"")), platform, installType,
                           parser.value(QStringLiteral("password"))));
        if (webHostCount > 0)
            print(QStringLiteral("Web hosts: %1 port %2 (%3)")
                      .arg(addressRange(start + static_cast<quint32>(minerSpan), webHostCount))
                      .arg(port)
                      .arg(webHostCount));
        if (silentHostCount > 0)
            print(QStringLiteral("Silent hosts: %1 port %2 (%3)")
                      .arg(addressRange(start + static_cast<quint32>(minerSpan + webHostCount), silentHostCount))
                      .arg(port)
                      .arg(silentHostCount));
        print(QStringLiteral("Update host: %1").arg(updateHost.baseUrl().toString()));
        print(QStringLiteral("  TAVRO_UPDATE_BASE_URL=%1").arg(updateHost.baseUrl().toString()));
        // Runs after the image URLs were replaced, so it shows the ones on offer. The size is
        // always the simulated image's, even where the URL points elsewhere.
        for (const auto &entry : catalogue) {
            const QJsonObject update = entry.toObject();
            print(QStringLiteral("  %1: %2, %3 bytes, %4")
                      .arg(update.value(QStringLiteral("channel")).toString(),
                           update.value(QStringLiteral("version")).toString())
                      .arg(imageSize)
                      .arg(update.value(QStringLiteral("url")).toString()));
        }
        // The range covers miners, web hosts and silent hosts alike. With no hosts at all, qMax
        // keeps the end at the start address, where -1 would give the one before it.
        print(QStringLiteral("Scan range: %1 - %2. Ctrl-C stops.")
                  .arg(QHostAddress(start).toString(),
                       QHostAddress(start + static_cast<quint32>(qMax<qint64>(hostCount, 1) - 1)).toString()));
        // Blocks until a signal makes the notifier quit the loop. Returning normally, not through
        // std::exit, destroys both simulators on leaving the block.
        const int status = QCoreApplication::exec();
        print(QStringLiteral("Stopped."));
        return status;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tavro-minersim: %s\n", error.what());
        return 1;
    }
}
