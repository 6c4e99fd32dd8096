#pragma once

#include "core/settings/settings_validator.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class Settings;

// Stores the values of a settings form.
class SettingsWriter final {
public:
    SettingsWriter() = delete;

    static inline const QString Refused = QStringLiteral("Failed to save settings.");
    static inline const QString FailedPrefix = QStringLiteral("Failed to save settings: ");

    // Starts the writes together (the password's only when values hold one) and waits for all of them. Returns none
    // when every value was stored; otherwise the error message that reports the failure: FailedPrefix followed by the
    // first error's text when a write failed with an error, Refused when a write was refused.
    static QCoro::Task<std::optional<QString>> writeAll(std::shared_ptr<Settings> settings, SettingsValues values);
};
