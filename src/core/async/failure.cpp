/*
 * Builds the program's failure type and reads text and kind back from caught errors, including
 * exceptions of other types.
 */
#include "core/async/failure.h"

// The UTF-8 copy is made from m_text, as text has been moved from; m_text must stay declared
// before m_utf8.
Failure::Failure(QString text, Kind kind) : m_text(std::move(text)), m_kind(kind), m_utf8(m_text.toStdString()) {}

Failure Failure::withMessage(const QString &message, Kind kind) {
    return Failure(QStringLiteral("Exception: ") + message, kind);
}

Failure Failure::plain(const QString &text, Kind kind) {
    return Failure(text, kind);
}

QString errorText(const std::exception &error) {
    if (const auto *failure = dynamic_cast<const Failure *>(&error))
        return failure->text();
    return QString::fromUtf8(error.what());
}

// Rethrowing is how an exception_ptr is inspected; it must not be null.
QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

Failure::Kind errorKind(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const Failure &failure) {
        return failure.kind();
    } catch (...) {
        return Failure::Kind::Other;
    }
}
