/*
 * Shows the miner fleet as one page: a filter row, the list, a status line and the scan, update
 * and selection controls. The page begins with a loading indicator and builds the rest once the
 * settings have arrived, so slots that can run earlier check for that first. Selection lives in
 * the manager, and scan, update and rollout state in the fleet operations; the page sends requests
 * there and draws itself again from their signals, so it can be left and rebuilt while work goes
 * on. Filtering and sorting happen in a proxy over the list model, and its row numbers must be
 * mapped back before the model is asked about a miner. Long work runs as detached coroutines that
 * hold guarded pointers, because the page may be gone when they resume.
 */
#include "ui/miner/miner_korvel_os_view.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/fleet/fleet_operations.h"
#include "core/fleet/miner_manager.h"
#include "core/fleet/staged_rollout.h"
#include "core/miner/fleet_csv.h"
#include "core/miner/miner_row.h"
#include "core/miner/miner_scan_range.h"
#include "core/settings/settings.h"
#include "ui/app/localizations.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/miner/column_title_button.h"
#include "ui/miner/fleet_summary.h"
#include "ui/miner/miner_column_header.h"
#include "ui/miner/miner_filter_proxy.h"
#include "ui/miner/miner_list_model.h"
#include "ui/miner/miner_list_view.h"
#include "ui/miner/update_confirm_dialog.h"
#include "ui/widgets/alert_dialog.h"
#include "ui/widgets/browser_launcher.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/busy_indicator.h"
#include "ui/widgets/cycle_check_box.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/notice_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int Gap = 12;
constexpr int IconSize = 20;
// The scan bar counts in thousandths of the scan, whatever the number of addresses, so its range
// is set once and only the value moves.
constexpr int ProgressSteps = 1000;

// The accent look of the page's two action buttons, as on the settings page.
// The keyboard focus turns the border white; unfocused it is there but clear, so the size stays.
const QString ActionButtonStyle = QStringLiteral(
    "QPushButton { background: #7A86F6; color: white; border: 2px solid transparent; border-radius: 18px;"
    " padding: 6px 18px; }"
    "QPushButton:focus { border-color: white; }"
    "QPushButton:hover { background: #6A76EA; }"
    "QPushButton:pressed { background: #5A66DA; }"
    "QPushButton:disabled { background: #B8B8C2; color: #F0F0F0; }");

const QColor ActionIconColour = Qt::white;

// Builds a flat icon button without an icon or a text. The callers leave those to retranslate(),
// which also gives the tool tip and the accessible name. StrongFocus lets both the Tab key and a
// click give it the focus.
QToolButton *iconButton(const QString &objectName, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(IconSize, IconSize));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The optional columns as the preference names them.
MinerRowLayout::ExtraColumns extraColumnsOf(const QString &text) {
    // Whole names are compared, case and spaces included: "mac,labels" turns both columns on,
    // "labels" only the second, and "none" or an unknown name turns on neither.
    const QStringList names = text.split(QLatin1Char(','));
    return {.mac = names.contains(QLatin1String("mac")), .labels = names.contains(QLatin1String("labels"))};
}

// The reverse of extraColumnsOf(). No extra column is written as the word "none", which reads back
// as neither column, so the stored preference is not an empty text.
QString textOf(MinerRowLayout::ExtraColumns extras) {
    QStringList names;
    if (extras.mac)
        names << QStringLiteral("mac");
    if (extras.labels)
        names << QStringLiteral("labels");
    return names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char(','));
}
} // namespace

// Only the loading page exists when the constructor returns. The model, the list and the buttons
// are made in showFleet(), after loadSettings() has the store, and code that may run before then
// has to test its pointers.
MinerKorvelOSView::MinerKorvelOSView(MinerManager &manager, QWidget *parent)
    : QWidget(parent), m_manager(manager), m_operations(FleetOperations::of(manager)),
      m_rollout(m_operations.rollout()), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("minerManagerView"));
    m_stack->addWidget(buildLoading());
    // Both timers fire once per start and are not restarted while they run. The first change of a
    // burst starts the wait and the later ones ride along, so a steady stream of changes still
    // gets drawn at each interval instead of pushing the drawing back for ever.
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(ProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &MinerKorvelOSView::showScanProgress);
    m_summaryTimer.setSingleShot(true);
    m_summaryTimer.setInterval(SummaryIntervalMs);
    connect(&m_summaryTimer, &QTimer::timeout, this, &MinerKorvelOSView::showSummary);
    // The task gets a QPointer rather than relying on this page, since the page can be deleted
    // while the store is still being opened.
    startDetached(loadSettings(this));
}

MinerKorvelOSView::~MinerKorvelOSView() = default;

QWidget *MinerKorvelOSView::buildLoading() {
    auto *loading = new QWidget(this);
    auto *column = new QVBoxLayout(loading);
    column->addStretch(1);
    auto *indicator = new BusyIndicator(40, loading);
    indicator->setObjectName(QStringLiteral("fleetLoadingIndicator"));
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    auto *label = new QLabel(LoadingText, loading);
    label->setObjectName(QStringLiteral("fleetLoadingText"));
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return loading;
}

QCoro::Task<> MinerKorvelOSView::loadSettings(QPointer<MinerKorvelOSView> self) {
    // A store that cannot be opened leaves the screen loading; the failure goes to the handler of
    // uncaught errors.
    std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    // The QPointer is null once the page has been destroyed during the wait. Nothing of the page
    // may be touched before this test.
    if (!self)
        co_return;
    self->m_settings = std::move(settings);
    self->showFleet();
}

// The order matters. The model comes before the proxy that wraps it, the filter row before the
// list because the compact button is set from the list's density, and all rows before orderTabs()
// and retranslate(), which reach into every one of them. The signals are connected after the
// widgets exist, so no slot meets a half-built page.
void MinerKorvelOSView::showFleet() {
    auto *fleet = new QWidget(this);
    auto *column = new QVBoxLayout(fleet);
    column->setContentsMargins(Gap, Gap, Gap, Gap);
    column->setSpacing(Gap);
    m_model = new MinerListModel(m_manager, this);
    m_model->setChannel(m_settings->softwareChannel());
    m_shown = new MinerFilterProxy(m_model, this);
    column->addWidget(buildFilterRow());
    m_list = new MinerListView(m_model, m_shown, fleet);
    // The density goes to the list before the button is checked. Checking the button runs
    // onCompactToggled(), which finds the list already at that density and returns; the other way
    // round, opening the page would write the preference back to the store.
    m_list->setDensity(m_settings->fleetCompactRows() ? MinerRowLayout::Density::Compact
                                                      : MinerRowLayout::Density::Regular);
    m_compact->setChecked(m_list->density() == MinerRowLayout::Density::Compact);
    connect(m_list, &MinerListView::rowToggled, this, &MinerKorvelOSView::onRowToggled);
    connect(m_list, &MinerListView::titleClicked, this, &MinerKorvelOSView::onTitleClicked);
    connect(m_list->header(), &MinerColumnHeader::sortRequested, this, &MinerKorvelOSView::onSortRequested);
    // The stored columns are applied through showExtraColumns(), which does not save. Only a
    // request from the header, connected below, goes through the slot that writes the preference.
    showExtraColumns(extraColumnsOf(m_settings->fleetColumns()));
    connect(m_list->header(), &MinerColumnHeader::extraColumnsRequested, this,
            &MinerKorvelOSView::onExtraColumnsRequested);
    column->addWidget(m_list, 1);
    column->addWidget(buildStatusRow());
    column->addWidget(buildToolRow());
    m_stack->addWidget(fleet);
    m_stack->setCurrentWidget(fleet);
    orderTabs();

    // A change of the selection or of the fleet comes back through this signal, whoever caused it,
    // so slots that change the selection need not update the counter and the box themselves.
    connect(&m_manager, &MinerManager::changed, this, &MinerKorvelOSView::redraw);
    connect(&m_operations, &FleetOperations::activityChanged, this, [this] {
        showScanProgress();
        redraw();
    });
    connect(&m_rollout, &StagedRollout::stateChanged, this, [this] {
        redraw();
        showSummary();
    });
    connect(&m_rollout, &StagedRollout::waveStarted, this, &MinerKorvelOSView::showSummary);
    // The countdown of a scheduled start, a pause or a closed window, once a second.
    connect(&m_rollout, &StagedRollout::waitChanged, this, &MinerKorvelOSView::showSummary);
    connect(&m_manager, &MinerManager::scanProgressChanged, this, [this] {
        // Sent after every probe: drawn a few times a second at most.
        if (!m_progressTimer.isActive())
            m_progressTimer.start();
    });
    const auto summaryLater = [this] {
        if (!m_summaryTimer.isActive())
            m_summaryTimer.start();
    };
    // Other rows are shown now, so the cached count of selected ones is void. It is only dropped
    // here and counted again by the next drawing that needs it.
    connect(m_shown, &MinerFilterProxy::shownRowsChanged, this, [this, summaryLater] {
        m_shownSelected.reset();
        summaryLater();
    });
    // A change of check marks only voids the cached count of selected rows. Any other change may
    // alter a miner's outcome, so it refreshes the bulk buttons at once and the summary after the
    // timer, as many rows can change in quick succession.
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this, summaryLater](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                if (roles.contains(Qt::CheckStateRole)) {
                    m_shownSelected.reset();
                    return;
                }
                // A miner's outcome may have made it one to retry, or no longer one.
                showBulkActions();
                summaryLater();
            });
    // Which shown miners are missing, and so never selected, follows the inventory's changes.
    connect(&m_operations, &FleetOperations::inventoryChangesNoted, this, [this] {
        m_shownSelected.reset();
        redraw();
    });
    // The widgets were built without texts. This first call fills them in, and the three after it
    // bring the page in line with work that may already have been running before it was built.
    retranslate();
    showInventoryChanges();
    showScanProgress();
    showSummary();
}

