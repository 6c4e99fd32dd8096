#pragma once

#include "core/miner/miner_scan_range_by_intervals.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The command line, checked and converted: what to do and with which values.
struct CliArguments {
    enum class Command { Help, Version, Scan, Update, SettingsShow, SettingsSet, History, Inventory, Label };
    enum class Format { Table, Json, Csv };

    Command command = Command::Help;
    QString eventLogPath;
    bool noColor = false;

    // scan and update: the merged RANGE arguments; empty when none was given.
    std::vector<MinerScanRangeByIntervals::Interval> intervals;
    Format format = Format::Table;

    // update
    QList<QHostAddress> miners;
    bool all = false;
    std::optional<QString> channel;
    std::optional<int> parallel;
    bool passwordStdin = false;
    bool yes = false;
    // A staged rollout instead of all at once; canary and halt threshold default to the settings'.
    bool staged = false;
    std::optional<QString> canary;
    std::optional<int> haltAt;
    // The version to install instead of the channel's first entry, and whether it may be older than
    // a miner runs.
    std::optional<QString> targetVersion;
    bool allowDowngrade = false;
    // Also flash miners that already run the version to install.
    bool reinstall = false;
    // Wait while another process updates miners, instead of refusing at once.
    bool wait = false;

    // history: only this miner's attempts, only those that ended within the times (invalid: no
    // bound), at most this many.
    std::optional<QHostAddress> historyMiner;
    QString historyMac;
    QDateTime historySince;
    QDateTime historyUntil;
    std::optional<int> historyLimit;

    // scan: print what changed since the scan before instead of the fleet.
    bool changes = false;

    // inventory: only the missing miners; forget these missing miners (identities or addresses).
    bool missing = false;
    QStringList forget;

    // label: the miners (MACs or addresses as the inventory spells them), what to set, or a file to
    // import, or the export.
    QStringList labelMiners;
    std::optional<QString> site;
    std::optional<QString> rack;
    std::optional<QString> position;
    QStringList addTags;
    QStringList removeTags;
    QString importPath;
    bool exportLabels = false;

    // update: only the miners whose labels match KEY=VALUE (site, rack, position or tag).
    std::optional<std::pair<QString, QString>> labelSelector;

    // settings set
    QString key;
    std::optional<QString> value;
};
