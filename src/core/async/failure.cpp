#include "async/failure.h"

Failure::Failure(QString text) : m_text(std::move(text)), m_utf8(m_text.toStdString()) {}

Failure Failure::withMessage(const QString &message) { return Failure(QStringLiteral("Exception: ") + message); }

Failure Failure::plain(const QString &text) { return Failure(text); }

QString errorText(const std::exception &error) {
    if (const auto *failure = dynamic_cast<const Failure *>(&error))
        return failure->text();
    return QString::fromUtf8(error.what());
}

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
