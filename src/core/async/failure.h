#pragma once

#include <QString>

#include <exception>
#include <string>

// The one failure type of the program. A failure raised with a message M reads "Exception: " + M;
// a failure raised as plain text reads as that text alone.
class Failure final : public std::exception {
public:
    static Failure withMessage(const QString &message);
    static Failure plain(const QString &text);

    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    explicit Failure(QString text);

    QString m_text;
    std::string m_utf8;
};

// The text of any caught error: a Failure's own text, or what() of another exception.
QString errorText(const std::exception &error);
QString errorText(std::exception_ptr error);
