/*
 * Parses a comma-separated fault rule into an HttpFault. Each item sets one or more fields, mostly
 * through setOnce, which rejects a second, different value. Combinations that cannot be served
 * together are checked after the loop, when every item is known. Any error leaves as
 * std::invalid_argument with a text that quotes the rule or names the clash.
 */
#include "http_fault.h"

#include <QString>

#include <stdexcept>

namespace {

[[noreturn]] void refuse(const QString &reason) {
    throw std::invalid_argument(reason.toStdString());
}

// Rules may repeat what another rule of the list says, never contradict it.
template <typename T> void setOnce(std::optional<T> &field, const T &value, QStringView item) {
    // With "chunked,unsized" the first item stores Chunked and the second is refused, while
    // "chunked,chunked" passes.
    if (field && *field != value)
        refuse(QStringLiteral("\"%1\" contradicts an earlier rule").arg(item));
    field = value;
}

void setOnce(RequestDrop &field, RequestDrop value, QStringView item) {
    // This field is no optional, so None stands for "not set yet".
    if (field != RequestDrop::None && field != value)
        refuse(QStringLiteral("\"%1\" contradicts an earlier rule").arg(item));
    field = value;
}

qint64 numberAfter(QStringView item, QStringView prefix, qint64 max) {
    bool ok = false;
    const qint64 value = item.mid(prefix.size()).toLongLong(&ok);
    // Text that is empty or not a number clears ok, so "huge:" alone is refused like a value out
    // of range.
    if (!ok || value < 0 || value > max)
        refuse(QStringLiteral("\"%1\" needs a number from 0 to %2").arg(item).arg(max));
    return value;
}

} // namespace

HttpFault HttpFault::fromRule(QStringView rule) {
    HttpFault fault;
    bool empty = false;
    for (const QStringView item : rule.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        if (item == u"silent") {
            fault.silent = true;
        } else if (item == u"drop") {
            // Leaves the framing open, so "drop,chunked" gives the same fault as "drop-chunked".
            fault.dropMidBody = true;
        } else if (item == u"drop-chunked") {
            fault.dropMidBody = true;
            setOnce(fault.framing, BodyFraming::Chunked, item);
        } else if (item == u"drop-unsized") {
            fault.dropMidBody = true;
            setOnce(fault.framing, BodyFraming::UntilClose, item);
        } else if (item == u"chunked") {
            setOnce(fault.framing, BodyFraming::Chunked, item);
        } else if (item == u"unsized") {
            setOnce(fault.framing, BodyFraming::UntilClose, item);
        } else if (item == u"empty") {
            empty = true;
        } else if (item == u"endless") {
            fault.endless = true;
            // Endless fixes the framing as well, which makes "endless,unsized" a contradiction;
            // "endless-unsized" is the way to ask for that.
            setOnce(fault.framing, BodyFraming::Chunked, item);
        } else if (item == u"endless-unsized") {
            fault.endless = true;
            setOnce(fault.framing, BodyFraming::UntilClose, item);
        } else if (item.startsWith(u"huge:")) {
            setOnce(fault.generatedSize, numberAfter(item, u"huge:", qint64(1) << 50), item);
        } else if (item == u"keep-version") {
            fault.keepVersion = true;
        } else if (item == u"drop-after-headers") {
            setOnce(fault.dropRequest, RequestDrop::AfterHeaders, item);
        } else if (item == u"drop-midway") {
            setOnce(fault.dropRequest, RequestDrop::Midway, item);
        } else if (item == u"drop-after-body") {
            setOnce(fault.dropRequest, RequestDrop::AfterBody, item);
        } else if (item.startsWith(u"drip:")) {
            setOnce(fault.dripMs, static_cast<int>(numberAfter(item, u"drip:", qint64{3600} * 1000)), item);
        } else if (item.startsWith(u"delay:")) {
            fault.delayMs = static_cast<int>(numberAfter(item, u"delay:", qint64{24} * 3600 * 1000));
        } else if (const int code = item.toInt(&ok); ok && code >= 100 && code <= 999) {
            setOnce(fault.status, code, item);
        } else {
            refuse(QStringLiteral("unknown rule \"%1\"").arg(item));
        }
    }
    // All three choose the body, so only one can hold; "huge:0" counts here because its size is
    // set.
    if (int(empty) + int(fault.endless) + int(fault.generatedSize.has_value()) > 1)
        refuse(QStringLiteral("at most one of empty, endless and huge"));
    if (fault.endless && fault.dropMidBody)
        refuse(QStringLiteral("an endless body cannot be cut in half"));
    if (empty) {
        // A set but empty body differs from an unset one, which would keep the peer's own body.
        // The status falls back to 200 only if no item gave one, so "empty,500" stays a 500.
        fault.body = QByteArray();
        if (!fault.status)
            fault.status = 200;
    }
    return fault;
}
