#pragma once

#include <QList>
#include <QPair>
#include <QString>

class MinerFilterProxy;
class ScreenTexts;

// The shown rows of the fleet in numbers: how many of the fleet are shown, how many of them run each
// model and each firmware version (most common first), and how many failed their last update.
class FleetSummary final {
public:
    using Counts = QList<QPair<QString, qint64>>;

    static FleetSummary of(const MinerFilterProxy &shown);

    qint64 shown() const { return m_shown; }
    qint64 total() const { return m_total; }
    qint64 failed() const { return m_failed; }
    // Empty names stand for miners that have not reported one yet.
    const Counts &models() const { return m_models; }
    const Counts &firmware() const { return m_firmware; }

    // One line; each list names at most `perList` entries and counts the rest.
    QString text(const ScreenTexts &texts, int perList) const;

private:
    qint64 m_shown = 0;
    qint64 m_total = 0;
    qint64 m_failed = 0;
    Counts m_models;
    Counts m_firmware;
};
