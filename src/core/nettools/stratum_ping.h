#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// Times TCP connections to a stratum port: name resolution, connection and close together.
class StratumPing final {
public:
    StratumPing() = delete;

    // The outcome of one connection: its time, or the socket's error text.
    struct Timing {
        qint64 microseconds = 0;
        std::optional<QString> socketError = std::nullopt;
    };

    // A port typed by the user, read as a decimal integer; none when the text is not one. Its range
    // is not checked here.
    static std::optional<qint64> parsePort(const QString &text);
    // The text of the format error for a port that parsePort refused.
    static QString portFormatError(const QString &text);

    // Opens a connection to host and port (resolving the host name first when it is not an
    // address), closes it and waits until it is closed. No time-out of its own: a host that does not
    // answer is given up when the operating system gives up.
    static QCoro::Task<Timing> timeConnection(QString host, quint16 port);
};
