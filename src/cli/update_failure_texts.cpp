/*
 * Collects from the event log why miner updates failed, so that a caller can ask for the reason by
 * miner later. Each added record passes through onRecord, which cuts matching error messages into
 * URL and text; textFor then looks up the same URL string.
 */
#include "update_failure_texts.h"

#include "eventlog/event_log.h"
#include "miner/miner.h"

namespace {
const QString FailedPrefix = QStringLiteral("Update installation failed on Miner ");
const QString Separator = QStringLiteral(": ");
} // namespace

UpdateFailureTexts::UpdateFailureTexts(EventLog &log, QObject *parent) : QObject(parent) {
    connect(&log, &EventLog::recordAdded, this, &UpdateFailureTexts::onRecord);
}

std::optional<QString> UpdateFailureTexts::textFor(const Miner &miner) const {
    const auto it = m_texts.constFind(miner.uri().toString());
    if (it == m_texts.cend())
        return std::nullopt;
    return *it;
}

void UpdateFailureTexts::onRecord(const EventRecord &record) {
    if (record.kind != EventRecord::Kind::Error || !record.message.startsWith(FailedPrefix))
        return;
    // "<prefix><url>: <text>"; a miner's URL holds no ": ".
    const qsizetype separator = record.message.indexOf(Separator, FailedPrefix.size());
    if (separator < 0)
        return;
    const QString url = record.message.mid(FailedPrefix.size(), separator - FailedPrefix.size());
    // Replaces an earlier text for this URL, so the latest failure wins.
    m_texts.insert(url, record.message.mid(separator + Separator.size()));
}
