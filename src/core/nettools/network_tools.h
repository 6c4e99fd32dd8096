#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

class EventLog;
class NetworkPlatform;

// The four network tools. Each writes its result lines through `append` as they arrive and its
// messages to the event log, and never fails to its caller: an error it does not report in its own
// words is reported as unexpected.
class NetworkTools final {
public:
    using Append = std::function<void(const QString &line)>;

    static constexpr int PingAttempts = 5;

    NetworkTools() = delete;

    // Five timed connections to host and port, one after the other; the first error ends them.
    // `portText` is read as a decimal integer.
    static QCoro::Task<> pingStratum(EventLog &log, QString host, QString portText, Append append);
    // The operating system's own "nslookup" for host.
    static QCoro::Task<> nslookup(EventLog &log, QString host, Append append);
    static QCoro::Task<> runIpconfig(EventLog &log, const NetworkPlatform &platform, Append append);
    static QCoro::Task<> flushDns(EventLog &log, const NetworkPlatform &platform, Append append);
};
