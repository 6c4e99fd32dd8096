/*
 * Builds the history page: filter fields, the table, two notices and the roll-back of the current
 * row's rollout. Signals of the history drive it: its opening reloads at once, new records reload
 * through a timer, and each model reset renews the count and the roll-back button. A roll-back
 * goes in steps: the rollout's attempts are read, a plan is made against the present fleet, the
 * operator confirms it, and the staged rollout starts. After each wait the objects still needed
 * are checked again, since page or fleet may be gone by then.
 */
#include "ui/history/history_view.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/rollback_plan.h"
#include "core/history/update_history.h"
#include "core/settings/settings.h"
#include "ui/app/application_objects.h"
#include "ui/app/localizations.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/app/theme.h"
#include "ui/history/history_filter.h"
#include "ui/history/history_model.h"
#include "ui/widgets/alert_dialog.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/notice_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Kind = MinerUpdateOutcome::Kind;

// The outcome choices after "all", in the order of the combo box.
const QList<Kind> OutcomeChoices{Kind::Succeeded, Kind::NotConfirmed,   Kind::Failed,     Kind::Cancelled,
                                 Kind::NoUpdate,  Kind::AlreadyCurrent, Kind::Unreadable, Kind::NotStarted};

// Miners named one per line in the roll-back's question; the rest are counted: the rollout may
// have been the whole farm.
constexpr qsizetype RollbackLinesShown = 8;

} // namespace

// Takes the history and the fleet from the application's objects. The other constructor sets no
// fleet, and without one the roll-back button stays disabled.
HistoryView::HistoryView(QWidget *parent) : HistoryView(ApplicationObjects::of(parent).get<UpdateHistory>(), parent) {
    setFleet(&ApplicationObjects::of(parent).get<MinerManager>());
}

HistoryView::HistoryView(UpdateHistory &history, QWidget *parent)
    : QWidget(parent), m_history(&history), m_model(new HistoryModel(this)), m_filter(new HistoryFilter(m_model, this)),
      m_table(new QTableView(this)) {
    setObjectName(QStringLiteral("historyView"));
    m_model->setHistory(&history);

    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are chosen whole: Tab leaves the table for the page's actions instead of walking its cells.
    m_table->setTabKeyNavigation(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("historyProblem"));
    // The text carries failure reasons made elsewhere; left to itself, QLabel would guess the
    // format and could take such a text for markup.
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setContentsMargins(8, 0, 8, 6);
    m_problem->hide();

    m_notRecorded = new QLabel(this);
    m_notRecorded->setObjectName(QStringLiteral("historyNotRecorded"));
    m_notRecorded->setTextFormat(Qt::PlainText);
    m_notRecorded->setWordWrap(true);
    m_notRecorded->setContentsMargins(8, 0, 8, 6);
    m_notRecorded->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildToolBar());
    layout->addWidget(m_problem);
    layout->addWidget(m_notRecorded);
    layout->addWidget(m_table, 1);

    // Single shot: each burst of records starts it anew through scheduleReload.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(ReloadDelayMs);
    connect(&m_reloadTimer, &QTimer::timeout, this, &HistoryView::reload);
    // While the history is still opening, reload returns without reading, so the first rows depend
    // on this signal.
    connect(&history, &UpdateHistory::opened, this, [this] {
        reload();
        showNotRecorded();
    });
    connect(&history, &UpdateHistory::recorded, this, &HistoryView::scheduleReload);
    connect(&history, &UpdateHistory::unrecordedChanged, this, &HistoryView::showNotRecorded);
    // Records that waited in the journal are rows now.
    connect(&history, &UpdateHistory::journalMerged, this, [this] {
        showNotRecorded();
        scheduleReload();
    });
    // The proxy passes on the model's reset. The model clears its reading flag and stores both
    // counts before the reset ends, so the label gets the new figures here.
    connect(m_filter, &QAbstractItemModel::modelReset, this, &HistoryView::showCount);
    connect(m_model, &HistoryModel::readFailed, this, &HistoryView::showProblem);
    // setModel gives the table a new selection model, so this connection has to come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this, &HistoryView::showRollbackAction);
    // A reset clears the current row without a currentChanged signal; without this connection the
    // button would stay enabled for a row that is gone.
    connect(m_filter, &QAbstractItemModel::modelReset, this, &HistoryView::showRollbackAction);
    // Rows arrive after the table may have taken the focus: the keyboard starts on the first, as it
    // would had they been there when the focus came.
    connect(m_filter, &QAbstractItemModel::modelReset, this, [this] {
        if (m_table->hasFocus() && !m_table->currentIndex().isValid() && m_filter->rowCount() > 0)
            m_table->setCurrentIndex(m_filter->index(0, 0));
    });

    // The widgets get their texts only here, and the outcome box its entries. It comes before the
    // first reload so that the page is complete when rows arrive.
    retranslate();
    reload();
    showNotRecorded();
}