// Builds the row above the list. The lambdas use m_shown, so the proxy has to exist before this is
// called.
QWidget *MinerKorvelOSView::buildFilterRow() {
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);

    m_filter = new QLineEdit(row);
    m_filter->setObjectName(QStringLiteral("fleetFilter"));
    m_filter->setClearButtonEnabled(true);
    m_filter->addAction(Icons::icon(QStringLiteral("search"), palette().color(QPalette::PlaceholderText)),
                        QLineEdit::LeadingPosition);
    // Each keystroke filters the list. The redraw is needed because the select-all box and the
    // counter change their meaning when a filter starts or ends: from the whole fleet to the shown
    // rows and back.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_shown->setFilterText(text);
        redraw();
    });

    m_status = new QComboBox(row);
    m_status->setObjectName(QStringLiteral("statusFilter"));
    // The items carry the status as their data and get their texts later from retranslate(), by
    // position. The order here must therefore match the list of status texts there, or a label
    // would choose another filter than it names.
    for (const auto status :
         {MinerFilterProxy::Status::All, MinerFilterProxy::Status::Selected, MinerFilterProxy::Status::Failed,
          MinerFilterProxy::Status::Updated, MinerFilterProxy::Status::UpdateAvailable, MinerFilterProxy::Status::New,
          MinerFilterProxy::Status::Missing, MinerFilterProxy::Status::Moved, MinerFilterProxy::Status::Changed})
        m_status->addItem(QString(), QVariant::fromValue(static_cast<int>(status)));
    // Connected after the items are added. The first item added becomes the current one, and the
    // slot would then call showBulkActions() before the buttons of the status row exist.
    connect(m_status, &QComboBox::currentIndexChanged, this, [this] {
        m_shown->setStatus(static_cast<MinerFilterProxy::Status>(m_status->currentData().toInt()));
        showBulkActions();
        redraw();
    });

    m_compact = iconButton(QStringLiteral("compactRowsButton"), row);
    m_compact->setCheckable(true);
    connect(m_compact, &QToolButton::toggled, this, &MinerKorvelOSView::onCompactToggled);

    m_export = iconButton(QStringLiteral("exportButton"), row);
    connect(m_export, &QToolButton::clicked, this, &MinerKorvelOSView::onExportPressed);

    line->addWidget(m_filter, 1);
    line->addWidget(m_status);
    line->addWidget(m_compact);
    line->addWidget(m_export);
    return row;
}

