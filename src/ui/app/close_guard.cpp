#include "ui/app/close_guard.h"

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/staged_rollout.h"
#include "core/history/update_history.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/widgets/alert_dialog.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>

namespace {
// How often the guard looks whether the stopped operation has ended.
constexpr std::chrono::milliseconds EndPoll{50};
} // namespace

CloseGuard::CloseGuard(QWidget &window, FleetOperations &operations, UpdateHistory &history, QObject *parent)
    : QObject(parent), m_window(window), m_operations(operations), m_history(history) {
    window.installEventFilter(this);
}

bool CloseGuard::wouldCut() const {
    return m_operations.isUpdating() || m_operations.rollout().isActive();
}

bool CloseGuard::isWaiting() const {
    const StagedRollout &rollout = m_operations.rollout();
    return rollout.state() == StagedRollout::State::Halted ||
           (rollout.state() == StagedRollout::State::Running && rollout.wait() != StagedRollout::Wait::None);
}

bool CloseGuard::eventFilter(QObject *watched, QEvent *event) {
    if (watched != &m_window || event->type() != QEvent::Close || m_closeNow || !wouldCut())
        return QObject::eventFilter(watched, event);
    event->ignore();
    if (!m_asking && !m_leaving)
        ask();
    return true;
}

void CloseGuard::ask() {
    m_asking = true;
    const ScreenTexts texts = ScreenTexts::of(&m_window);
    auto *dialog = new AlertDialog;
    dialog->setObjectName(QStringLiteral("closeGuardDialog"));
    // A rollout that waits has no transfer to cut: it is left as it stands, for the next start or
    // tavro-cli to resume.
    const bool waiting = isWaiting();
    dialog->setTitle(waiting ? texts.closeRolloutTitle() : texts.closeTitle());
    dialog->setContent(waiting ? texts.closeRolloutWaiting() : texts.closeUpdating());
    QPushButton *keep = dialog->addButton(QStringLiteral("closeKeepButton"));
    keep->setText(texts.closeKeep());
    connect(keep, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton *leave = dialog->addButton(QStringLiteral("closeAnywayButton"));
    leave->setText(waiting ? texts.closeLeave() : texts.closeAnyway());
    connect(leave, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(dialog, &QDialog::finished, this, [this](int result) {
        m_asking = false;
        if (result != QDialog::Accepted || m_leaving)
            return;
        m_leaving = true;
        // It may have started a wave while the question was open: then its transfers are cut as any are.
        if (isWaiting())
            startDetached(leaveThenClose(this));
        else
            startDetached(stopThenClose(this));
    });
    Navigator::of(&m_window).showDialog(dialog);
    // Keeping the work going is what a stray Enter should do.
    keep->setFocus();
}

QCoro::Task<> CloseGuard::leaveThenClose(QPointer<CloseGuard> self) {
    // What the history has not written yet (the rollout's last state among it) is written first.
    co_await self->m_history.flush(EndWait);
    if (!self)
        co_return;
    self->m_closeNow = true;
    self->m_window.close();
}

QCoro::Task<> CloseGuard::stopThenClose(QPointer<CloseGuard> self) {
    // No further miner starts, a halted rollout ends, and the running transfers are cut: each of
    // their miners ends with an outcome the history records.
    self->m_operations.stop();
    self->m_operations.cancelNow();
    QElapsedTimer clock;
    clock.start();
    while (self && self->wouldCut() && clock.elapsed() < EndWait.count())
        co_await delay(EndPoll);
    if (!self)
        co_return;
    const auto left = std::max(std::chrono::milliseconds(0), EndWait - std::chrono::milliseconds(clock.elapsed()));
    UpdateHistory &history = self->m_history;
    co_await history.flush(left);
    if (!self)
        co_return;
    self->m_closeNow = true;
    self->m_window.close();
}
