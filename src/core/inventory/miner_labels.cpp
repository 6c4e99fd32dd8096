/*
 * Builds, shows, searches and edits the labels of a miner. Tags are compared without regard to
 * case throughout, and the spelling that came first is the one kept when a repeat is dropped.
 */
#include "core/inventory/miner_labels.h"

QStringList MinerLabels::tagsOf(const QString &text) {
    QStringList tags;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        // " Hot, ,hot,new" gives "Hot" and "new".
        if (!tag.isEmpty() && !tags.contains(tag, Qt::CaseInsensitive))
            tags << tag;
    }
    return tags;
}

QString MinerLabels::text() const {
    QStringList parts;
    for (const QString &part : {site, rack, position}) {
        if (!part.isEmpty())
            parts << part;
    }
    if (!tags.isEmpty())
        parts << tagText();
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Site, rack and position must equal the whole value, while for a tag it is enough that one of the
// miner's tags does.
bool MinerLabels::matches(const QString &key, const QString &value) const {
    const QString name = key.trimmed().toLower();
    const QString wanted = value.trimmed();
    const auto same = [&wanted](const QString &text) { return text.compare(wanted, Qt::CaseInsensitive) == 0; };
    if (name == QLatin1String("site"))
        return same(site);
    if (name == QLatin1String("rack"))
        return same(rack);
    if (name == QLatin1String("position"))
        return same(position);
    if (name == QLatin1String("tag"))
        return tags.contains(wanted, Qt::CaseInsensitive);
    return false;
}

// Works on its own copy of the labels. A field that is set but empty clears the label; one that is
// not set leaves it alone.
MinerLabels LabelChange::appliedTo(MinerLabels labels) const {
    if (site)
        labels.site = site->trimmed();
    if (rack)
        labels.rack = rack->trimmed();
    if (position)
        labels.position = position->trimmed();
    // Removal comes before adding, so a tag named in both lists ends up present, in the added
    // spelling: "Hot" with "hot" removed and "HOT" added becomes "HOT".
    for (const QString &tag : removeTags)
        labels.tags.removeIf([&tag](const QString &had) { return had.compare(tag, Qt::CaseInsensitive) == 0; });
    for (const QString &tag : addTags) {
        if (!tag.trimmed().isEmpty() && !labels.tags.contains(tag.trimmed(), Qt::CaseInsensitive))
            labels.tags << tag.trimmed();
    }
    return labels;
}