// Builds the row below the list with all its widgets at once. Which of them are visible or enabled
// is decided later by showScanProgress(), showBulkActions(), showRollout(), showInterrupted() and
// showInventoryChanges(), so a new button needs its rule in one of those.
QWidget *MinerKorvelOSView::buildStatusRow() {
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);

    m_scanProgress = new QLabel(row);
    m_scanProgress->setObjectName(QStringLiteral("scanProgress"));
    m_scanBar = new QProgressBar(row);
    m_scanBar->setObjectName(QStringLiteral("scanProgressBar"));
    // A fixed range, even for a scan of nothing: Qt would draw a range from 0 to 0 as a moving
    // busy bar.
    m_scanBar->setRange(0, ProgressSteps);
    m_scanBar->setTextVisible(false);
    m_scanBar->setMaximumWidth(160);
    m_scanBar->setMaximumHeight(8);

    m_summary = new QLabel(row);
    m_summary->setObjectName(QStringLiteral("fleetSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    // The rollout's state leads the line and must never be cut: beside the buttons it wraps.
    m_summary->setWordWrap(true);
    m_summary->setMinimumWidth(0);
    // An ignored width hint keeps a long summary from widening the window. The label takes what
    // the layout's stretch leaves it and wraps inside that.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_selectFailed = new QPushButton(row);
    m_selectFailed->setObjectName(QStringLiteral("selectFailedButton"));
    m_selectFailed->setIcon(Icons::icon(QStringLiteral("replay"), palette().color(QPalette::ButtonText)));
    connect(m_selectFailed, &QPushButton::clicked, this, &MinerKorvelOSView::onSelectFailedPressed);

    m_stopAfterRunning = new QPushButton(row);
    m_stopAfterRunning->setObjectName(QStringLiteral("stopAfterRunningButton"));
    m_stopAfterRunning->setIcon(Icons::icon(QStringLiteral("stop_circle"), palette().color(QPalette::ButtonText)));
    connect(m_stopAfterRunning, &QPushButton::clicked, this, &MinerKorvelOSView::onStopAfterRunningPressed);
    // After a stop, while updates still run: cut them.
    m_cancelNow = new QPushButton(row);
    m_cancelNow->setObjectName(QStringLiteral("cancelNowButton"));
    m_cancelNow->setIcon(Icons::icon(QStringLiteral("error-fill"), palette().color(QPalette::ButtonText)));
    connect(m_cancelNow, &QPushButton::clicked, this, &MinerKorvelOSView::onCancelNowPressed);

    // Shown while a staged rollout is halted: the operator's three answers.
    m_resumeRollout = new QPushButton(row);
    m_resumeRollout->setObjectName(QStringLiteral("resumeRolloutButton"));
    // The lambda starts a detached task, so the click returns at once. The new state is drawn when
    // the rollout reports it.
    connect(m_resumeRollout, &QPushButton::clicked, this,
            [this] { startDetached(continueRollout(&m_rollout, RolloutAction::Resume)); });
    m_retryRollout = new QPushButton(row);
    m_retryRollout->setObjectName(QStringLiteral("retryRolloutButton"));
    connect(m_retryRollout, &QPushButton::clicked, this,
            [this] { startDetached(continueRollout(&m_rollout, RolloutAction::RetryFailed)); });
    m_stopRollout = new QPushButton(row);
    m_stopRollout->setObjectName(QStringLiteral("stopRolloutButton"));
    connect(m_stopRollout, &QPushButton::clicked, this, &MinerKorvelOSView::onStopRolloutPressed);

    // A rollout that a process ended before it did, kept by the history: go on with it, or end it.
    m_interrupted = new QLabel(row);
    m_interrupted->setObjectName(QStringLiteral("interruptedRollout"));
    m_interrupted->setTextFormat(Qt::PlainText);
    m_interrupted->setWordWrap(true);
    m_interrupted->hide();
    m_resumeInterrupted = new QPushButton(row);
    m_resumeInterrupted->setObjectName(QStringLiteral("resumeInterruptedButton"));
    m_resumeInterrupted->hide();
    connect(m_resumeInterrupted, &QPushButton::clicked, this, [this] {
        // Tested again at the click, since the list may have emptied or an update may have begun
        // since the button was enabled, and front() of an empty list is undefined.
        if (m_operations.interruptedRollouts().empty() || !m_settings || !m_operations.canUpdate())
            return;
        // The record is passed by value, so the task works on its own copy even if the list of
        // interrupted rollouts changes while it waits.
        startDetached(resumeInterrupted(this, &m_rollout, m_operations.interruptedRollouts().front(), m_settings));
    });
    m_abandonInterrupted = new QPushButton(row);
    m_abandonInterrupted->setObjectName(QStringLiteral("abandonInterruptedButton"));
    m_abandonInterrupted->hide();
    connect(m_abandonInterrupted, &QPushButton::clicked, this, &MinerKorvelOSView::onAbandonInterruptedPressed);
    // Records of interrupted rollouts can become known after the page is built, so their arrival
    // shows the label and its two buttons without waiting for a redraw.
    connect(&m_operations, &FleetOperations::interruptedNoted, this, &MinerKorvelOSView::showInterrupted);

    m_labelSelected = new QPushButton(row);
    m_labelSelected->setObjectName(QStringLiteral("labelSelectedButton"));
    connect(m_labelSelected, &QPushButton::clicked, this, &MinerKorvelOSView::onLabelPressed);

    // Shown with the missing miners: the inventory forgets them.
    m_forgetMissing = new QPushButton(row);
    m_forgetMissing->setObjectName(QStringLiteral("forgetMissingButton"));
    m_forgetMissing->hide();
    connect(m_forgetMissing, &QPushButton::clicked, this, &MinerKorvelOSView::onForgetMissingPressed);

    // What the last scan changed in the farm inventory, once it is recorded there.
    m_inventoryChanges = new QLabel(row);
    m_inventoryChanges->setObjectName(QStringLiteral("inventoryChanges"));
    m_inventoryChanges->setTextFormat(Qt::PlainText);
    m_inventoryChanges->hide();
    connect(&m_operations, &FleetOperations::inventoryChangesNoted, this, &MinerKorvelOSView::showInventoryChanges);

    line->addWidget(m_scanProgress);
    line->addWidget(m_scanBar);
    line->addWidget(m_inventoryChanges);
    // The summary and the interrupted text share the spare width equally while both are visible.
    // When the interrupted text is hidden, the summary has it all.
    line->addWidget(m_summary, 1);
    line->addWidget(m_interrupted, 1);
    line->addWidget(m_resumeInterrupted);
    line->addWidget(m_abandonInterrupted);
    line->addWidget(m_resumeRollout);
    line->addWidget(m_retryRollout);
    line->addWidget(m_stopRollout);
    line->addWidget(m_labelSelected);
    line->addWidget(m_forgetMissing);
    line->addWidget(m_selectFailed);
    line->addWidget(m_stopAfterRunning);
    line->addWidget(m_cancelNow);
    return row;
}

// Builds the bottom row. The counter and the box sit together in one widget so that the grid
// treats them as a single cell.
QWidget *MinerKorvelOSView::buildToolRow() {
    auto *row = new QWidget(this);
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);

    m_scanButton = new BusyButton(row);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_scanButton->setIconSize(QSize(IconSize, IconSize));
    m_scanButton->setIconName(QStringLiteral("search"), ActionIconColour);
    m_scanButton->setStyleSheet(ActionButtonStyle);
    m_scanButton->setCursor(Qt::PointingHandCursor);
    connect(m_scanButton, &QPushButton::clicked, this, &MinerKorvelOSView::onScanPressed);

    m_updateButton = new QPushButton(row);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_updateButton->setIconSize(QSize(IconSize, IconSize));
    m_updateButton->setIcon(Icons::icon(QStringLiteral("upload"), ActionIconColour));
    m_updateButton->setStyleSheet(ActionButtonStyle);
    m_updateButton->setCursor(Qt::PointingHandCursor);
    connect(m_updateButton, &QPushButton::clicked, this, &MinerKorvelOSView::onUpdatePressed);
    auto *update = new QWidget(row);
    auto *updateLine = new QHBoxLayout(update);
    updateLine->setContentsMargins(0, 0, 0, 0);
    updateLine->addWidget(m_updateButton);

    auto *selection = new QWidget(row);
    auto *selectionLine = new QHBoxLayout(selection);
    selectionLine->setContentsMargins(0, 0, 0, 0);
    m_counter = new QLabel(selection);
    m_counter->setObjectName(QStringLiteral("selectionCounter"));
    m_selectAll = new CycleCheckBox(selection);
    m_selectAll->setObjectName(QStringLiteral("selectAllBox"));
    // The clicked signal comes from the operator only. redraw() sets the box from code, which does
    // not emit it; with a signal for state changes each drawing would alter the selection again.
    connect(m_selectAll, &QCheckBox::clicked, this, &MinerKorvelOSView::onSelectAllClicked);
    selectionLine->addWidget(m_counter);
    selectionLine->addWidget(m_selectAll);

    // Three equal thirds: scan at the start, update in the middle, the selection at the end.
    grid->addWidget(m_scanButton, 0, 0, Qt::AlignLeading | Qt::AlignVCenter);
    grid->addWidget(update, 0, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    grid->addWidget(selection, 0, 2, Qt::AlignTrailing | Qt::AlignVCenter);
    for (int i = 0; i < 3; ++i)
        grid->setColumnStretch(i, 1);
    return row;
}

void MinerKorvelOSView::orderTabs() {
    // Top to bottom, as the page reads: the filters, the column titles, the rows, the actions.
    QList<QWidget *> chain{m_filter, m_status, m_compact, m_export};
    // The titles of the optional columns are chained as well, hidden or not, so a column turned on
    // later already has its place in the order.
    for (int column = 0; column < MinerRowLayout::AllColumnCount; ++column)
        chain << m_list->header()->title(column);
    chain << m_list << m_resumeInterrupted << m_abandonInterrupted << m_resumeRollout << m_retryRollout << m_stopRollout
          << m_labelSelected << m_forgetMissing << m_selectFailed << m_stopAfterRunning << m_cancelNow << m_scanButton
          << m_updateButton << m_selectAll;
    // Each call puts one widget right after its predecessor. Walking the list from the front links
    // them all: for A, B, C the calls are A to B, then B to C.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Asked of the operations each time instead of kept as a flag here, so a page built during a scan
// answers correctly from the start.
bool MinerKorvelOSView::isScanning() const {
    return m_operations.isScanning();
}

bool MinerKorvelOSView::isUpdating() const {
    return m_operations.isUpdating();
}

// The state of the select-all box while a filter is on. The counts are cached because redraw()
// runs often and counting visits every shown row; whatever changes the shown rows, their check
// marks or the missing miners must reset m_shownSelected. With 10 rows shown, 2 of them missing, 8
// selected gives a ticked box and 7 a partial one.
Qt::CheckState MinerKorvelOSView::shownSelectionState() {
    if (!m_shownSelected) {
        // Missing miners are never selected: the box is ticked once every other shown row is.
        qsizetype selected = 0;
        qsizetype selectable = 0;
        for (const int row : m_shown->shownSourceRows()) {
            selected += m_model->isSelected(row) ? 1 : 0;
            selectable += m_model->facts(row).change != InventoryChange::Missing ? 1 : 0;
        }
        m_shownSelected = selected;
        m_shownSelectable = selectable;
    }
    // Tested first. If only missing miners are shown, both counts are 0, and the comparison below
    // would tick the box with nothing selected. A filter that shows no row ends here as well.
    if (*m_shownSelected == 0)
        return Qt::Unchecked;
    return *m_shownSelected >= m_shownSelectable ? Qt::Checked : Qt::PartiallyChecked;
}

// Brings buttons, box and counter in line with the manager and the operations. It derives
// everything from their current state and keeps nothing between calls, so calling it once too
// often does no harm, and most slots simply end with it. It does not touch the summary, which has
// its own timer.
void MinerKorvelOSView::redraw() {
    if (!m_settings)
        return;
    // Each drawing hands the manager the current interval; an unchanged one costs nothing there, and
    // an interval saved on the settings page arrives when this page is shown again.
    m_manager.setRefreshDelay(m_settings->selfRefreshInterval());
    m_model->setChannel(m_settings->softwareChannel());
    // The button's busy look follows the scan alone, while its enabled state follows any activity:
    // during an update it is disabled without looking busy.
    m_scanButton->setBusy(m_operations.isScanning());
    // One operation at a time: no scan starts while the fleet updates.
    m_scanButton->setEnabled(m_operations.activity() == FleetOperations::Activity::Idle);
    // A halted rollout still holds the fleet's bulk update: it waits for the operator's answer.
    m_updateButton->setEnabled(!m_manager.isSelectionEmpty() && m_operations.canUpdate());
    // Rows cannot be ticked while miners are being updated. onRowToggled() makes the same test, so
    // a toggle that still arrives is ignored.
    m_list->setSelectionEnabled(!m_operations.isUpdating());
    showRollout();
    // While a filter is on, the box speaks for the shown rows.
    const Qt::CheckState allState = m_shown->isFiltering()         ? shownSelectionState()
                                    : m_manager.isSelectionEmpty() ? Qt::Unchecked
                                    : m_manager.isSelectionFull()  ? Qt::Checked
                                                                   : Qt::PartiallyChecked;
    // With a filter on, shownSelectionState() has just filled m_shownSelected, and the count of
    // hidden miners below reads it. The two must stay in this order, because reading the empty
    // optional would be undefined.
    m_selectAll->setCheckState(allState);
    // The numbers are the manager's own, so they are right on a page built afresh during a scan.
    const qsizetype selected = qsizetype(m_manager.selection().size());
    // The shown selected miners were counted for the box above while a filter is on.
    const qsizetype hidden = m_shown->isFiltering() ? selected - *m_shownSelected : 0;
    // With 12 miners selected and 9 of them shown, 3 are hidden and the text names 12 and 3, so
    // the operator knows the selection reaches beyond the list. With none hidden it gives the
    // selected miners and the fleet size, such as ( 12 / 40 ).
    m_counter->setText((hidden > 0
                            ? QStringLiteral("( %1 ) ").arg(ScreenTexts::of(this).selectionHidden(selected, hidden))
                            : QStringLiteral("( %1 / %2 ) ").arg(selected).arg(m_manager.size())) +
                       Localizations::of(this).selectAll());
    // Done here too because the selection decides whether labels can be given, and the operations'
    // state decides which of the stop buttons apply.
    showBulkActions();
}

// Follows the proxy's rows, so the miners come in the sorted order on screen. The update plan is
// built from this list and takes its order from it.
std::vector<std::shared_ptr<Miner>> MinerKorvelOSView::shownSelection() const {
    std::vector<std::shared_ptr<Miner>> miners;
    for (const int row : m_shown->shownSourceRows()) {
        if (m_model->isSelected(row))
            miners.push_back(m_model->miner(row));
    }
    return miners;
}

// Selected miners that the filter keeps off the screen: the manager's whole selection less the
// shown ones. With A, B and C selected and only A and C shown, the result is B. Miners are
// compared by object, not by address or name.
std::vector<std::shared_ptr<Miner>> MinerKorvelOSView::hiddenSelection() const {
    QSet<const Miner *> shown;
    for (const int row : m_shown->shownSourceRows()) {
        // Rows from fleetRowCount() on belong to miners known only from the inventory. They are
        // not in the manager's selection, so there is nothing to look up for them.
        if (row < m_model->fleetRowCount())
            shown.insert(m_model->miner(row).get());
    }
    std::vector<std::shared_ptr<Miner>> hidden = m_manager.selection();
    std::erase_if(hidden, [&shown](const std::shared_ptr<Miner> &miner) { return shown.contains(miner.get()); });
    return hidden;
}

// Sets the buttons that act on many miners. During an update the stop button is enabled at first;
// once a stop is requested it is disabled and the cancel button appears; once a cancel is
// requested that one stays visible but disabled. Outside an update the cancel button is hidden.
void MinerKorvelOSView::showBulkActions() {
    const bool updating = m_operations.isUpdating();
    m_selectFailed->setEnabled(!updating && m_model->failedCount() > 0);
    m_labelSelected->setEnabled(!updating && !m_manager.isSelectionEmpty());
    // Forgetting is offered only while the list is filtered to the missing miners, so the operator
    // sees exactly the rows it is going to act on.
    m_forgetMissing->setVisible(m_shown->status() == MinerFilterProxy::Status::Missing);
    m_forgetMissing->setEnabled(!updating && m_shown->rowCount() > 0);
    m_stopAfterRunning->setEnabled(updating && !m_operations.isStopRequested());
    m_cancelNow->setVisible(updating && m_operations.isStopRequested());
    m_cancelNow->setEnabled(updating && !m_operations.isCancelRequested());
}

// The three answers are visible only while the rollout is halted. Retrying is enabled only if some
// miner failed, since a halt can come without failures to repeat.
void MinerKorvelOSView::showRollout() {
    const bool halted = m_rollout.state() == StagedRollout::State::Halted;
    m_resumeRollout->setVisible(halted);
    m_retryRollout->setVisible(halted);
    m_retryRollout->setEnabled(halted && m_rollout.failedCount() > 0);
    m_stopRollout->setVisible(halted);
    showInterrupted();
}

// Offers to go on with a rollout that was cut short, or to end it. With several kept, only the
// first is offered. It stays hidden while a rollout is active, because the summary line then
// speaks for that one.
void MinerKorvelOSView::showInterrupted() {
    if (!m_interrupted)
        return;
    const std::vector<RolloutRecord> &interrupted = m_operations.interruptedRollouts();
    const bool shown = !interrupted.empty() && !m_rollout.isActive();
    m_interrupted->setVisible(shown);
    m_resumeInterrupted->setVisible(shown);
    m_abandonInterrupted->setVisible(shown);
    if (!shown)
        return;
    const RolloutRecord &kept = interrupted.front();
    // Everything not ended still counts as left, whether it was begun or not. Of 10 entries with 4
    // ended the text gets 6 and 10.
    const auto left = std::count_if(kept.entries.cbegin(), kept.entries.cend(), [](const RolloutRecord::Entry &entry) {
        return entry.progress != RolloutRecord::Progress::Ended;
    });
    const ScreenTexts texts = ScreenTexts::of(this);
    m_interrupted->setText(texts.interruptedRollout(kept.id, int(left), int(kept.entries.size())));
    // The label stays readable while an update holds the fleet, but neither answer can be given
    // until the operations accept one.
    m_resumeInterrupted->setEnabled(m_operations.canUpdate());
    m_abandonInterrupted->setEnabled(m_operations.canUpdate());
}

void MinerKorvelOSView::onAbandonInterruptedPressed() {
    if (m_operations.interruptedRollouts().empty() || !m_operations.canUpdate())
        return;
    startDetached(abandonInterrupted(this, &m_rollout, m_operations.interruptedRollouts().front()));
}

QCoro::Task<> MinerKorvelOSView::abandonInterrupted(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                                    RolloutRecord kept) {
    // A value here is the reason why the record could not be ended, and it is shown as a failure.
    // An empty optional means it worked and nothing is said.
    const std::optional<QString> refused = co_await rollout->abandon(std::move(kept));
    if (self && refused)
        self->showNotice(false, ScreenTexts::of(self).rolloutInterruptedTitle(), *refused,
                         QStringLiteral("rolloutInterruptedDialog"));
}

QCoro::Task<> MinerKorvelOSView::resumeInterrupted(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                                   RolloutRecord kept, std::shared_ptr<Settings> settings) {
    // The password source is made from the settings and handed to the rollout together with the
    // record, so the task does not need the page's own settings while it waits.
    const UpdatePasswords::Source password = UpdatePasswords::from(std::move(settings));
    const StagedRollout::State state = co_await rollout->resumeInterrupted(std::move(kept), password);
    // Only a rollout that did not start has a refusal to explain. One that did start reports
    // through its own signals, and a page or rollout deleted during the wait leaves nobody to
    // tell.
    if (!self || !rollout || state != StagedRollout::State::NotStarted)
        co_return;
    self->showRefusal(rollout->refusal(), rollout->failureText());
}

// Joins up to three parts with a dot: the wave, the wait and the reason of a halt. In wave 2 of 5
// during a pause that is the wave text followed by the countdown to the next one. It is empty
// without an active rollout, and showSummary() then drops the separator too.
QString MinerKorvelOSView::rolloutText() const {
    if (!m_rollout.isActive())
        return {};
    const ScreenTexts texts = ScreenTexts::of(this);
    QString wait;
    if (m_rollout.wait() != StagedRollout::Wait::None) {
        // The time left is measured on the rollout's own clock, not on the system's directly, so
        // the countdown agrees with the moment the rollout is waiting for.
        const QString left = RolloutSchedule::countdown(m_rollout.clock().now().msecsTo(m_rollout.waitingUntil()));
        wait = m_rollout.wait() == StagedRollout::Wait::Start   ? texts.startsIn(left)
               : m_rollout.wait() == StagedRollout::Wait::Pause ? texts.nextWaveIn(left)
                                                                : texts.windowOpensIn(left);
    }
    // Wave 0 means that no wave has begun, as before a scheduled start. There is no wave to name
    // yet, so the countdown stands alone.
    if (m_rollout.currentWave() == 0)
        return wait;
    QString text = texts.wave(m_rollout.currentWave(), m_rollout.waveCount());
    if (!wait.isEmpty())
        text += QStringLiteral(" · ") + wait;
    if (m_rollout.state() == StagedRollout::State::Halted)
        text += QStringLiteral(" · ") + texts.rolloutHalt(m_rollout.halt());
    return text;
}

// Shows or hides the scan's label and bar and fills them from the manager's numbers. The
// operations decide whether a scan runs, so a late timer tick after its end hides both and does
// not bring them back.
void MinerKorvelOSView::showScanProgress() {
    if (!m_scanProgress)
        return;
    const bool scanning = m_operations.isScanning();
    m_scanProgress->setVisible(scanning);
    m_scanBar->setVisible(scanning);
    if (!scanning)
        return;
    const ScanProgress &progress = m_manager.scanProgress();
    m_scanProgress->setText(ScreenTexts::of(this).scanProgress(progress.checked, progress.total, progress.found));
    // Multiplied before dividing: 128 of 512 addresses gives 128 * 1000 / 512 = 250, where whole
    // numbers divided first would give 0. A total of 0, before the number of addresses is known or
    // for an empty range, would divide by zero and shows an empty bar.
    m_scanBar->setValue(progress.total == 0 ? 0 : int(progress.checked * ProgressSteps / progress.total));
}

// Counts over the proxy, so the summary describes the shown miners and follows the filter. The
// label gets a shortened text, while the tool tip and the screen reader get the whole one, so
// nothing is lost to the limit.
void MinerKorvelOSView::showSummary() {
    if (!m_summary)
        return;
    const FleetSummary summary = FleetSummary::of(*m_shown);
    const ScreenTexts texts = ScreenTexts::of(this);
    // The rollout comes first: it is what the operator has to act on.
    const QString rollout = rolloutText();
    const QString lead = rollout.isEmpty() ? QString() : rollout + QStringLiteral(" · ");
    m_summary->setText(lead + summary.text(texts, SummaryEntries));
    const QString whole = lead + summary.text(texts, -1);
    m_summary->setToolTip(whole);
    m_summary->setAccessibleName(whole);
    m_summary->setAccessibleDescription(whole);
}

// Both events can arrive while the page is still loading. retranslate() and showInventoryChanges()
// test for that themselves; the icons are guarded here by m_selectFailed, which is built after the
// filter row and so implies that the two buttons there exist.
void MinerKorvelOSView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange) {
        retranslate();
        // Called separately because retranslate() leaves this line alone, and its text holds a
        // date written in the chosen language.
        showInventoryChanges();
    }
    if (event->type() == QEvent::PaletteChange && m_selectFailed) {
        // An icon is drawn in the colour given when it was made, so a change between light and
        // dark needs new ones. The icons of the action buttons have a fixed colour and can stay.
        m_selectFailed->setIcon(Icons::icon(QStringLiteral("replay"), palette().color(QPalette::ButtonText)));
        m_stopAfterRunning->setIcon(Icons::icon(QStringLiteral("stop_circle"), palette().color(QPalette::ButtonText)));
        m_compact->setIcon(Icons::icon(QStringLiteral("density_small"), palette().color(QPalette::ButtonText)));
        m_export->setIcon(Icons::icon(QStringLiteral("download"), palette().color(QPalette::ButtonText)));
    }
    QWidget::changeEvent(event);
}