// Connects the fields straight to m_filter, which must therefore exist before this is called.
QWidget *HistoryView::buildToolBar() {
    auto *bar = new QWidget(this);
    auto *line = new QHBoxLayout(bar);
    line->setContentsMargins(8, 6, 8, 6);

    const QColor iconColour = palette().color(QPalette::PlaceholderText);
    m_miner = new QLineEdit(bar);
    m_miner->setObjectName(QStringLiteral("historyMinerFilter"));
    m_miner->setClearButtonEnabled(true);
    m_miner->addAction(Icons::icon(QStringLiteral("search"), iconColour), QLineEdit::LeadingPosition);
    // Each edit that changes the trimmed text starts a read at once. Answers may overlap, but the
    // model keeps only that of the latest.
    connect(m_miner, &QLineEdit::textChanged, m_filter, &HistoryFilter::setMinerText);

    m_rollout = new QLineEdit(bar);
    m_rollout->setObjectName(QStringLiteral("historyRolloutFilter"));
    m_rollout->setClearButtonEnabled(true);
    connect(m_rollout, &QLineEdit::textChanged, m_filter, &HistoryFilter::setRolloutText);

    m_outcome = new QComboBox(bar);
    m_outcome->setObjectName(QStringLiteral("historyOutcomeFilter"));
    // Entry 0 means all outcomes, so the choices are shifted by one: entry 3 is
    // OutcomeChoices.at(2), Failed. The index -1 of an empty box also means no outcome filter.
    connect(m_outcome, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_filter->setOutcome(index > 0 && index <= OutcomeChoices.size()
                                 ? std::optional<Kind>(OutcomeChoices.at(index - 1))
                                 : std::nullopt);
    });

    m_reload = new QToolButton(bar);
    m_reload->setObjectName(QStringLiteral("historyReloadButton"));
    m_reload->setAutoRaise(true);
    m_reload->setFocusPolicy(Qt::StrongFocus);
    m_reload->setIconSize(QSize(20, 20));
    connect(m_reload, &QToolButton::clicked, this, &HistoryView::reload);

    m_rollback = new QPushButton(bar);
    m_rollback->setObjectName(QStringLiteral("historyRollbackButton"));
    // showRollbackAction enables it once a row with a rollout is current and the fleet can be
    // updated.
    m_rollback->setEnabled(false);
    m_rollback->setAutoDefault(false);
    connect(m_rollback, &QPushButton::clicked, this, &HistoryView::onRollbackPressed);

    m_count = new QLabel(bar);
    m_count->setObjectName(QStringLiteral("historyCount"));
    m_count->setTextFormat(Qt::PlainText);

    line->addWidget(m_miner, 2);
    line->addWidget(m_rollout, 1);
    line->addWidget(m_outcome);
    line->addWidget(m_reload);
    line->addWidget(m_rollback);
    line->addWidget(m_count);
    return bar;
}

