/*
 * Translates three enums to their stored texts and back, with one constant table per enum serving
 * both directions, so the two cannot drift apart. The functions at the end only pick the table,
 * and the templates search it from the front. A value without an entry gives an empty string,
 * while a text without one gives nullopt.
 */
#include "core/history/history_names.h"

#include <array>
#include <utility>

namespace {

using Outcome = MinerUpdateOutcome::Kind;
using Stage = MinerStatus::Stage;
using FailureKind = Failure::Kind;

// The length is written out: a pair beyond it does not compile, while a length larger than the
// list leaves an entry with a null name at the end.
constexpr std::array<std::pair<Outcome, const char *>, 8> Outcomes{{
    {Outcome::Succeeded, "succeeded"},
    {Outcome::Failed, "failed"},
    {Outcome::NoUpdate, "no-update"},
    {Outcome::Unreadable, "unreadable"},
    {Outcome::NotStarted, "not-started"},
    {Outcome::NotConfirmed, "not-confirmed"},
    {Outcome::AlreadyCurrent, "already-current"},
    {Outcome::Cancelled, "cancelled"},
}};

// Texts must be unique only within their own table: "cancelled" stands here and among the
// outcomes.
constexpr std::array<std::pair<FailureKind, const char *>, 9> FailureKinds{{
    {FailureKind::Other, "other"},
    {FailureKind::Network, "network"},
    {FailureKind::TimeOut, "time-out"},
    {FailureKind::HttpStatus, "http-status"},
    {FailureKind::InvalidData, "invalid-data"},
    {FailureKind::Authentication, "authentication"},
    {FailureKind::Storage, "storage"},
    {FailureKind::CredentialStore, "credential-store"},
    {FailureKind::Cancelled, "cancelled"},
}};

constexpr std::array<std::pair<Stage, const char *>, 6> Stages{{
    {Stage::Idle, "idle"},
    {Stage::LoggingIn, "logging-in"},
    {Stage::Downloading, "downloading"},
    {Stage::Uploading, "uploading"},
    {Stage::Succeeded, "succeeded"},
    {Stage::Failed, "failed"},
}};

template <typename Enum, size_t N>
QString nameIn(const std::array<std::pair<Enum, const char *>, N> &table, Enum value) {
    for (const auto &[entry, name] : table) {
        if (entry == value)
            return QString::fromLatin1(name);
    }
    return {};
}

// The match is exact and case-sensitive: "time-out" gives TimeOut, while "Time-Out" or an empty
// column gives nullopt.
template <typename Enum, size_t N>
std::optional<Enum> valueIn(const std::array<std::pair<Enum, const char *>, N> &table, const QString &name) {
    for (const auto &[entry, entryName] : table) {
        if (name == QLatin1String(entryName))
            return entry;
    }
    return std::nullopt;
}

} // namespace

namespace HistoryNames {

QString outcome(MinerUpdateOutcome::Kind kind) {
    return nameIn(Outcomes, kind);
}

std::optional<MinerUpdateOutcome::Kind> outcomeOf(const QString &name) {
    return valueIn(Outcomes, name);
}

QString failureKind(Failure::Kind kind) {
    return nameIn(FailureKinds, kind);
}

std::optional<Failure::Kind> failureKindOf(const QString &name) {
    return valueIn(FailureKinds, name);
}

QString stage(MinerStatus::Stage stage) {
    return nameIn(Stages, stage);
}

std::optional<MinerStatus::Stage> stageOf(const QString &name) {
    return valueIn(Stages, name);
}

} // namespace HistoryNames