// Sets every text that depends on the language, at the first showing and after each change of it.
// Texts built from live numbers are made again by the calls at the end, so a new widget with a
// fixed text needs its line here.
void MinerKorvelOSView::retranslate() {
    if (!m_list)
        return;
    const AppLocalizations texts = Localizations::of(this);
    const ScreenTexts more = ScreenTexts::of(this);
    // In the order of the columns: the loop below reads titles[column] up to AllColumnCount, so
    // the list must have an entry for every column, shown or not.
    const QStringList titles{texts.ipAddress(),
                             texts.hostName(),
                             texts.minerModel(),
                             texts.platForm(),
                             texts.installationType(),
                             texts.buildName(),
                             texts.availableVersionButton(),
                             more.macColumn(),
                             more.labelsColumn()};
    m_list->header()->setTitles(titles);
    m_list->header()->setMenuTitle(more.columnsMenu());
    m_model->setAccessibleTexts(titles, more.rowSelected(), more.rowNotSelected());
    m_model->setLabelFormats(more.siteLabel(), more.rackLabel(), more.positionLabel());
    for (int column = 0; column < MinerRowLayout::AllColumnCount; ++column)
        m_list->header()->title(column)->setToolTip(more.sortBy(titles[column]));
    m_scanButton->setText(texts.scanNetwork());
    m_updateButton->setText(texts.updateSelectedMiners());
    m_resumeRollout->setText(more.resumeRollout());
    m_retryRollout->setText(more.retryFailed());
    m_stopRollout->setText(more.stopRollout());
    m_resumeInterrupted->setText(more.resumeRollout());
    m_abandonInterrupted->setText(more.stopRollout());
    showInterrupted();

    m_filter->setPlaceholderText(more.filterPlaceholder());
    m_filter->setAccessibleName(more.filterName());
    m_filter->setToolTip(more.filterPlaceholder());
    // Same order as the items added in buildFilterRow(). Only the texts are replaced by position;
    // the item data and the current choice stay, so a change of language does not alter the
    // filter.
    const QStringList statuses{more.statusAll(),     more.statusSelected(),        more.statusFailed(),
                               more.statusUpdated(), more.statusUpdateAvailable(), more.statusNew(),
                               more.statusMissing(), more.statusMoved(),           more.statusChanged()};
    for (int i = 0; i < statuses.size(); ++i)
        m_status->setItemText(i, statuses[i]);
    m_status->setAccessibleName(more.statusFilterName());
    m_status->setToolTip(more.statusFilterName());
    m_compact->setToolTip(more.compactRows());
    m_compact->setAccessibleName(more.compactRows());
    m_compact->setIcon(Icons::icon(QStringLiteral("density_small"), palette().color(QPalette::ButtonText)));
    m_export->setToolTip(more.exportCsv());
    m_export->setAccessibleName(more.exportCsv());
    m_export->setIcon(Icons::icon(QStringLiteral("download"), palette().color(QPalette::ButtonText)));
    m_labelSelected->setText(more.labelSelected());
    m_labelSelected->setToolTip(more.labelSelectedHint());
    m_forgetMissing->setText(more.forgetMissing());
    m_forgetMissing->setToolTip(more.forgetMissingHint());
    m_selectFailed->setText(more.selectFailed());
    m_selectFailed->setToolTip(more.selectFailedHint());
    m_stopAfterRunning->setText(more.stopAfterRunning());
    m_stopAfterRunning->setToolTip(more.stopAfterRunningHint());
    m_cancelNow->setText(more.cancelNow());
    m_cancelNow->setToolTip(more.cancelNowHint());
    m_scanProgress->setAccessibleName(texts.scanNetwork());
    // The box has no text of its own: the counter beside it names it on screen.
    m_selectAll->setAccessibleName(texts.selectAll());
    m_selectAll->setToolTip(texts.selectAll());
    showSortState();
    showScanProgress();
    showSummary();
    // The counter's text contains a translated part that only redraw() writes.
    redraw();
}

