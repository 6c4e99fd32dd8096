/*
 * Tallies the shown rows of the fleet and words the result as one line. of() walks the proxy's
 * shown source rows once, reads each miner's facts from the fleet model and hands the tallies to
 * sorted(); text() later words the stored counts through ScreenTexts without another look at the
 * models. The result is a snapshot, to be taken again after the rows change.
 */
#include "ui/miner/fleet_summary.h"

#include "core/miner/natural_order.h"
#include "ui/app/screen_texts.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_list_model.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace {
const QString Separator = QStringLiteral(" · ");

FleetSummary::Counts sorted(const QHash<QString, qint64> &counts, NaturalOrder::Mode mode) {
    FleetSummary::Counts list;
    list.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        list.append({it.key(), it.value()});
    // A QHash has no dependable order, so equal counts are put in natural name order; otherwise
    // they could trade places from one summary to the next.
    std::sort(list.begin(), list.end(), [mode](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return NaturalOrder::compare(a.first, b.first, mode) < 0;
    });
    return list;
}

QString listed(const QString &label, const FleetSummary::Counts &counts, const ScreenTexts &texts, int perList) {
    QStringList entries;
    // A negative perList names every entry. With 5 entries and a perList of 2, two are named and
    // texts.more(3) stands for the rest.
    const qsizetype named = perList < 0 ? counts.size() : std::min<qsizetype>(perList, counts.size());
    for (qsizetype i = 0; i < named; ++i) {
        const QString &name = counts[i].first;
        entries << (name.isEmpty() ? texts.notReported() : name) + QLatin1Char(' ') + texts.number(counts[i].second);
    }
    if (named < counts.size())
        entries << texts.more(counts.size() - named);
    return label + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
}
} // namespace

FleetSummary FleetSummary::of(const MinerFilterProxy &shown) {
    FleetSummary summary;
    const MinerListModel &fleet = *shown.fleet();
    summary.m_total = fleet.rowCount();
    summary.m_shown = shown.rowCount();
    QHash<QString, qint64> models;
    QHash<QString, qint64> firmware;
    for (const int row : shown.shownSourceRows()) {
        const MinerFacts &facts = fleet.facts(row);
        ++models[facts.model];
        ++firmware[facts.firmware];
        if (facts.failed)
            ++summary.m_failed;
    }
    summary.m_models = sorted(models, NaturalOrder::Mode::Text);
    summary.m_firmware = sorted(firmware, NaturalOrder::Mode::Version);
    return summary;
}

QString FleetSummary::text(const ScreenTexts &texts, int perList) const {
    QStringList parts{texts.shown(m_shown, m_total)};
    // Both lists are filled from the same rows, so with no row shown both are empty and left out.
    if (!m_models.isEmpty()) {
        parts << listed(texts.models(), m_models, texts, perList);
        parts << listed(texts.firmware(), m_firmware, texts, perList);
    }
    parts << texts.failures(m_failed);
    return parts.join(Separator);
}
