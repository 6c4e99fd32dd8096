#pragma once

#include "eventlog/event_record.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class EventLog;
class Miner;

// Why a miner's update failed: the failure text of the error message that the miner writes to the
// event log, collected while a bulk update runs.
class UpdateFailureTexts final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateFailureTexts)

public:
    explicit UpdateFailureTexts(EventLog &log, QObject *parent = nullptr);

    // The text of the miner's last failed update; none when it has not failed.
    std::optional<QString> textFor(const Miner &miner) const;

private:
    void onRecord(const EventRecord &record);

    QHash<QString, QString> m_texts; // by the miner's URL
};
