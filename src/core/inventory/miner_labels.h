#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where a miner stands in the farm and the operator's own words for it.
struct MinerLabels {
    QString site;
    QString rack;
    QString position;
    QStringList tags;

    bool operator==(const MinerLabels &) const = default;
    bool isEmpty() const { return site.isEmpty() && rack.isEmpty() && position.isEmpty() && tags.isEmpty(); }

    // The tags as stored and shown: "a, b".
    QString tagText() const { return tags.join(QStringLiteral(", ")); }
    // Tags typed or read from a file: split at commas, blanks trimmed, empty ones and repeats dropped.
    static QStringList tagsOf(const QString &text);
    // "site B · rack B3 · position 12 · tags", the parts that are set, for a column and for the search.
    QString text() const;
    // Whether the labels match a selector "site=X", "rack=X", "position=X" or "tag=X" (case ignored);
    // false for any other key.
    bool matches(const QString &key, const QString &value) const;
};

// A change of labels applied to many miners at once: what is set replaces, what is not stays.
struct LabelChange {
    std::optional<QString> site;
    std::optional<QString> rack;
    std::optional<QString> position;
    // Tags added to those the miner has, and tags taken away.
    QStringList addTags;
    QStringList removeTags;

    bool isEmpty() const { return !site && !rack && !position && addTags.isEmpty() && removeTags.isEmpty(); }
    MinerLabels appliedTo(MinerLabels labels) const;
};
