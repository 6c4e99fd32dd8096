/*
 * Shows the miner fleet and turns clicks into calls on the shared manager. Construction puts up a
 * loading page and starts a coroutine that waits for the settings; only then does showFleet build
 * the list and tool row and connect the manager's signals. From there control runs in a loop: a
 * click changes the manager, its signals call redraw, and redraw reads the state back into the
 * widgets. Scans and updates are static coroutines holding guarded pointers, because the page can
 * be destroyed while they wait. Until loading ends, m_settings and the fleet widgets are null, so
 * redraw, retranslate and the button handlers return early.
 */
#include "miner/miner_manager_view.h"

#include "app/application_objects.h"
#include "app/localizations.h"
#include "app/navigator.h"
#include "async/detached.h"
#include "async/failure.h"
#include "eventlog/event_log.h"
#include "miner/miner_column_header.h"
#include "miner/miner_list_model.h"
#include "miner/miner_list_view.h"
#include "miner/miner_manager.h"
#include "miner/miner_scan_range.h"
#include "settings/settings.h"
#include "widgets/browser_launcher.h"
#include "widgets/busy_button.h"
#include "widgets/busy_indicator.h"
#include "widgets/cycle_check_box.h"
#include "widgets/icons.h"
#include "widgets/notice_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// Used both as the margin around the fleet page and as the space between the list and the tool
// row.
constexpr int Gap = 12;
constexpr int IconSize = 20;

// The accent look of the page's two action buttons, as on the settings page.
const QString ActionButtonStyle = QStringLiteral(
    "QPushButton { background: #7A86F6; color: white; border: none; border-radius: 18px; padding: 8px 20px; }"
    "QPushButton:hover { background: #6A76EA; }"
    "QPushButton:pressed { background: #5A66DA; }"
    "QPushButton:disabled { background: #B8B8C2; color: #F0F0F0; }");

// Matches the white button text in the style above; the two have to be changed together.
const QColor ActionIconColour = Qt::white;
} // namespace

MinerKorvelOSView::MinerKorvelOSView(QWidget *parent)
    : QWidget(parent), m_manager(ApplicationObjects::of(this).get<MinerManager>()), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("minerManagerView"));
    m_stack->addWidget(buildLoading());
    // Started last: the coroutine runs at once up to its first real wait, and if it need not wait
    // it goes straight on to showFleet, which needs m_stack to be in place.
    startDetached(loadSettings(this));
}

MinerKorvelOSView::~MinerKorvelOSView() = default;

// Builds the first page of the stack, centred by the equal stretches above and below. Its text is
// a fixed constant, so retranslate leaves it alone.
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

// Static, with a guarded pointer instead of this, since the view may be deleted while the settings
// are being opened.
QCoro::Task<> MinerKorvelOSView::loadSettings(QPointer<MinerKorvelOSView> self) {
    // A store that cannot be opened leaves the screen loading; the failure goes to the handler of
    // uncaught errors.
    std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    if (!self)
        co_return;
    // Set before showFleet, because the redraw at its end does nothing while m_settings is null.
    self->m_settings = std::move(settings);
    self->showFleet();
}

// Builds the real page once the settings are there. It runs once per view, as a second run would
// add another page and connect the manager's signals twice.
void MinerKorvelOSView::showFleet() {
    auto *fleet = new QWidget(this);
    auto *column = new QVBoxLayout(fleet);
    column->setContentsMargins(Gap, Gap, Gap, Gap);
    column->setSpacing(Gap);
    m_model = new MinerListModel(m_manager, this);
    m_list = new MinerListView(m_model, fleet);
    connect(m_list, &MinerListView::rowToggled, this, &MinerKorvelOSView::onRowToggled);
    connect(m_list, &MinerListView::titleClicked, this, &MinerKorvelOSView::onTitleClicked);
    column->addWidget(m_list, 1);
    column->addWidget(buildToolRow());
    m_stack->addWidget(fleet);
    // Adding a page to a stacked layout that already has one does not switch to it, so the loading
    // page would stay in front without this call.
    m_stack->setCurrentWidget(fleet);
    // Connected only after buildToolRow, because redraw uses the buttons, the counter and the box
    // without checking them for null.
    connect(&m_manager, &MinerManager::changed, this, &MinerKorvelOSView::redraw);
    connect(&m_manager, &MinerManager::busyChanged, this, &MinerKorvelOSView::redraw);
    retranslate();
    redraw();
}

