#pragma once

#include "cli/update_stage.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class Miner;

// Follows the miners of a bulk update and shows each one's progress.
//
// Live (a terminal): a block at the bottom holds a bar for every miner being updated and a line of
// totals; it is redrawn in place, at most every RedrawInterval. A miner that ends leaves the block
// as a permanent line above it, so the block never grows past the number of updates in flight.
// Plain (a pipe or file): one line whenever a miner reaches a new step, never per byte.
class UpdateProgressView final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateProgressView)

public:
    using MinerPtr = std::shared_ptr<Miner>;
    using Writer = std::function<void(const QString &text)>;

    struct Style {
        bool live = false;
        bool color = false;
        int width = 80;
    };

    static constexpr std::chrono::milliseconds RedrawInterval{100};

    UpdateProgressView(std::vector<MinerPtr> miners, Style style, Writer writer, QObject *parent = nullptr);

    // Starts following the miners; everything they do until finish is shown.
    void start();
    // Shows the final state and stops following.
    void finish();
    // A message for the user while the view runs, on its own line.
    void note(const QString &text);
    // Live: a line under the totals, replaced by the next one (a countdown); empty removes it.
    void setStatus(const QString &text);

    // Whether the update of the miner at this position has begun.
    bool hasStarted(size_t index) const { return m_started[index]; }
    // Updates begun and not yet ended.
    int runningCount() const;

private:
    void onChanged(size_t index);
    void redraw();
    QString endLine(size_t index) const;
    QString barLine(size_t index) const;
    QString totalsLine() const;
    QString fitted(const QString &line) const;
    QString colored(const QString &line, UpdateStage::Value stage) const;
    UpdateStage::Value stageOf(size_t index) const;

    std::vector<MinerPtr> m_miners;
    Style m_style;
    Writer m_write;
    qsizetype m_addressWidth = 0;
    std::vector<bool> m_started;
    // Plain: the step last written per miner. Live: whether the miner's end line has been written.
    std::vector<UpdateStage::Value> m_shown;
    std::vector<bool> m_ended;
    QStringList m_pendingLines; // permanent lines for the next live redraw
    int m_blockLines = 0;
    QString m_status;
    bool m_following = false;
    QTimer m_redrawTimer;
};
