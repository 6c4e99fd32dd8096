#pragma once

#include <QString>

#include <optional>

// JSON texts laid out for reading without changing what they say: members keep the order they came
// in, and numbers, escapes and repeated names stay as written. Only the blanks between tokens change.
class JsonLayout final {
public:
    JsonLayout() = delete;

    // The text indented by four spaces a level, or none when it is not a JSON object or array.
    static std::optional<QString> indented(const QString &text);
};