// Creates the controls without any text: retranslate fills in the button labels and redraw the
// counter, so showFleet has to call them afterwards.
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

    auto *selection = new QWidget(row);
    auto *selectionLine = new QHBoxLayout(selection);
    selectionLine->setContentsMargins(0, 0, 0, 0);
    m_counter = new QLabel(selection);
    m_counter->setObjectName(QStringLiteral("selectionCounter"));
    m_selectAll = new CycleCheckBox(selection);
    m_selectAll->setObjectName(QStringLiteral("selectAllBox"));
    // Uses clicked, which only user action emits. The setCheckState call in redraw therefore does
    // not come back into onSelectAllClicked and change the selection.
    connect(m_selectAll, &QCheckBox::clicked, this, &MinerKorvelOSView::onSelectAllClicked);
    selectionLine->addWidget(m_counter);
    selectionLine->addWidget(m_selectAll);

    // Three equal thirds: scan at the start, update in the middle, the selection at the end.
    grid->addWidget(m_scanButton, 0, 0, Qt::AlignLeading | Qt::AlignVCenter);
    grid->addWidget(m_updateButton, 0, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    grid->addWidget(selection, 0, 2, Qt::AlignTrailing | Qt::AlignVCenter);
    for (int i = 0; i < 3; ++i)
        grid->setColumnStretch(i, 1);
    return row;
}

bool MinerKorvelOSView::isUpdating() const { return m_manager.isUpdating(); }

// Called before loading ends, this only stores the flag, as redraw returns early; the first redraw
// in showFleet then shows it.
void MinerKorvelOSView::setScanning(bool scanning) {
    m_scanning = scanning;
    redraw();
}

// Brings every control in line with the manager, the settings and m_scanning. It works from the
// whole current state rather than from what changed, so it can be called at any time and
// repeatedly.
void MinerKorvelOSView::redraw() {
    if (!m_settings)
        return;
    // Each drawing hands the manager the current interval; an unchanged one costs nothing there, and
    // an interval saved on the settings page arrives when this page is shown again.
    m_manager.setRefreshDelay(m_settings->selfRefreshInterval());
    m_model->setChannel(m_settings->softwareChannel());
    m_scanButton->setBusy(m_scanning);
    m_updateButton->setEnabled(!m_manager.isSelectionEmpty() && !m_manager.isUpdating());
    m_list->setSelectionEnabled(!m_manager.isUpdating());
    // Emptiness is tested first, so a fleet without miners gives an unticked box even if its
    // selection also counts as full. With five miners, none selected gives unticked, two partly
    // ticked and five ticked.
    const Qt::CheckState allState = m_manager.isSelectionEmpty()  ? Qt::Unchecked
                                    : m_manager.isSelectionFull() ? Qt::Checked
                                                                  : Qt::PartiallyChecked;
    m_selectAll->setCheckState(allState);
    // The numbers are the manager's own, so they are right on a page built afresh during a scan.
    m_counter->setText(
        QStringLiteral("( %1 / %2 ) ").arg(static_cast<qsizetype>(m_manager.selection().size())).arg(m_manager.size()) +
        Localizations::of(this).selectAll());
}

void MinerKorvelOSView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}

// Sets the texts that depend on the language, at first showing and on each locale change. A locale
// change during loading is ignored, since showFleet calls this later anyway.
void MinerKorvelOSView::retranslate() {
    if (!m_list)
        return;
    const AppLocalizations texts = Localizations::of(this);
    m_list->header()->setTitles({texts.ipAddress(), texts.hostName(), texts.minerModel(), texts.platForm(),
                                 texts.installationType(), texts.buildName(), texts.availableVersionButton()});
    m_scanButton->setText(texts.scanNetwork());
    m_updateButton->setText(texts.updateSelectedMiners());
    // The counter's text ends in a translated word that redraw puts together, so it has to be
    // built again too.
    redraw();
}