// A click on another column begins with ascending, whatever order the previous column had.
// Clicking column 2 three times gives ascending, descending and the fleet's order; a fourth click
// starts again with ascending.
void MinerKorvelOSView::onSortRequested(int column) {
    // A title's clicks go ascending, descending, then back to the fleet's own order.
    if (column != m_shown->sortColumn())
        m_shown->sortByColumn(column, Qt::AscendingOrder);
    else if (m_shown->sortOrder() == Qt::AscendingOrder)
        m_shown->sortByColumn(column, Qt::DescendingOrder);
    else
        m_shown->sortByColumn(MinerFilterProxy::FleetOrder, Qt::AscendingOrder);
    showSortState();
}

void MinerKorvelOSView::showSortState() {
    MinerColumnHeader *header = m_list->header();
    // The indicator is set first because the loop asks each title for its order afterwards. Titles
    // without one get an empty description, which also clears that of the column sorted before.
    header->setSortIndicator(m_shown->sortColumn(), m_shown->sortOrder());
    const ScreenTexts texts = ScreenTexts::of(this);
    for (int i = 0; i < MinerRowLayout::AllColumnCount; ++i) {
        const std::optional<Qt::SortOrder> order = header->title(i)->sortOrder();
        header->title(i)->setAccessibleDescription(!order                         ? QString()
                                                   : *order == Qt::AscendingOrder ? texts.sortedAscending()
                                                                                  : texts.sortedDescending());
    }
}

