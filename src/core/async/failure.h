#pragma once

#include <QString>

#include <exception>
#include <string>

// The one failure type of the program. A failure raised with a message M reads "Exception: " + M;
// a failure raised as plain text reads as that text alone. Its kind says what went wrong for callers
// that decide from it; the text is for people and stays as it is.
class Failure final : public std::exception {
public:
    enum class Kind {
        Other,
        Network,         // no connection, refused, reset or closed before the answer
        TimeOut,         // no whole answer in time, or a transfer that stalled
        HttpStatus,      // the peer answered with a status the step does not accept
        InvalidData,     // an answer that is not what the step needs (not JSON, wrong kinds, too large)
        Authentication,  // the device refused the password or the token
        Storage,         // a local file or folder could not be read or written
        CredentialStore, // the protected credential storage could not be reached or read
        Cancelled,       // the operator cancelled the transfer while it ran
    };

    static Failure withMessage(const QString &message, Kind kind = Kind::Other);
    static Failure plain(const QString &text, Kind kind = Kind::Other);

    const QString &text() const noexcept { return m_text; }
    Kind kind() const noexcept { return m_kind; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    Failure(QString text, Kind kind);

    QString m_text;
    Kind m_kind;
    std::string m_utf8;
};

// The text of any caught error: a Failure's own text, or what() of another exception.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
// The kind of any caught error: a Failure's own kind, Other for anything else.
Failure::Kind errorKind(std::exception_ptr error);
