#include "core/nettools/network_tools.h"

#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/nettools/command_runner.h"
#include "core/nettools/network_platform.h"
#include "core/nettools/stratum_ping.h"

#include <limits>

namespace {
void reportUnexpected(EventLog &log, const NetworkTools::Append &append, const QString &text) {
    append(QStringLiteral("An error occurred: ") + text);
    log.error(QStringLiteral("Unexpected error: ") + text);
}

// nslookup reads an argument that begins with "-" as an option (and "-" alone as a request for its
// interactive mode), so such a host would change what the command does. No host name begins so.
void checkLookupHost(const QString &host) {
    if (host.startsWith(QLatin1Char('-')))
        throw Failure::withMessage(QStringLiteral("\"%1\" is not a host name").arg(host));
}
} // namespace

// The event log and the platform live as long as the program (the log's instance and
// NetworkPlatform::current(); a test's own outlive the runs it starts).
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<> NetworkTools::pingStratum(EventLog &log, QString host, QString portText, Append append) {
    try {
        const std::optional<qint64> parsed = StratumPing::parsePort(portText);
        if (!parsed) {
            const QString text = StratumPing::portFormatError(portText);
            append(QStringLiteral("Invalid port number: ") + text);
            log.error(QStringLiteral("FormatException: ") + text);
            co_return;
        }
        // The connection itself refuses a port outside the range of TCP ports.
        if (*parsed < 0 || *parsed > std::numeric_limits<quint16>::max())
            throw Failure::plain(QStringLiteral("Invalid port %1: not in the range 0 to 65535").arg(*parsed));
        const auto port = static_cast<quint16>(*parsed);
        const QString portNumber = QString::number(port);
        for (int attempt = 1; attempt <= PingAttempts; ++attempt) {
            // One pass over all values: a "%1" typed in the host stays as typed.
            const QString attemptNumber = QString::number(attempt);
            log.info(QStringLiteral("Pinging %1 on port %2 (Attempt %3)").arg(host, portNumber, attemptNumber));
            const StratumPing::Timing timing = co_await StratumPing::timeConnection(host, port);
            if (timing.socketError) {
                append(QStringLiteral("Failed to ping Stratum address: ") + *timing.socketError);
                log.error(QStringLiteral("SocketException: ") + *timing.socketError);
                co_return;
            }
            const QString milliseconds = QString::number(timing.microseconds / 1000);
            append(QStringLiteral("Reply : *Pinging Stratum %1:%2 : Response Time=%3*ms")
                       .arg(host, portNumber, milliseconds));
            log.info(QStringLiteral("Successfully pinged %1:%2. Response time: %3 ms (Attempt %4)")
                         .arg(host, portNumber, milliseconds, attemptNumber));
        }
    } catch (...) {
        reportUnexpected(log, append, errorText(std::current_exception()));
    }
}

QCoro::Task<> NetworkTools::nslookup(EventLog &log, QString host, Append append) {
    try {
        checkLookupHost(host);
        const PlatformCommand command{QStringLiteral("nslookup"), {host}};
        const QString output = co_await CommandRunner::run(command);
        append(QStringLiteral("nslookup Result:\n") + output);
        log.info(QStringLiteral("Successfully performed nslookup on ") + host);
    } catch (...) {
        reportUnexpected(log, append, errorText(std::current_exception()));
    }
}

QCoro::Task<> NetworkTools::runIpconfig(EventLog &log, const NetworkPlatform &platform, Append append) {
    try {
        const QString output = co_await CommandRunner::run(platform.configurationCommand());
        for (const QString &line : platform.configurationLines(output))
            append(line);
        log.info(platform.configurationSuccessMessage());
    } catch (...) {
        reportUnexpected(log, append, errorText(std::current_exception()));
    }
}

QCoro::Task<> NetworkTools::flushDns(EventLog &log, const NetworkPlatform &platform, Append append) {
    try {
        const PlatformCommand command = platform.flushCommand();
        const CommandRunner::Result result = co_await CommandRunner::execute(command);
        append(QStringLiteral("Flush DNS result:\n") + result.output);
        // A command that failed (no right to flush, no resolver service) flushed nothing.
        if (!result.succeeded) {
            const QString reason = result.errorOutput.trimmed();
            throw Failure::plain(QStringLiteral("%1 failed (%2)%3")
                                     .arg(command.program,
                                          result.exitStatus < 0
                                              ? QStringLiteral("it crashed")
                                              : QStringLiteral("exit status ") + QString::number(result.exitStatus),
                                          reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
        }
        log.info(QStringLiteral("Successfully flushed DNS"));
    } catch (...) {
        reportUnexpected(log, append, errorText(std::current_exception()));
    }
}
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
