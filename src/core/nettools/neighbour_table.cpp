/*
 * Gives MACs one spelling, so addresses read from a system table and addresses typed elsewhere
 * compare equal as strings. normalisedMac cuts text into six bytes and passes them to macText,
 * which rejects the unusable ones and formats the rest. Systems without a reader of their own get
 * a table that is always empty.
 */
#include "core/nettools/neighbour_table.h"

#include <QRegularExpression>

QString NeighbourTable::macText(const unsigned char *bytes, int length) {
    if (length != 6)
        return {};
    bool allZero = true;
    bool allOnes = true;
    for (int i = 0; i < length; ++i) {
        allZero = allZero && bytes[i] == 0;
        allOnes = allOnes && bytes[i] == 0xff;
    }
    if (allZero || allOnes)
        return {};
    QString text;
    // Twelve digits and five colons; a byte of 10 is padded from "a" to "0a" to keep that width.
    text.reserve(17);
    for (int i = 0; i < length; ++i) {
        if (i > 0)
            text += QLatin1Char(':');
        text += QString::number(bytes[i], 16).rightJustified(2, QLatin1Char('0'));
    }
    return text;
}

QString NeighbourTable::normalisedMac(const QString &text) {
    // Each separator is optional by itself, so "0200-00aabb01" passes too.
    static const QRegularExpression shape(
        QStringLiteral("^([0-9a-fA-F]{2})[:-]?([0-9a-fA-F]{2})[:-]?([0-9a-fA-F]{2})[:-]?([0-9a-fA-F]{2})[:-]?"
                       "([0-9a-fA-F]{2})[:-]?([0-9a-fA-F]{2})$"));
    const QRegularExpressionMatch match = shape.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    unsigned char bytes[6];
    // Group 0 is the whole match, hence the shift by one.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<unsigned char>(match.captured(i + 1).toUInt(nullptr, 16));
    return macText(bytes, 6);
}

#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
namespace {
// A system whose table this build cannot read: every miner is known by its address.
class NoNeighbourTable final : public NeighbourTable {
public:
    QHash<quint32, QString> ipv4() const override { return {}; }
};
} // namespace

std::shared_ptr<NeighbourTable> NeighbourTable::system() {
    return std::make_shared<NoNeighbourTable>();
}
#endif