// Runs once at construction and again with each change of language, so it must keep what the user
// has chosen and typed.
void HistoryView::retranslate() {
    const ScreenTexts texts = ScreenTexts::of(this);
    m_model->setLanguage(texts.languageCode());
    m_miner->setPlaceholderText(texts.historyMinerFilter());
    m_miner->setAccessibleName(texts.historyMinerFilter());
    m_rollout->setPlaceholderText(texts.historyRolloutFilter());
    m_rollout->setAccessibleName(texts.historyRolloutFilter());
    m_outcome->setAccessibleName(texts.historyOutcomeFilter());
    // At the first call the box is empty and its index is -1, which becomes 0, the entry for all
    // outcomes.
    const int chosen = std::max(0, m_outcome->currentIndex());
    {
        // Unblocked, refilling would change the filter twice. With Failed chosen, clear() would
        // report -1 and drop the outcome, and setting entry 3 again would bring it back, each
        // starting a read although nothing was chosen anew.
        const QSignalBlocker blocker(m_outcome);
        m_outcome->clear();
        m_outcome->addItem(texts.outcomeAll());
        for (const Kind kind : OutcomeChoices)
            m_outcome->addItem(texts.outcome(kind));
        m_outcome->setCurrentIndex(chosen);
    }
    m_reload->setIcon(Icons::icon(QStringLiteral("autorenew"), palette().color(QPalette::ButtonText)));
    m_reload->setToolTip(texts.historyReload());
    m_reload->setAccessibleName(texts.historyReload());
    m_table->setAccessibleName(texts.history());
    m_rollback->setText(texts.rollbackRollout());
    showCount();
    if (m_notRecorded)
        showNotRecorded();
}

void HistoryView::reload() {
    // This read also covers the records the timer was waiting for, so a second one soon after
    // would be wasted.
    m_reloadTimer.stop();
    QString problem;
    if (!m_history) {
        problem = QStringLiteral("it is closed");
    } else if (!m_history->isReady()) {
        // Opening goes on off the window's thread; its end reloads.
        showCount();
        return;
    } else if (!m_history->isOpen()) {
        problem = m_history->openFailure();
    } else {
        // Only starts the read. If it fails, readFailed brings the reason to showProblem later.
        m_model->reload();
    }
    // Called after the model's reload, which has raised the reading flag by then; before it, the
    // label would still show the old counts as current.
    showCount();
    if (problem.isEmpty())
        m_problem->hide();
    else
        showProblem(problem);
}

// The colour is worked out from the page's palette at each call, so a problem shown after a change
// of theme gets the new theme's error colour.
void HistoryView::showProblem(const QString &problem) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Theme::errorColour(colours));
    m_problem->setPalette(colours);
    m_problem->setText(ScreenTexts::of(this).historyUnavailable(problem));
    m_problem->show();
}

void HistoryView::showNotRecorded() {
    // Said on the page for as long as it matters, not only once in the event log.
    const int count = m_history ? m_history->unrecorded() : 0;
    // Ownership is asked for only once the history is ready. With the history gone, all three
    // values fall back to zero or false and the notice is hidden.
    const bool newer = m_history && m_history->isReady() && m_history->isOwnedByNewer();
    const int waiting = m_history ? m_history->waiting() : 0;
    m_notRecorded->setVisible(count > 0 || newer || waiting > 0);
    if (count == 0 && !newer && waiting == 0)
        return;
    const ScreenTexts texts = ScreenTexts::of(this);
    QStringList lines;
    // A newer version's file is read as far as this one understands it and never written.
    if (newer)
        lines << texts.historyNewerOwner();
    if (waiting > 0)
        lines << texts.historyWaiting(waiting);
    if (count > 0)
        lines << texts.historyNotRecorded(count, m_history->recordingProblem());
    // One line for each condition that holds: 5 waiting and 2 not recorded give two lines, a newer
    // owner as well gives three.
    const QString notice = lines.join(QLatin1Char('\n'));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Theme::errorColour(colours));
    m_notRecorded->setPalette(colours);
    m_notRecorded->setText(notice);
}

// The counts are those of the last reload. Pages scrolled in later do not change them, so the
// label gives the attempts that match, not the rows held in memory.
void HistoryView::showCount() {
    if (!m_count)
        return;
    const ScreenTexts texts = ScreenTexts::of(this);
    // The history's opening and the read of the first page look the same to the user. Once the
    // history is gone nothing is being read, and the model's counts are shown as they are.
    if (m_history && (!m_history->isReady() || m_model->isReading()))
        m_count->setText(texts.historyReading());
    else
        m_count->setText(texts.historyShown(m_model->matchingCount(), m_model->totalCount()));
}