void MinerKorvelOSView::onScanPressed() {
    if (m_scanning || !m_settings)
        return;
    // The scan sets m_scanning before its first wait, so a second press is already turned away by
    // the check above. The coroutine shares ownership of the settings and keeps them alive if the
    // page goes.
    startDetached(scan(this, &m_manager, m_settings));
}

QCoro::Task<> MinerKorvelOSView::scan(QPointer<MinerKorvelOSView> self, QPointer<MinerManager> manager,
                                      std::shared_ptr<Settings> settings) {
    // Needs no null check: nothing has been awaited yet, so the page that started the scan still
    // exists. After the wait below it has to be checked.
    self->setScanning(true);
    // Stays null when the configured interval cannot be turned into a range; the scan is then
    // skipped, but the button still leaves its busy state at the end.
    std::shared_ptr<const MinerScanRange> range;
    try {
        range = MinerScanRange::fromInterval(settings->scanIntervalFirst(), settings->scanIntervalLast());
    } catch (...) {
        // The manager's scan is not reached in this case, so the start message is written here,
        // ahead of the error, to keep the log in order.
        EventLog::instance().info(MinerManager::ScanStartedMessage);
        EventLog::instance().error(MinerManager::ScanFailedPrefix + errorText(std::current_exception()));
    }
    if (range && manager)
        co_await manager->scan(range);
    // A page left meanwhile is gone; the one shown now has never been scanning.
    if (self)
        self->setScanning(false);
}

void MinerKorvelOSView::onUpdatePressed() {
    if (m_manager.isUpdating() || !m_settings || m_manager.isSelectionEmpty())
        return;
    startDetached(updateSelected(this, &m_manager, m_settings));
}

QCoro::Task<> MinerKorvelOSView::updateSelected(QPointer<MinerKorvelOSView> self, QPointer<MinerManager> manager,
                                                std::shared_ptr<Settings> settings) {
    // The busy state is the manager's: a page built afresh while this runs shows it too.
    const auto password = [settings]() { return settings->minerPassword(); };
    // The password goes in as a function, read when the manager calls it, while the channel and
    // the parallel limit are read here once and stay fixed for the whole run.
    const BulkUpdateResult result =
        co_await manager->bulkUpdate(password, settings->softwareChannel(), settings->maxParallelUpdates());
    // A password that could not be read stops everything before any miner: say so on the screen
    // too, since no row turns red.
    if (self && !result.started && !result.failureText.isEmpty())
        self->showPasswordFailure(result.failureText);
}

// The dialog is created without a parent, so when no navigator is found nothing else would free it
// and it is deleted here.
void MinerKorvelOSView::showPasswordFailure(const QString &reason) {
    auto *dialog = new NoticeDialog(NoticeDialog::Kind::Failure, PasswordFailureTitle, reason, QStringLiteral("OK"));
    dialog->setObjectName(QStringLiteral("passwordFailureDialog"));
    if (Navigator *navigator = Navigator::find(this))
        navigator->showDialog(dialog);
    else
        delete dialog;
}

void MinerKorvelOSView::onSelectAllClicked() {
    // The box has already moved on by one step of its cycle: ticked selects everything, the other
    // two states clear the selection. The manager's change then sets the box to what is true.
    if (m_selectAll->checkState() == Qt::Checked)
        m_manager.selectAll();
    else
        m_manager.deselectAll();
    // Needed even when the manager has nothing to change: with no miners, a click ticks the box
    // but selects nothing, and this puts it back to unticked.
    redraw();
}

// Takes the row as an index into the manager's own list and flips that miner's selection. It does
// not redraw itself but relies on the manager's changed signal.
void MinerKorvelOSView::onRowToggled(int row) {
    if (m_manager.isUpdating() || row < 0 || row >= m_manager.size())
        return;
    const MinerManager::MinerPtr &miner = m_manager.at(row);
    if (m_manager.isSelected(*miner))
        m_manager.deselect(miner);
    else
        m_manager.select(miner);
}

// Has no check for a running update, since opening a miner's page leaves the selection alone. The
// address comes from the model, so the row is checked against the model's count.
void MinerKorvelOSView::onTitleClicked(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    startDetached(BrowserLauncher::launch(m_model->index(row).data(MinerListModel::PageUrlRole).toString()));
}
