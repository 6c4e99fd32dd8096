#pragma once

#include <QString>

#include <vector>

// Texts compared as people read them: runs of digits by their value and other runs by their letters,
// ignoring case, so rig-9 comes before rig-10 and version 2024.10.0 after 2024.9.1. A key is made
// once per text and compared many times while a list is sorted.
class NaturalOrder final {
public:
    enum class Mode {
        // A text that another one continues comes first: KX19 before KX19 Pro.
        Text,
        // Letters after the shared numbers mark a pre-release: 2024.3.1-rc1 before 2024.3.1, and
        // 2024.3.1 before 2024.3.1.1.
        Version,
    };

    class Key {
    public:
        Key() = default;
        bool isEmpty() const { return m_parts.empty(); }

    private:
        friend class NaturalOrder;
        struct Part {
            bool number = false;
            // A number's digits without leading zeros, or the casefolded letters of a text run.
            QString text;
        };
        std::vector<Part> m_parts;
    };

    NaturalOrder() = delete;

    static Key key(const QString &text);
    // Below zero when a comes before b, zero when they read the same, above zero otherwise. An empty
    // text comes before every other in both modes.
    static int compare(const Key &a, const Key &b, Mode mode);
    static int compare(const QString &a, const QString &b, Mode mode) { return compare(key(a), key(b), mode); }
};