// A running timer is left alone, not restarted: restarting would put the read off for as long as
// records keep coming. A steady stream is thus read about once per ReloadDelayMs.
void HistoryView::scheduleReload() {
    // A rollout records attempts in bursts: one read serves a whole burst.
    if (!m_reloadTimer.isActive())
        m_reloadTimer.start();
}

// Reads again whenever the page comes into view. The reset that follows drops the current row and
// the pages scrolled in.
void HistoryView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    reload();
}

void HistoryView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

void HistoryView::setFleet(MinerManager *fleet) {
    m_fleet = fleet;
    if (fleet) {
        // Either signal has canUpdate asked again, so the button follows the fleet's work even
        // while the current row stays the same.
        FleetOperations &operations = FleetOperations::of(*fleet);
        connect(&operations, &FleetOperations::activityChanged, this, &HistoryView::showRollbackAction);
        connect(&operations.rollout(), &StagedRollout::stateChanged, this, &HistoryView::showRollbackAction);
    }
    showRollbackAction();
}

// The identity proxy keeps row numbers, so a table row is used on the model directly. A proxy that
// sorted or dropped rows would need mapToSource here, or the wrong rollout would be rolled back.
// The bound is checked because row() does not check it.
QString HistoryView::currentRollout() const {
    const QModelIndex current = m_table->currentIndex();
    if (!current.isValid() || current.row() >= m_model->rowCount())
        return {};
    return m_model->row(current.row()).attempt.rolloutId;
}

void HistoryView::showRollbackAction() {
    if (!m_rollback)
        return;
    // A rollout's rows only: an update of everything at once has no rollout to undo as a whole.
    m_rollback->setEnabled(m_fleet && FleetOperations::of(*m_fleet).canUpdate() && !currentRollout().isEmpty());
}

// Everything is asked again here, as the button's state dates from the last signal. The rollout's
// id is handed on by value, so choosing another row during the planning does not change what is
// rolled back.
void HistoryView::onRollbackPressed() {
    const QString rollout = currentRollout();
    if (!m_fleet || rollout.isEmpty() || !FleetOperations::of(*m_fleet).canUpdate())
        return;
    startDetached(planRollback(this, rollout));
}

// Works out the roll-back and ends by asking the operator; it starts nothing itself. The page is
// held through a QPointer because it may be closed during either wait.
QCoro::Task<> HistoryView::planRollback(QPointer<HistoryView> self, QString rolloutId) {
    std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    if (!self || !self->m_fleet || !self->m_history)
        co_return;
    // The rollout's attempts are read off the window's thread: a rollout of the whole farm is many rows.
    UpdateHistory::Filter filter;
    // A fresh filter with just the rollout's id: attempts that the page hides by miner or outcome
    // still count for the plan.
    filter.rolloutId = rolloutId;
    QList<UpdateAttempt> attempts;
    try {
        const UpdateHistory::Page page = co_await self->m_history->fetch(filter);
        for (const UpdateHistory::Row &row : page.rows)
            attempts << row.attempt;
    } catch (const Failure &failure) {
        if (self)
            self->showProblem(failure.text());
        co_return;
    }
    // The first check does not cover the second wait. The fleet is needed next, to compare the
    // recorded attempts with the miners as they are now.
    if (!self || !self->m_fleet)
        co_return;
    const RollbackPlan plan =
        RollbackPlan::of(std::move(rolloutId), attempts, {self->m_fleet->begin(), self->m_fleet->end()});
    self->confirmRollback(plan, settings);
}

