/*
 * Turns the change signals of a set of miners into progress text for a writer callback. After
 * start, a change reaches onChanged, which derives the miner's stage and, in plain style, writes a
 * line when the stage is new. In live style it queues a line for an ended miner and arms a timer,
 * whose redraw replaces the old block with the queued lines and a new block. The per-miner vectors
 * share the index of m_miners, and finish ends the connections before the last frame.
 */
#include "cli/update_progress_view.h"

#include "cli/console.h"
#include "core/miner/miner.h"

namespace {

constexpr int BarWidth = 24;
const QString Escape = QStringLiteral("\x1b[");
const QString ClearLine = QStringLiteral("\r\x1b[2K");
const QString ClearBelow = QStringLiteral("\x1b[J");
const QString Green = QStringLiteral("\x1b[32m");
const QString Red = QStringLiteral("\x1b[31m");
const QString Reset = QStringLiteral("\x1b[0m");

bool isEnd(UpdateStage::Value stage) {
    return stage == UpdateStage::Succeeded || stage == UpdateStage::Failed;
}

} // namespace

// The three per-miner vectors take their size from m_miners, not from the moved-from argument;
// this relies on m_miners being declared before them.
UpdateProgressView::UpdateProgressView(std::vector<MinerPtr> miners, Style style, Writer writer, QObject *parent)
    : QObject(parent), m_miners(std::move(miners)), m_style(style), m_write(std::move(writer)),
      m_started(m_miners.size(), false), m_shown(m_miners.size(), UpdateStage::Waiting),
      m_ended(m_miners.size(), false) {
    for (const MinerPtr &miner : m_miners)
        m_addressWidth = std::max(m_addressWidth, miner->name().size());
    m_redrawTimer.setSingleShot(true);
    m_redrawTimer.setInterval(RedrawInterval);
    connect(&m_redrawTimer, &QTimer::timeout, this, &UpdateProgressView::redraw);
}

void UpdateProgressView::start() {
    // Set before the first redraw, which draws the block only while this is true.
    m_following = true;
    for (size_t i = 0; i < m_miners.size(); ++i)
        connect(m_miners[i].get(), &Miner::changed, this, [this, i] { onChanged(i); });
    if (m_style.live)
        redraw();
}

void UpdateProgressView::finish() {
    if (!m_following)
        return;
    for (const MinerPtr &miner : m_miners)
        disconnect(miner.get(), &Miner::changed, this, nullptr);
    // Cleared before the last redraw, which then erases the block and leaves just the permanent
    // lines, including end lines still queued for the timer.
    m_following = false;
    m_redrawTimer.stop();
    if (m_style.live)
        redraw();
}

void UpdateProgressView::note(const QString &text) {
    if (!m_style.live) {
        Console::err(text + QLatin1Char('\n'));
        return;
    }
    // On a terminal the note joins the permanent lines, so it cannot tear the block apart.
    m_pendingLines << text;
    // Drawn at once instead of through the timer. After finish this still prints the note, without
    // a block.
    redraw();
}

void UpdateProgressView::setStatus(const QString &text) {
    if (!m_style.live || text == m_status)
        return;
    m_status = text;
    redraw();
}

int UpdateProgressView::runningCount() const {
    int running = 0;
    for (size_t i = 0; i < m_miners.size(); ++i) {
        const UpdateStage::Value stage = stageOf(i);
        // Adds 0 or 1. Failing still counts as running, because isEnd accepts just Succeeded and
        // Failed.
        running += stage != UpdateStage::Waiting && !isEnd(stage);
    }
    return running;
}

UpdateStage::Value UpdateProgressView::stageOf(size_t index) const {
    return UpdateStage::of(*m_miners[index], m_started[index]);
}

// The started flag latches: once true it is not worked out again, so a later status that looks
// untouched cannot put the miner back to Waiting. It has to be updated before stageOf, which reads
// it.
void UpdateProgressView::onChanged(size_t index) {
    const MinerStatus &status = m_miners[index]->status();
    // The first step of an update always clears hasProgress, so an untouched status means "not begun".
    if (!m_started[index])
        m_started[index] = !status.hasProgress() || status.progress() > 0 || status.hasSuccess() || status.hasError();
    const UpdateStage::Value stage = stageOf(index);
    if (m_style.live) {
        // A miner may signal again after its end; m_ended keeps its permanent line from being
        // queued twice.
        if (isEnd(stage) && !m_ended[index]) {
            m_ended[index] = true;
            m_pendingLines << endLine(index);
        }
        // A running timer is left alone. Restarting it on each change would postpone the redraw
        // for as long as changes arrive faster than the interval.
        if (!m_redrawTimer.isActive())
            m_redrawTimer.start();
        return;
    }
    // A failure gets its line once its reason is known.
    if (stage == m_shown[index] || stage == UpdateStage::Failing)
        return;
    m_shown[index] = stage;
    m_write(isEnd(stage)
                ? endLine(index) + QLatin1Char('\n')
                : m_miners[index]->name() + QStringLiteral(": ") + UpdateStage::label(stage) + QLatin1Char('\n'));
}