// Runs for clicks and also when showFleet() checks the button. Comparing with the list's density
// tells the two apart, so only a real change is drawn and saved.
void MinerKorvelOSView::onCompactToggled(bool compact) {
    if (!m_list || !m_settings)
        return;
    const auto density = compact ? MinerRowLayout::Density::Compact : MinerRowLayout::Density::Regular;
    if (m_list->density() == density)
        return;
    m_list->setDensity(density);
    // The task holds its own share of the settings, so the saving finishes even if the page is
    // closed right after the click.
    startDetached(saveCompactRows(m_settings, compact));
}

// The list and the model must be given the same columns, as one lays them out and the other
// supplies their content. Saving is left to the caller.
void MinerKorvelOSView::showExtraColumns(MinerRowLayout::ExtraColumns extras) {
    m_list->setExtraColumns(extras);
    m_model->setExtraColumns(extras);
    // Rows sorted by a column that is no longer shown go back to the fleet's order.
    if (!extras.shows(m_shown->sortColumn()) && m_shown->sortColumn() != MinerFilterProxy::FleetOrder) {
        m_shown->sortByColumn(MinerFilterProxy::FleetOrder, Qt::AscendingOrder);
        showSortState();
    }
}

// A request that matches the columns already shown is dropped, so the store is not written without
// need.
void MinerKorvelOSView::onExtraColumnsRequested(MinerRowLayout::ExtraColumns extras) {
    if (!m_list || !m_settings || extras == m_list->extraColumns())
        return;
    showExtraColumns(extras);
    startDetached(saveColumns(m_settings, textOf(extras)));
}

QCoro::Task<> MinerKorvelOSView::saveColumns(std::shared_ptr<Settings> settings, QString columns) {
    // If the store refuses, the columns stay as chosen on screen and the failure goes only to the
    // event log. The choice then lasts no longer than this page.
    const bool saved = co_await settings->setFleetColumns(columns);
    if (!saved)
        EventLog::instance().error(ColumnsNotSaved);
}

QCoro::Task<> MinerKorvelOSView::saveCompactRows(std::shared_ptr<Settings> settings, bool compact) {
    // Awaited in a statement of its own: GCC 12 leaks the frame of a task awaited inside a condition.
    const bool saved = co_await settings->setFleetCompactRows(compact);
    if (!saved)
        EventLog::instance().error(CompactRowsNotSaved);
}

// The enabled state of the button already says this, but it is tested again since the activity may
// have changed between drawing and click.
void MinerKorvelOSView::onScanPressed() {
    if (m_operations.activity() != FleetOperations::Activity::Idle || !m_settings)
        return;
    startDetached(scan(&m_operations, m_settings));
}

// Takes no pointer to the page: the scan belongs to the operations and goes on when the page is
// closed.
QCoro::Task<> MinerKorvelOSView::scan(QPointer<FleetOperations> operations, std::shared_ptr<Settings> settings) {
    std::shared_ptr<const MinerScanRange> range;
    // Reading the range can throw, for example on settings that do not form one. The range then
    // stays null and no scan follows. The start is logged before the failure, so the log shows an
    // attempt and not just an error from nowhere.
    try {
        range = settings->scanRange();
    } catch (...) {
        EventLog::instance().info(FleetOperations::ScanStartedMessage);
        EventLog::instance().error(FleetOperations::ScanFailedPrefix + errorText(std::current_exception()));
    }
    // The busy state is the operations' own: a page left and built afresh meanwhile shows it.
    if (range && operations)
        co_await operations->scan(range);
}

void MinerKorvelOSView::onUpdatePressed() {
    if (!m_operations.canUpdate() || !m_settings || m_manager.isSelectionEmpty())
        return;
    confirmUpdate();
}

void MinerKorvelOSView::confirmUpdate() {
    // Nothing is flashed before the operator has seen how many miners, from and to which versions, in
    // which waves, which are not flashed and why; the plan covers the selected miners the operator can
    // see, in the order shown, and the ones the filter hides only when ticked in.
    UpdateChoices choices = UpdateChoices::fromSettings(*m_settings);
    // The passwords and the other choices come from the settings, while the staging and its
    // schedule are taken from what the operator last set in this dialog. They are kept by the
    // operations, so they survive this page being rebuilt.
    choices.staged = m_operations.screenChoices().staged;
    choices.schedule = m_operations.screenChoices().schedule;
    auto *dialog = new UpdateConfirmDialog(shownSelection(), hiddenSelection(), choices, ScreenTexts::of(this));
    connect(dialog, &UpdateConfirmDialog::choicesChanged, this,
            [this](const UpdateChoices &kept) { m_operations.setScreenChoices(kept); });
    // The plan is read from the dialog inside this slot, while the dialog still exists. It
    // reflects what the operator changed in it, such as hidden miners ticked in. Any result but
    // acceptance starts nothing.
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        if (result == QDialog::Accepted)
            startUpdate(dialog->plan());
    });
    Navigator::of(this).showDialog(dialog);
    // The focus can be placed only once the navigator has put the dialog on screen.
    dialog->focusAnswer();
}