void HistoryView::confirmRollback(const RollbackPlan &rollback, const std::shared_ptr<Settings> &settings) {
    // Nothing is flashed before the operator has seen, miner by miner, what goes back to which version
    // and which miners cannot be rolled back and why.
    const ScreenTexts texts = ScreenTexts::of(this);
    // The operator's update settings go into the plan here, and this same plan is later started,
    // so what is confirmed is what runs.
    UpdatePlan plan = rollback.plan(UpdateChoices::fromSettings(*settings));
    QStringList lines;
    qsizetype shown = 0;
    for (const UpdatePlan::Entry &entry : plan.entries()) {
        // The count goes on past the limit while lines stop: 11 flashed miners give 8 lines and a
        // count of 11, from which the line below names 3 more.
        if (entry.isFlashed() && ++shown <= RollbackLinesShown)
            lines << texts.rollbackLine(entry.address, entry.from, entry.to);
    }
    if (shown > RollbackLinesShown)
        lines << texts.more(shown - RollbackLinesShown);
    // Miners left out get a list and a limit of their own, so many flashed miners cannot crowd out
    // the reasons. Of 12 entries with 10 flashed, 2 are listed here.
    if (const qsizetype notFlashed = qsizetype(plan.entries().size()) - plan.flashedCount(); notFlashed > 0) {
        lines << texts.rollbackBlocked();
        qsizetype blocked = 0;
        for (const UpdatePlan::Entry &entry : plan.entries()) {
            if (!entry.isFlashed() && ++blocked <= RollbackLinesShown)
                lines << entry.address + QStringLiteral(": ") + texts.planReason(entry);
        }
        if (blocked > RollbackLinesShown)
            lines << texts.more(blocked - RollbackLinesShown);
    }

    auto *dialog = new AlertDialog;
    dialog->setObjectName(QStringLiteral("rollbackConfirmDialog"));
    dialog->setTitle(plan.flashedCount() == 0 ? texts.rollbackNothing(rollback.rolloutId())
                                              : texts.rollbackTitle(plan.flashedCount(), rollback.rolloutId()));
    dialog->setContent(lines.join(QLatin1Char('\n')));
    QPushButton *cancel = dialog->addButton(QStringLiteral("rollbackCancelButton"));
    cancel->setText(Localizations::of(this).cancel());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QPushButton *confirm = nullptr;
    // With nothing to flash there is no confirm button, so the dialog can only be dismissed and
    // the title says why.
    if (plan.flashedCount() > 0) {
        confirm = dialog->addButton(QStringLiteral("rollbackConfirmButton"));
        confirm->setText(texts.rollbackConfirm());
        connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    }
    // The plan is moved into the handler, so texts and counts drawn from it must be made above
    // this line. With the page as context, closing the page while the question is open also
    // cancels the roll-back.
    connect(dialog, &QDialog::finished, this, [this, plan = std::move(plan), settings](int result) {
        // The fleet may have moved on while the question was open.
        if (result == QDialog::Accepted && m_fleet && FleetOperations::of(*m_fleet).canUpdate())
            startDetached(startRollback(this, m_fleet, plan, settings));
    });
    Navigator::of(this).showDialog(dialog);
    (confirm ? confirm : cancel)->setFocus();
}

// Takes the fleet beside the page, not through it: the start does not need the page, and if the
// page closes meanwhile only the report of a refusal is lost.
QCoro::Task<> HistoryView::startRollback(QPointer<HistoryView> self, QPointer<MinerManager> fleet, UpdatePlan plan,
                                         std::shared_ptr<Settings> settings) {
    if (!fleet)
        co_return;
    // Held weakly because the rollout may be gone together with its fleet when the wait below
    // ends.
    QPointer<StagedRollout> rollout = &FleetOperations::of(*fleet).rollout();
    // Its progress and halts are the fleet screen's, as for any staged rollout.
    const UpdatePasswords::Source password = UpdatePasswords::from(std::move(settings));
    const StagedRollout::State state = co_await rollout->start(std::move(plan), password);
    // Only a refused start is reported here.
    if (!self || !rollout || state != StagedRollout::State::NotStarted)
        co_return;
    // When another process holds the fleet, the failure text is only the detail, so a sentence
    // saying so goes before it.
    self->showRollbackRefusal(rollout->refusal() == Refusal::OtherProcess
                                  ? ScreenTexts::of(self).fleetHeldElsewhere() + QStringLiteral(": ") +
                                        rollout->failureText()
                                  : rollout->failureText());
}

void HistoryView::showRollbackRefusal(const QString &text) {
    auto *dialog = new NoticeDialog(NoticeDialog::Kind::Failure, ScreenTexts::of(this).rollbackRollout(), text,
                                    Localizations::of(this).ok());
    dialog->setObjectName(QStringLiteral("rollbackRefusedDialog"));
    // The dialog has no parent, so without a navigator to hand it to it must be deleted here or it
    // would leak.
    if (Navigator *navigator = Navigator::find(this))
        navigator->showDialog(dialog);
    else
        delete dialog;
}
