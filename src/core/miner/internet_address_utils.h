#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

// Address arithmetic on internet addresses (QHostAddress, IPv4 or IPv6) and their raw bytes in
// network order.
class InternetAddressUtils final {
public:
    InternetAddressUtils() = delete;

    // Negative, zero or positive as a sorts before, equal to or after b: byte length first (every
    // IPv4 address before every IPv6 address), then byte by byte, unsigned.
    static int compare(const QHostAddress &a, const QHostAddress &b);

    // The address that follows, counting only in the bits clear in mask; none past the last one.
    static std::optional<QHostAddress> nextInternetAddress(const QHostAddress &address, const QHostAddress &mask);
    // The successor with carry on raw bytes. A mask shorter than the address is an index error.
    static std::optional<QByteArray> nextAddress(const QByteArray &bytes, const QByteArray &mask);
    // One byte's step: the incremented byte, or none when all its free bits were set (the carry
    // goes on; the byte then holds its free bits cleared in `byte`).
    static std::optional<quint8> nextOctet(quint8 &byte, quint8 mask);

    static QByteArray bytesOf(const QHostAddress &address);
    // 4 bytes make an IPv4 address, 16 an IPv6 address, anything else none.
    static std::optional<QHostAddress> fromBytes(const QByteArray &bytes);
    // Numeric text (dotted IPv4 or IPv6); host names and anything else give none.
    static std::optional<QHostAddress> parse(const QString &text);
    // Dotted decimal IPv4 without leading zeros (QHostAddress would read 010 as octal 8); none for
    // anything else.
    static std::optional<QHostAddress> parseDecimalIPv4(const QString &text);
    static QHostAddress anyIPv4();
};
