/*
 * Turns internet addresses into raw network-order bytes and back, and orders and counts on those
 * bytes, so that the same loops serve IPv4 and IPv6. A step goes from address to bytes, octet by
 * octet from the last one with a carry, then back to an address. Text takes two separate ways in:
 * one accepts the numeric forms that QHostAddress reads, the other only strict dotted decimal.
 */
#include "core/miner/internet_address_utils.h"

#include <QRegularExpression>

#include "core/async/failure.h"

#include <QtEndian>

int InternetAddressUtils::compare(const QHostAddress &a, const QHostAddress &b) {
    const QByteArray left = bytesOf(a);
    const QByteArray right = bytesOf(b);
    // An address of neither protocol has no bytes, so it sorts before the others and equals its
    // like.
    if (left.size() != right.size())
        return static_cast<int>(left.size() - right.size());
    for (qsizetype i = 0; i < left.size(); ++i) {
        // Through quint8, as char may be signed: 200 would turn into -56 and sort before 100.
        const int difference = static_cast<quint8>(left[i]) - static_cast<quint8>(right[i]);
        if (difference != 0)
            return difference;
    }
    return 0;
}

std::optional<QHostAddress> InternetAddressUtils::nextInternetAddress(const QHostAddress &address,
                                                                      const QHostAddress &mask) {
    const auto next = nextAddress(bytesOf(address), bytesOf(mask));
    if (!next)
        return std::nullopt;
    return fromBytes(*next);
}

// Adds one by hand, lowest free bit first. With mask 0xF0, 0x13 clears bits 0 and 1 and sets bit
// 2, giving 0x14; 0x1F falls back to 0x10 and carries.
std::optional<quint8> InternetAddressUtils::nextOctet(quint8 &byte, quint8 mask) {
    for (int bit = 0; bit < 8; ++bit) {
        const quint8 value = static_cast<quint8>(1u << bit);
        if (mask & value)
            continue;
        if (byte & value) {
            byte = static_cast<quint8>(byte & ~value);
            continue;
        }
        byte = static_cast<quint8>(byte | value);
        return byte;
    }
    return std::nullopt;
}

std::optional<QByteArray> InternetAddressUtils::nextAddress(const QByteArray &bytes, const QByteArray &mask) {
    QByteArray result = bytes;
    for (qsizetype i = result.size() - 1; i >= 0; --i) {
        if (i >= mask.size())
            throw Failure::plain(QStringLiteral("Index out of range: the mask has %1 bytes, the address %2")
                                     .arg(mask.size())
                                     .arg(bytes.size()));
        auto byte = static_cast<quint8>(result[i]);
        const bool carried = !nextOctet(byte, static_cast<quint8>(mask[i]));
        result[i] = static_cast<char>(byte);
        if (!carried)
            return result;
    }
    // The carry ran off the front, so the wrapped bytes are dropped.
    return std::nullopt;
}

QByteArray InternetAddressUtils::bytesOf(const QHostAddress &address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray bytes(4, '\0');
        qToBigEndian<quint32>(address.toIPv4Address(), bytes.data());
        return bytes;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR raw = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(raw.c), 16);
    }
    return {};
}

std::optional<QHostAddress> InternetAddressUtils::fromBytes(const QByteArray &bytes) {
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    if (bytes.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
    return std::nullopt;
}

std::optional<QHostAddress> InternetAddressUtils::parse(const QString &text) {
    QHostAddress address;
    // Spaces around an address make it invalid; they are not trimmed away for the caller.
    if (!address.setAddress(text.trimmed()) || text.trimmed() != text)
        return std::nullopt;
    if (address.protocol() != QAbstractSocket::IPv4Protocol && address.protocol() != QAbstractSocket::IPv6Protocol)
        return std::nullopt;
    return address;
}

QHostAddress InternetAddressUtils::anyIPv4() {
    return QHostAddress(QHostAddress::AnyIPv4);
}

std::optional<QHostAddress> InternetAddressUtils::parseDecimalIPv4(const QString &text) {
    static const QRegularExpression groups(
        QStringLiteral(R"(\A(0|[1-9]\d{0,2})\.(0|[1-9]\d{0,2})\.(0|[1-9]\d{0,2})\.(0|[1-9]\d{0,2})\z)"));
    const auto match = groups.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    quint32 address = 0;
    for (int i = 1; i <= 4; ++i) {
        const int group = match.captured(i).toInt();
        // The pattern lets three digits through up to 999, so the range is checked here.
        if (group > 255)
            return std::nullopt;
        address = (address << 8) | static_cast<quint32>(group);
    }
    return QHostAddress(address);
}
