#include "core/miner/natural_order.h"

namespace {
int sign(int value) {
    return (value > 0) - (value < 0);
}
} // namespace

NaturalOrder::Key NaturalOrder::key(const QString &text) {
    Key key;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i).isDigit()) {
            QString digits;
            for (; i < text.size() && text.at(i).isDigit(); ++i) {
                // Digits of any script read as their value; leading zeros do not count.
                const int value = text.at(i).digitValue();
                if (digits.isEmpty() && value == 0)
                    continue;
                digits += QLatin1Char(char('0' + value));
            }
            key.m_parts.push_back({true, digits});
        } else if (text.at(i).isLetter()) {
            const qsizetype start = i;
            while (i < text.size() && text.at(i).isLetter())
                ++i;
            key.m_parts.push_back({false, text.mid(start, i - start).toCaseFolded()});
        } else {
            // Dots, dashes, blanks and the like only separate runs.
            ++i;
        }
    }
    return key;
}

int NaturalOrder::compare(const Key &a, const Key &b, Mode mode) {
    if (a.isEmpty() || b.isEmpty())
        return int(!a.isEmpty()) - int(!b.isEmpty());
    const size_t shared = std::min(a.m_parts.size(), b.m_parts.size());
    for (size_t i = 0; i < shared; ++i) {
        const Key::Part &x = a.m_parts[i];
        const Key::Part &y = b.m_parts[i];
        if (x.number != y.number)
            // Letters where the other has a number: a pre-release, or a name before a numbered one.
            return x.number ? 1 : -1;
        if (x.number && x.text.size() != y.text.size())
            return x.text.size() < y.text.size() ? -1 : 1;
        if (const int order = x.text.compare(y.text); order != 0)
            return sign(order);
    }
    if (a.m_parts.size() == b.m_parts.size())
        return 0;
    // One continues the other: more numbers come after, more letters come before in a version.
    const bool aLonger = a.m_parts.size() > b.m_parts.size();
    const Key::Part &next = aLonger ? a.m_parts[shared] : b.m_parts[shared];
    const bool longerFirst = mode == Mode::Version && !next.number;
    return (aLonger != longerFirst) ? 1 : -1;
}