QString UpdateProgressView::endLine(size_t index) const {
    const Miner &miner = *m_miners[index];
    const UpdateStage::Value stage = stageOf(index);
    QString line = miner.name() + QStringLiteral(": ") + UpdateStage::label(stage);
    if (stage == UpdateStage::Failed)
        line += QStringLiteral(": ") + Console::printable(miner.lastUpdate().failureText);
    // Cut first, colored second: the color codes add characters but no columns, and cutting
    // afterwards could drop the closing Reset.
    if (m_style.live)
        return colored(fitted(line), stage);
    return line;
}

QString UpdateProgressView::barLine(size_t index) const {
    const MinerStatus &status = m_miners[index]->status();
    // Progress 0.5 gives 50 percent and 50 * 24 / 100 = 12 filled cells; 99 percent gives 23, so
    // the bar is full only at 100. The clamp keeps the count of empty cells from going negative.
    const int percent = static_cast<int>(std::clamp(status.progress(), 0.0, 1.0) * 100);
    const int filled = percent * BarWidth / 100;
    const QString bar = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                        QString(BarWidth - filled, QLatin1Char('-')) + QLatin1Char(']');
    return fitted(m_miners[index]->name().leftJustified(m_addressWidth) + QLatin1Char(' ') + bar +
                  QStringLiteral(" %1% ").arg(percent, 3) + UpdateStage::label(stageOf(index)));
}

QString UpdateProgressView::totalsLine() const {
    int waiting = 0, running = 0, updated = 0, failed = 0;
    for (size_t i = 0; i < m_miners.size(); ++i) {
        switch (stageOf(i)) {
        case UpdateStage::Waiting:
            ++waiting;
            break;
        case UpdateStage::Succeeded:
            ++updated;
            break;
        case UpdateStage::Failed:
            ++failed;
            break;
        // The same stages that runningCount counts: begun but not ended.
        default:
            ++running;
        }
    }
    return fitted(QStringLiteral("%1 running, %2 waiting, %3 updated, %4 failed")
                      .arg(running)
                      .arg(waiting)
                      .arg(updated)
                      .arg(failed));
}

QString UpdateProgressView::fitted(const QString &line) const {
    // A line as wide as the terminal would wrap and break the cursor arithmetic of the redraw.
    const qsizetype room = std::max(1, m_style.width - 1);
    // At width 80 up to 79 characters stay; a width of 1 or less still leaves one.
    return line.size() > room ? line.left(room) : line;
}

QString UpdateProgressView::colored(const QString &line, UpdateStage::Value stage) const {
    if (!m_style.color || !isEnd(stage))
        return line;
    return (stage == UpdateStage::Succeeded ? Green : Red) + line + Reset;
}

void UpdateProgressView::redraw() {
    QString frame;
    // Moves up to the first line of the previous block, three lines for two bars and the totals.
    // Skipped at zero, since terminals read a count of 0 as 1.
    if (m_blockLines > 0)
        frame += Escape + QString::number(m_blockLines) + QLatin1Char('A');
    frame += QLatin1Char('\r') + ClearBelow;
    for (const QString &line : std::as_const(m_pendingLines))
        frame += line + QLatin1Char('\n');
    // Queued lines are printed once and not counted in m_blockLines, so the next redraw starts
    // below them and leaves them standing.
    m_pendingLines.clear();
    m_blockLines = 0;
    if (m_following) {
        for (size_t i = 0; i < m_miners.size(); ++i) {
            const UpdateStage::Value stage = stageOf(i);
            if (stage != UpdateStage::Waiting && !isEnd(stage)) {
                frame += ClearLine + barLine(i) + QLatin1Char('\n');
                ++m_blockLines;
            }
        }
        // Each block line ends in a line break and adds one to m_blockLines; the next frame's
        // upward move depends on the two agreeing.
        frame += ClearLine + totalsLine() + QLatin1Char('\n');
        ++m_blockLines;
        if (!m_status.isEmpty()) {
            frame += ClearLine + fitted(m_status) + QLatin1Char('\n');
            ++m_blockLines;
        }
    }
    m_write(frame);
}
