/*
 * Turns text into inclusive IPv4 intervals held as 32-bit numbers. An entry is tried as a CIDR
 * block first, then as a range with a dash, then as a single address, and the addresses in all
 * three go through one strict decimal reader. Bad input leaves as a Failure that quotes the whole
 * entry, which check turns into a plain text for callers that only want to validate.
 */
#include "core/miner/scan_range_parser.h"

#include "core/async/failure.h"
#include "core/miner/internet_address_utils.h"

#include <QRegularExpression>

namespace {

QString quote(const QString &text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The argument is the whole entry, so an error in one half of a range still quotes what the user
// typed.
quint32 addressValue(const QString &text, const QString &argument) {
    if (text.contains(QLatin1Char(':')))
        throw Failure::plain(QStringLiteral("IPv6 ranges are not supported: %1").arg(quote(argument)));
    // Decimal groups only: a parser that reads 010 as octal would scan other machines than meant.
    const auto address = InternetAddressUtils::parseDecimalIPv4(text);
    if (!address)
        throw Failure::plain(QStringLiteral("not an IPv4 address, range or CIDR block: %1").arg(quote(argument)));
    return address->toIPv4Address();
}

} // namespace

ScanRangeParser::Interval ScanRangeParser::parse(const QString &text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const quint32 base = addressValue(text.left(slash), text);
        static const QRegularExpression prefixDigits(QStringLiteral(R"(\A(0|[1-9]\d?)\z)"));
        const QString prefix = text.mid(slash + 1);
        // The pattern keeps out what toInt would accept, such as "+8" or "08"; those become -1 and
        // fail the range test below.
        const int length = prefixDigits.match(prefix).hasMatch() ? prefix.toInt() : -1;
        if (length < 0 || length > 32)
            throw Failure::plain(QStringLiteral("a CIDR prefix length is 0 to 32: %1").arg(quote(text)));
        return hostsOfBlock(base, length);
    }
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        const quint32 first = addressValue(text.left(dash), text);
        const quint32 last = addressValue(text.mid(dash + 1), text);
        if (first > last)
            throw Failure::plain(QStringLiteral("the range starts after its end: %1").arg(quote(text)));
        return {first, last};
    }
    const quint32 address = addressValue(text, text);
    return {address, address};
}

std::vector<ScanRangeParser::Interval> ScanRangeParser::parseAll(const QStringList &texts) {
    std::vector<Interval> intervals;
    intervals.reserve(static_cast<size_t>(texts.size()));
    // The first bad entry throws, so the caller gets either every interval or none.
    for (const QString &text : texts)
        intervals.push_back(parse(text));
    return intervals;
}

QHostAddress ScanRangeParser::parseAddress(const QString &text) {
    if (text.contains(QLatin1Char(':')))
        throw Failure::plain(QStringLiteral("IPv6 addresses are not supported: %1").arg(quote(text)));
    const auto address = InternetAddressUtils::parseDecimalIPv4(text);
    if (!address)
        throw Failure::plain(QStringLiteral("not an IPv4 address: %1").arg(quote(text)));
    return *address;
}

ScanRangeParser::Interval ScanRangeParser::hostsOfBlock(quint32 base, int prefixLength) {
    const quint32 hostBits = prefixLength == 0 ? 0xFFFFFFFFu : (quint32(1) << (32 - prefixLength)) - 1;
    const quint32 network = base & ~hostBits;
    const quint32 broadcast = network | hostBits;
    if (prefixLength >= 31)
        return {network, broadcast};
    return {network + 1, broadcast - 1};
}

QStringList ScanRangeParser::split(const QString &list) {
    static const QRegularExpression separators(QStringLiteral(R"([,\s]+)"));
    return list.split(separators, Qt::SkipEmptyParts);
}

std::optional<QString> ScanRangeParser::check(const QString &text) {
    try {
        parse(text);
    } catch (const Failure &failure) {
        return failure.text();
    }
    return std::nullopt;
}
