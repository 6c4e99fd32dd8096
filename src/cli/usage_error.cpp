/*
 * Keeps a UTF-8 copy so that what() can return a lasting pointer.
 */
#include "cli/usage_error.h"

UsageError::UsageError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
