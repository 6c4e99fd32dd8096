/*
 * Splits a number of miners into wave sizes, starting with a canary given as a count or a
 * percentage and doubling from there.
 */
#include "core/miner/wave_plan.h"

#include <QRegularExpression>

#include <algorithm>

std::optional<WavePlan::Canary> WavePlan::Canary::parse(const QString &text) {
    // At most nine digits, so the number fits an int.
    static const QRegularExpression form(QStringLiteral(R"(\A\s*([1-9]\d{0,8})\s*(%?)\s*\z)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    Canary canary;
    canary.value = match.captured(1).toInt();
    canary.percent = !match.captured(2).isEmpty();
    if (canary.percent && canary.value > 100)
        return std::nullopt;
    return canary;
}

QString WavePlan::Canary::toString() const {
    return QString::number(value) + (percent ? QStringLiteral("%") : QString());
}

int WavePlan::Canary::countOf(int total) const {
    if (total <= 0)
        return 0;
    // Percentages round up: 10% of 25 gives (250 + 99) / 100 = 3. The clamp keeps a fixed count
    // within the total.
    const qint64 count = percent ? (qint64(total) * value + 99) / 100 : qint64(value);
    return int(std::clamp<qint64>(count, 1, total));
}

std::vector<int> WavePlan::sizes(int total, Canary canary, int limit) {
    std::vector<int> waves;
    if (total <= 0)
        return waves;
    const int first = canary.countOf(total);
    waves.push_back(first);
    // A canary larger than the limit raises the cap, so later waves do not shrink below it, except
    // the last, which takes what is left.
    const int cap = std::max({1, limit, first});
    int left = total - first;
    int size = first;
    while (left > 0) {
        size = int(std::min<qint64>(qint64(size) * 2, cap));
        const int wave = std::min(size, left);
        waves.push_back(wave);
        left -= wave;
    }
    return waves;
}
