/*
 * Supplies the kind names, exchange identifiers and time stamps that log records carry.
 */
#include "core/eventlog/event_record.h"

#include <chrono>

QString EventRecord::kindName(Kind kind) {
    switch (kind) {
    case Kind::Information:
        return QStringLiteral("info");
    case Kind::Error:
        return QStringLiteral("error");
    case Kind::HttpRequest:
        return QStringLiteral("request");
    case Kind::HttpResponse:
        return QStringLiteral("response");
    case Kind::Route:
        return QStringLiteral("route");
    }
    return {};
}

quint32 exchangeIdFor(qint64 sendTimeUs) {
    const auto t = static_cast<quint64>(sendTimeUs);
    // For t = 2^30 + 5 the shift gives 1, the XOR 2^30 + 4, and the mask leaves 4. Working
    // unsigned makes the shift fill with zeros.
    return static_cast<quint32>((t ^ (t >> 30)) & 0x3FFFFFFFu);
}

qint64 nowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
