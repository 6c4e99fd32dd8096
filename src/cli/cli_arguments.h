#pragma once

#include "core/miner/miner_scan_range_by_intervals.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <chrono>

#include <optional>
#include <utility>
#include <vector>

// The command line, checked and converted: what to do and with which values.
struct CliArguments {
    enum class Command {
        Help,
        Version,
        Scan,
        Update,
        SettingsShow,
        SettingsSet,
        SettingsPasswords,
        SettingsPassword,
        History,
        Rollback,
        Inventory,
        Label,
        RolloutList,
        RolloutShow,
        RolloutResume,
        RolloutAbandon
    };
    // What `settings password` does to the list of miner passwords.
    enum class PasswordAction { Add, Change, Rename, Remove, Up, Down };
    enum class Format { Table, Json, Csv };

    Command command = Command::Help;
    // help: the command words given with --help ("scan", "settings set"); empty for the whole help.
    QString helpTopic;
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

    // update --staged and rollback: the local time the first wave may start, the end of the daily
    // maintenance window after which no wave starts, and the pause between waves.
    std::optional<QTime> startAt;
    std::optional<QTime> windowUntil;
    std::optional<std::chrono::milliseconds> wavePause;

    // rollback: the rollout to undo, as the history names it; rollout show, resume and abandon: the
    // rollout.
    QString rolloutId;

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

    // settings password: the action, the password's name and, to rename it, the new name. A value
    // is never given here: it is read from standard input.
    PasswordAction passwordAction = PasswordAction::Add;
    QString passwordName;
    QString newPasswordName;
};