void MinerKorvelOSView::startUpdate(UpdatePlan plan) {
    // The fleet may have moved on while the question was open.
    if (!m_operations.canUpdate() || plan.flashedCount() == 0)
        return;
    // A staged plan goes to the rollout, which works in waves and can halt in between; any other
    // goes to the operations as one bulk update. The raw pointers become guarded ones in the
    // tasks' parameters.
    if (plan.choices().staged)
        startDetached(startRollout(this, &m_rollout, std::move(plan), m_settings));
    else
        startDetached(updateSelected(this, &m_operations, std::move(plan), m_settings));
}

QCoro::Task<> MinerKorvelOSView::startRollout(QPointer<MinerKorvelOSView> self, QPointer<StagedRollout> rollout,
                                              UpdatePlan plan, std::shared_ptr<Settings> settings) {
    const UpdatePasswords::Source password = UpdatePasswords::from(std::move(settings));
    const StagedRollout::State state = co_await rollout->start(std::move(plan), password);
    // As for a resumed rollout, a refusal is shown only when nothing started. Failures of single
    // miners during the rollout are not reported here; they show in the rows and can halt the
    // rollout.
    if (!self || !rollout || state != StagedRollout::State::NotStarted)
        co_return;
    self->showRefusal(rollout->refusal(), rollout->failureText());
}

// One task serves both buttons: resuming goes on as it is, the other action repeats the failed
// miners. It does not touch the page, so it needs no pointer to it.
QCoro::Task<> MinerKorvelOSView::continueRollout(QPointer<StagedRollout> rollout, RolloutAction action) {
    if (!rollout)
        co_return;
    if (action == RolloutAction::Resume)
        co_await rollout->resume();
    else
        co_await rollout->retryFailed();
}

void MinerKorvelOSView::onStopRolloutPressed() {
    m_rollout.stop();
}

QCoro::Task<> MinerKorvelOSView::updateSelected(QPointer<MinerKorvelOSView> self, QPointer<FleetOperations> operations,
                                                UpdatePlan plan, std::shared_ptr<Settings> settings) {
    // The busy state is the operations' own: a page built afresh while this runs shows it too.
    const UpdatePasswords::Source password = UpdatePasswords::from(std::move(settings));
    // Returns when the whole update is over, which can take long. The page may have been closed by
    // then, and a result without a refusal shows no dialog.
    const BulkUpdateResult result = co_await operations->update(std::move(plan), password);
    // A password that could not be read, or a fleet another process updates, stops everything
    // before any miner: say so on the screen too, since no row turns red.
    if (!self)
        co_return;
    self->showRefusal(result.refusal, result.failureText);
}

// Turns a refusal into the dialog that fits it. None and Busy stay silent: the first means there
// is nothing to explain, the second that an operation is already running and visible on the page.
// There is no default, so a compiler can warn when a new refusal is not handled.
void MinerKorvelOSView::showRefusal(Refusal refusal, const QString &text) {
    switch (refusal) {
    case Refusal::PasswordUnreadable:
        showPasswordFailure(text);
        break;
    case Refusal::OtherProcess:
        showNotice(false, ScreenTexts::of(this).fleetHeldElsewhere(), text, QStringLiteral("fleetHeldDialog"));
        break;
    case Refusal::Interrupted:
        showNotice(false, ScreenTexts::of(this).rolloutInterruptedTitle(), text,
                   QStringLiteral("rolloutInterruptedDialog"));
        break;
    case Refusal::None:
    case Refusal::Busy:
        break;
    }
}

void MinerKorvelOSView::showPasswordFailure(const QString &reason) {
    showNotice(false, PasswordFailureTitle, reason, QStringLiteral("passwordFailureDialog"));
}

// Shows a message with a single OK button. The object name tells the dialogs apart for whoever
// looks them up.
void MinerKorvelOSView::showNotice(bool success, const QString &title, const QString &text, const QString &objectName) {
    auto *dialog = new NoticeDialog(success ? NoticeDialog::Kind::Success : NoticeDialog::Kind::Failure, title, text,
                                    QStringLiteral("OK"));
    dialog->setObjectName(objectName);
    // The dialog is made without a parent and handed to the navigator. A page that is not under
    // one, for example while it is being taken down, has nobody to show the dialog, so it is
    // deleted here and not leaked.
    if (Navigator *navigator = Navigator::find(this))
        navigator->showDialog(dialog);
    else
        delete dialog;
}

// The shown miners that belong to the fleet, selected or not. Those missing since the last scan
// are included, and onSelectAllClicked() takes them out again. The reserved size is an upper
// limit, since inventory rows are skipped.
std::vector<std::shared_ptr<Miner>> MinerKorvelOSView::shownMiners() const {
    std::vector<std::shared_ptr<Miner>> miners;
    miners.reserve(m_shown->shownSourceRows().size());
    for (const int row : m_shown->shownSourceRows()) {
        if (!m_model->isInventoryOnly(row))
            miners.push_back(m_model->miner(row));
    }
    return miners;
}

void MinerKorvelOSView::onSelectAllClicked() {
    // The box has already moved on by one step of its cycle: ticked selects everything, the other
    // two states clear the selection. The manager's change then sets the box to what is true. While
    // a filter is on, both act on the shown rows only.
    const bool select = m_selectAll->checkState() == Qt::Checked;
    // Miners that did not answer the last scan are never selected for an update.
    std::vector<std::shared_ptr<Miner>> missing;
    // Gathered over the whole fleet and not just the shown rows, because selectAll() takes in
    // every miner. In a fleet of 20 with 3 missing, ticking the box selects 20 and then drops 3,
    // which leaves 17.
    for (int row = 0; row < m_model->fleetRowCount(); ++row) {
        if (m_model->facts(row).change == InventoryChange::Missing)
            missing.push_back(m_model->miner(row));
    }
    if (!m_shown->isFiltering()) {
        if (select)
            m_manager.selectAll();
        else
            m_manager.deselectAll();
    } else if (m_shown->rowCount() > 0) {
        if (select)
            m_manager.selectMiners(shownMiners());
        else
            m_manager.deselectMiners(shownMiners());
    }
    if (select && !missing.empty())
        m_manager.deselectMiners(missing);
    // Needed even if the selection did not change. With a filter that shows no row neither branch
    // calls the manager, yet the click has moved the box, and this sets it back.
    redraw();
}

// The row counts in the list as shown, filtered and sorted, so it goes through sourceRow() before
// the model is asked. Shown row 0 may well be model row 7.
void MinerKorvelOSView::onRowToggled(int row) {
    // A miner known only from the inventory is not in the fleet: there is nothing to select.
    if (m_operations.isUpdating() || row < 0 || row >= m_shown->rowCount() ||
        m_model->isInventoryOnly(m_shown->sourceRow(row)))
        return;
    const MinerManager::MinerPtr &miner = m_model->miner(m_shown->sourceRow(row));
    // Deselecting comes first and has no further condition, so a miner that went missing after it
    // was selected can still be unticked.
    if (m_manager.isSelected(*miner))
        m_manager.deselect(miner);
    // A miner that did not answer the last scan is not offered for an update.
    else if (m_model->facts(m_shown->sourceRow(row)).change != InventoryChange::Missing)
        m_manager.select(miner);
}

