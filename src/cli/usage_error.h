#pragma once

#include <QString>

#include <exception>
#include <string>

// Input the program refuses before it does anything: a bad option, range, key or value. Ends the
// run with the usage exit code and the message on stderr.
class UsageError final : public std::exception {
public:
    explicit UsageError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};