void MinerKorvelOSView::onLabelPressed() {
    // A copy taken when the dialog opens. The labels go to these miners, even if the selection
    // changes before the operator answers.
    const std::vector<std::shared_ptr<Miner>> selection = m_manager.selection();
    if (selection.empty() || m_operations.isUpdating())
        return;
    const ScreenTexts texts = ScreenTexts::of(this);
    auto *dialog = new AlertDialog;
    dialog->setObjectName(QStringLiteral("labelDialog"));
    dialog->setTitle(texts.labelTitle(qsizetype(selection.size())));
    dialog->setContent(texts.labelUnchanged());
    auto *fields = new QWidget(dialog);
    auto *grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    // Adds one labelled field and returns it. The row number is read before the widgets go in, so
    // each call takes a fresh row below the last.
    const auto field = [fields, grid](const QString &name, const QString &title) {
        const int row = grid->rowCount();
        auto *label = new QLabel(title, fields);
        auto *edit = new QLineEdit(fields);
        edit->setObjectName(name);
        edit->setAccessibleName(title);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    QLineEdit *site = field(QStringLiteral("labelSiteField"), texts.labelSite());
    QLineEdit *rack = field(QStringLiteral("labelRackField"), texts.labelRack());
    QLineEdit *position = field(QStringLiteral("labelPositionField"), texts.labelPosition());
    QLineEdit *addTags = field(QStringLiteral("labelAddTagsField"), texts.labelAddTags());
    QLineEdit *removeTags = field(QStringLiteral("labelRemoveTagsField"), texts.labelRemoveTags());
    // Put in before the last item of the dialog's column, so the fields stand below the text and
    // above what ends the dialog.
    if (auto *column = qobject_cast<QVBoxLayout *>(dialog->layout()))
        column->insertWidget(column->count() - 1, fields);
    QPushButton *cancel = dialog->addButton(QStringLiteral("labelCancelButton"));
    cancel->setText(Localizations::of(this).cancel());
    QPushButton *apply = dialog->addButton(QStringLiteral("labelApplyButton"));
    apply->setText(texts.labelApply());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(apply, &QPushButton::clicked, dialog, &QDialog::accept);
    // Identities and not miner objects are kept for the answer: they still name the same miners if
    // the fleet's objects are replaced while the dialog is open.
    QStringList identities;
    for (const std::shared_ptr<Miner> &miner : selection)
        identities << miner->inventoryIdentity();
    const QPointer<FleetOperations> operations(&m_operations);
    // The page is the context object, so an answer after the page is gone does nothing. The fields
    // are children of the dialog and still exist while it sends this signal.
    connect(dialog, &QDialog::finished, this,
            [operations, identities, site, rack, position, addTags, removeTags](int result) {
                if (result != QDialog::Accepted || !operations)
                    return;
                LabelChange change;
                // A blank field means "leave this label as it is", so it becomes no value instead
                // of an empty one. " A1 " gives "A1", and three spaces give nothing.
                const auto given = [](const QLineEdit *edit) {
                    const QString text = edit->text().trimmed();
                    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
                };
                change.site = given(site);
                change.rack = given(rack);
                change.position = given(position);
                change.addTags = MinerLabels::tagsOf(addTags->text());
                change.removeTags = MinerLabels::tagsOf(removeTags->text());
                operations->requestLabels(identities, change);
            });
    Navigator::of(this).showDialog(dialog);
    site->setFocus();
}

// Acts on the missing miners among the shown rows, so a text filter narrows it down as well. With
// 5 missing shown, 2 of them known only from the inventory, 5 identities are forgotten and 3
// miners deselected.
void MinerKorvelOSView::onForgetMissingPressed() {
    if (m_operations.isUpdating())
        return;
    QStringList identities;
    std::vector<MinerManager::MinerPtr> forgotten;
    for (const int row : m_shown->shownSourceRows()) {
        // The button is shown only with the filter for missing miners, but each row is tested
        // again, so a miner that has answered since is not forgotten.
        if (m_model->facts(row).change != InventoryChange::Missing)
            continue;
        identities << m_model->inventoryIdentity(row);
        if (!m_model->isInventoryOnly(row))
            forgotten.push_back(m_model->miner(row));
    }
    if (identities.isEmpty())
        return;
    // Deselected before the inventory drops them, so no forgotten miner stays in the selection for
    // the next update.
    m_manager.deselectMiners(forgotten);
    m_operations.forgetMissing(identities);
}

void MinerKorvelOSView::showInventoryChanges() {
    const std::optional<InventoryChanges> &changes = m_operations.inventoryChanges();
    // There is something to show only when changes are recorded together with a valid time they
    // are counted from. Otherwise the label is hidden, including one left from before.
    if (!m_inventoryChanges || !changes || !changes->since.isValid()) {
        if (m_inventoryChanges)
            m_inventoryChanges->hide();
        return;
    }
    // The time is converted to local time and written in the format of the application's language,
    // which can differ from the system's.
    const QString since =
        QLocale(ScreenTexts::of(this).languageCode()).toString(changes->since.toLocalTime(), QLocale::ShortFormat);
    m_inventoryChanges->setText(ScreenTexts::of(this).inventoryChanges(
        changes->count(InventoryChange::New), changes->count(InventoryChange::Missing),
        changes->count(InventoryChange::Moved), changes->count(InventoryChange::Changed), since));
    m_inventoryChanges->show();
}

void MinerKorvelOSView::onTitleClicked(int row) {
    if (row < 0 || row >= m_shown->rowCount())
        return;
    // The address is a role of the whole row, so column 0 serves whichever title was clicked. The
    // index is the proxy's and needs no mapping by hand.
    startDetached(BrowserLauncher::launch(m_shown->index(row, 0).data(MinerListModel::PageUrlRole).toString()));
}

// Replaces the selection with the miners whose update failed, so they can be updated again. It
// goes through the whole fleet, hidden rows included; the counter then tells how many of them the
// filter hides. Without a failure the current selection is left as it is.
void MinerKorvelOSView::onSelectFailedPressed() {
    if (m_operations.isUpdating())
        return;
    std::vector<std::shared_ptr<Miner>> failed;
    for (int row = 0; row < m_model->fleetRowCount(); ++row) {
        if (m_model->facts(row).failed)
            failed.push_back(m_model->miner(row));
    }
    if (failed.empty())
        return;
    if (!m_manager.isSelectionEmpty())
        m_manager.deselectAll();
    m_manager.selectMiners(failed);
}

// Lets the running updates finish and starts no more. The redraw disables this button and brings
// up the one that cuts the running updates.
void MinerKorvelOSView::onStopAfterRunningPressed() {
    if (!m_operations.isUpdating() || m_operations.isStopRequested())
        return;
    m_operations.stop();
    redraw();
}

void MinerKorvelOSView::onCancelNowPressed() {
    m_operations.cancelNow();
    redraw();
}

void MinerKorvelOSView::onExportPressed() {
    auto *dialog = new QFileDialog(this, ScreenTexts::of(this).exportTitle());
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("CSV (*.csv)"));
    // Added when the name is typed without one: "fleet" is saved as "fleet.csv".
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(ExportFileName);
    // Each press makes a new dialog, which would otherwise stay with the page until the page is
    // destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Opened without a loop of its own: the choice arrives as a signal.
    connect(dialog, &QFileDialog::fileSelected, this, &MinerKorvelOSView::exportTo);
    dialog->open();
}

// Writes what the list shows: the filter and the sorting decide which miners are written and in
// what order. The selection plays no part.
void MinerKorvelOSView::exportTo(const QString &path) {
    if (path.isEmpty())
        return;
    QList<MinerRow> rows;
    rows.reserve(m_shown->rowCount());
    // The fleet's miners: a miner known only from the inventory has none of the export's live columns.
    for (const int row : m_shown->shownSourceRows()) {
        if (!m_model->isInventoryOnly(row))
            rows << MinerRow::of(*m_model->miner(row), m_model->channel());
    }
    // QSaveFile writes to a temporary file and puts it in place only in commit(). If anything
    // fails before that, a file already at this path keeps its old content.
    QSaveFile file(path);
    const QByteArray text = FleetCsv::csv(rows).toUtf8();
    const ScreenTexts texts = ScreenTexts::of(this);
    // The steps stop at the first failure, and a write shorter than the text counts as one. The
    // text is compared as UTF-8 bytes, since its length in characters can be smaller.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    const QString shownPath = QDir::toNativeSeparators(path);
    if (!written) {
        const QString reason = file.errorString();
        EventLog::instance().error(ExportFailedPrefix.arg(shownPath) + reason);
        showNotice(false, texts.exportFailed(), reason, QStringLiteral("exportFailedDialog"));
        return;
    }
    // The number of miners written, which can be less than the rows on screen: 12 rows with 2
    // known only from the inventory are reported as 10.
    EventLog::instance().info(ExportedMessage.arg(QString::number(rows.size()), shownPath));
    showNotice(true, texts.exported(rows.size()), shownPath, QStringLiteral("exportedDialog"));
}
