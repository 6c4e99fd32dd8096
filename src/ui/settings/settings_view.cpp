/*
 * Shows the settings form, checks what was typed and stores it. The page starts with a busy
 * indicator while a detached task fetches the settings and the miner password, then builds the
 * form and switches to it. Builders register their fields under names from SettingsFields, and the
 * same names later lead to the typed texts, the labels and the error messages. A press of save
 * runs validation, possibly a question about a large scan range, and then a second detached task
 * that writes the values. Both tasks hold the view through a QPointer and check it after waiting,
 * since the page may be closed meanwhile.
 */
#include "ui/settings/settings_view.h"

#include "core/async/detached.h"
#include "core/async/failure.h"
#include "core/eventlog/event_log.h"
#include "core/miner/miner_scan_range.h"
#include "core/miner/scan_range_parser.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "ui/app/localizations.h"
#include "ui/app/navigator.h"
#include "ui/app/screen_texts.h"
#include "ui/app/theme.h"
#include "ui/settings/miner_password_list_editor.h"
#include "ui/widgets/alert_dialog.h"
#include "ui/widgets/busy_indicator.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/icons.h"
#include "ui/widgets/notice_dialog.h"
#include "ui/widgets/outlined_field.h"

#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
constexpr int Gap = 16;

// These are the values compared with the stored channel and handed to validation; the radio
// buttons carry their own label texts.
const QString LatestChannel = QStringLiteral("latest");
const QString StableChannel = QStringLiteral("stable");

// Fills the save button with the accent colour; the rest of the page keeps the style's look.
// The keyboard focus turns the border white; unfocused it is there but clear, so the size stays.
const QString SaveButtonStyle = QStringLiteral(
    "QPushButton { background: #7A86F6; color: white; border: 2px solid transparent; border-radius: 20px;"
    " padding: 8px 22px; }"
    "QPushButton:focus { border-color: white; }"
    "QPushButton:hover { background: #6A76EA; }"
    "QPushButton:pressed { background: #5A66DA; }"
    "QPushButton:disabled { background: #B8B8C2; color: #F0F0F0; }");
} // namespace

// Only the loading page exists when the constructor ends, unless loading completes at once;
// members created by showForm stay null until then.
SettingsView::SettingsView(QWidget *parent) : QWidget(parent), m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("settingsView"));
    auto *loading = new QWidget(this);
    auto *loadingLayout = new QVBoxLayout(loading);
    auto *indicator = new BusyIndicator(40, loading);
    indicator->setObjectName(QStringLiteral("settingsLoading"));
    loadingLayout->addWidget(indicator, 0, Qt::AlignCenter);
    // The first widget added to a QStackedLayout becomes the current one, so the indicator shows
    // without a further call.
    m_stack->addWidget(loading);
    // A QCoro task runs from the call up to its first real wait, so it starts last, when the stack
    // and the loading page are ready for showForm.
    startDetached(loadSettings(this));
}

SettingsView::~SettingsView() = default;

// Static, with the view passed as a QPointer: a member coroutine would use a dangling this if the
// page were destroyed during a wait. Nothing of the view is touched before the check of self.
QCoro::Task<> SettingsView::loadSettings(QPointer<SettingsView> self) {
    std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    // At most one of these two gets a value from the read below: the password on success, the
    // reason when a Failure is thrown.
    std::optional<QString> password;
    std::optional<QString> unreadable;
    try {
        password = co_await settings->minerPassword();
    } catch (const Failure &failure) {
        // Every other setting can still be changed; the reason is shown on the page, not just logged.
        unreadable = failure.text();
        EventLog::instance().error(PasswordUnreadablePrefix + *unreadable);
    }
    // Logged before the check of self, so the entry appears even if the page was closed while
    // loading, and also when only the password was unreadable.
    EventLog::instance().info(LoadedMessage);
    if (!self)
        co_return;
    // Both members must be set before showForm, which reads the stored values from m_settings and
    // decides by m_passwordUnreadable whether to add the notice. From here on isLoaded is true.
    self->m_settings = std::move(settings);
    self->m_passwordUnreadable = unreadable;
    self->showForm(password.value_or(QString()));
}

// Builds the form from the stored values, top to bottom in the order shown, and swaps it in for
// the indicator. The builders set no labels; the call to retranslate at the end does.
void SettingsView::showForm(const QString &password) {
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new QWidget(scroll);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(Gap, Gap, Gap, Gap);
    column->setSpacing(Gap);
    column->addWidget(buildIpRangeField(SettingsFields::IntervalFirst, m_settings->scanIntervalFirst().toString()));
    column->addWidget(buildIpRangeField(SettingsFields::IntervalLast, m_settings->scanIntervalLast().toString()));
    column->addWidget(
        buildIpRangeField(SettingsFields::ScanRanges, m_settings->scanRanges().join(QStringLiteral(", "))));
    m_rangeTotal = new QLabel(form);
    m_rangeTotal->setObjectName(QStringLiteral("scanRangesTotal"));
    column->addWidget(m_rangeTotal);
    // Connected once the three editors are filled, so building causes no updates; the first total
    // comes from retranslate.
    for (const QString &field :
         {SettingsFields::IntervalFirst, SettingsFields::IntervalLast, SettingsFields::ScanRanges})
        connect(m_editors.value(field), &QLineEdit::textChanged, this, &SettingsView::updateRangeTotal);
    if (m_passwordUnreadable)
        column->addWidget(buildPasswordNotice());
    column->addWidget(buildPasswordField(password));
    m_passwords = new MinerPasswordListEditor(m_settings, form);
    // A failed change in the password list is reported with the same dialog as a failed save of
    // the form.
    connect(m_passwords, &MinerPasswordListEditor::failed, this, &SettingsView::showSaveFailedDialog);
    column->addWidget(m_passwords);
    column->addWidget(buildSoftwareChannelField(m_settings->softwareChannel()));
    column->addWidget(buildSelfRefreshIntervalField(m_settings->selfRefreshInterval().count()));
    column->addWidget(buildMaxParallelUpdatesField(m_settings->maxParallelUpdates()));
    column->addWidget(
        buildTextField(SettingsFields::RolloutCanary, QStringLiteral("update"), m_settings->rolloutCanary()));
    column->addWidget(buildTextField(SettingsFields::RolloutHaltPercent, QStringLiteral("stop_circle"),
                                     QString::number(m_settings->rolloutHaltPercent())));
    column->addWidget(buildTextField(SettingsFields::RolloutHealthWait, QStringLiteral("replay"),
                                     QString::number(m_settings->rolloutHealthWait().count())));
    column->addWidget(buildSaveButton(), 0, Qt::AlignLeading);
    // Takes up the spare height, so the fields stay together at the top when the window is taller
    // than the form.
    column->addStretch(1);
    scroll->setWidget(form);
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);
    // Has to follow the building of all the fields, the password list and the save button, because
    // it uses them without further null checks.
    retranslate();
}

// Enters the field and its editor under one name: onSavePressed collects texts from m_editors and
// puts each message on the entry of m_fields with the same key. The name is also the editor's
// object name.
OutlinedField *SettingsView::buildTextField(const QString &fieldName, const QString &iconName, const QString &text) {
    auto *editor = new QLineEdit(text);
    editor->setObjectName(fieldName);
    editor->setFrame(false);
    auto *field = new OutlinedField(iconName, editor, this);
    m_fields.insert(fieldName, field);
    m_editors.insert(fieldName, editor);
    return field;
}

OutlinedField *SettingsView::buildIpRangeField(const QString &fieldName, const QString &address) {
    return buildTextField(fieldName, QStringLiteral("travel_explore"), address);
}

OutlinedField *SettingsView::buildPasswordField(const QString &password) {
    OutlinedField *field = buildTextField(SettingsFields::Password, QStringLiteral("lock"), password);
    // Only the display is masked; text() still returns the real password, which is what
    // onSavePressed reads.
    m_editors.value(SettingsFields::Password)->setEchoMode(QLineEdit::Password);
    return field;
}

QLabel *SettingsView::buildPasswordNotice() {
    m_passwordNotice = new QLabel(this);
    m_passwordNotice->setObjectName(QStringLiteral("passwordUnreadableNotice"));
    // The text includes a reason from outside the page, so it is shown literally and not
    // interpreted as rich text.
    m_passwordNotice->setTextFormat(Qt::PlainText);
    m_passwordNotice->setWordWrap(true);
    restylePasswordNotice();
    return m_passwordNotice;
}

// The error colour is set explicitly on the label and would not follow a new theme by itself, so
// changeEvent calls this on each palette change. It is worked out from the view's palette, not
// from the label's own, which already holds the earlier error colour.
void SettingsView::restylePasswordNotice() {
    if (!m_passwordNotice)
        return;
    QPalette colours = m_passwordNotice->palette();
    colours.setColor(QPalette::WindowText, Theme::errorColour(palette()));
    m_passwordNotice->setPalette(colours);
}

OutlinedField *SettingsView::buildSoftwareChannelField(const QString &channel) {
    // Kept for chosenChannel: if the stored channel is neither of the two offered, both buttons
    // start unchecked and saving passes the stored value on unchanged.
    m_storedChannel = channel;
    auto *choices = new QWidget;
    choices->setObjectName(SettingsFields::SoftwareChannel);
    auto *flow = new FlowLayout(choices, 24);
    // The option labels are the channel names as the catalogue knows them, in every language.
    m_latest = new QRadioButton(QStringLiteral("Latest"), choices);
    m_latest->setObjectName(QStringLiteral("channel_latest"));
    m_stable = new QRadioButton(QStringLiteral("Stable"), choices);
    m_stable->setObjectName(QStringLiteral("channel_stable"));
    auto *group = new QButtonGroup(choices);
    group->addButton(m_latest);
    group->addButton(m_stable);
    flow->addWidget(m_latest);
    flow->addWidget(m_stable);
    m_latest->setChecked(channel == LatestChannel);
    m_stable->setChecked(channel == StableChannel);
    auto *field = new OutlinedField(QStringLiteral("display_settings"), choices, this);
    // The channel goes into m_fields only, as it has no line edit. It can show a label and an
    // error like the others, but its value has to be added separately when saving.
    m_fields.insert(SettingsFields::SoftwareChannel, field);
    return field;
}

OutlinedField *SettingsView::buildSelfRefreshIntervalField(qint64 seconds) {
    return buildTextField(SettingsFields::SelfRefreshInterval, QStringLiteral("autorenew"), QString::number(seconds));
}

OutlinedField *SettingsView::buildMaxParallelUpdatesField(int limit) {
    return buildTextField(SettingsFields::MaxParallelUpdates, QStringLiteral("hub"), QString::number(limit));
}

QPushButton *SettingsView::buildSaveButton() {
    m_saveButton = new QPushButton(this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setIcon(Icons::icon(QStringLiteral("save"), Qt::white));
    m_saveButton->setIconSize(QSize(20, 20));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    m_saveButton->setStyleSheet(SaveButtonStyle);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsView::onSavePressed);
    return m_saveButton;
}

// Both events can arrive while the page is still loading; the two methods called here return early
// when their widgets do not exist yet.
void SettingsView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restylePasswordNotice();
    QWidget::changeEvent(event);
}

void SettingsView::retranslate() {
    // The save button is the last widget showForm builds, so once it exists the fields, the range
    // total and the password list exist too.
    if (!m_saveButton)
        return;
    const AppLocalizations texts = Localizations::of(this);
    m_fields.value(SettingsFields::IntervalFirst)->setLabel(texts.ipRangeFirstAddress());
    m_fields.value(SettingsFields::IntervalLast)->setLabel(texts.ipRangeLastAddress());
    m_fields.value(SettingsFields::Password)->setLabel(texts.minerPassword());
    m_fields.value(SettingsFields::SoftwareChannel)->setLabel(texts.selectFirmwareVersion());
    m_fields.value(SettingsFields::SelfRefreshInterval)->setLabel(texts.selfRefreshInterval());
    m_fields.value(SettingsFields::MaxParallelUpdates)->setLabel(texts.maxParallelUpdates());
    const ScreenTexts more = ScreenTexts::of(this);
    m_fields.value(SettingsFields::ScanRanges)->setLabel(more.scanRanges());
    // The total is a translated sentence around a number, so it is composed again for the new
    // language.
    updateRangeTotal();
    m_fields.value(SettingsFields::RolloutCanary)->setLabel(more.rolloutCanary());
    m_fields.value(SettingsFields::RolloutHaltPercent)->setLabel(more.rolloutHaltPercent());
    // The label names the limits taken from the preference's own check, so the two cannot drift
    // apart.
    const PreferenceCheck &wait = Preferences::RolloutHealthWait.check;
    m_fields.value(SettingsFields::RolloutHealthWait)->setLabel(more.rolloutHealthWait(wait.minimum, wait.maximum));
    // The notice is built only when m_passwordUnreadable holds a reason, which makes the
    // dereference valid.
    if (m_passwordNotice)
        m_passwordNotice->setText(more.passwordUnreadable(*m_passwordUnreadable));
    m_saveButton->setText(texts.settingsSaved());
    m_passwords->retranslate();
}

QString SettingsView::chosenChannel() const {
    if (m_latest->isChecked())
        return LatestChannel;
    if (m_stable->isChecked())
        return StableChannel;
    return m_storedChannel;
}

// Takes the form through validation, the large-range question and the write. The saving state is
// set first and each way out must end it: failed validation does so here, otherwise the dialog's
// handler or the save task does.
void SettingsView::onSavePressed() {
    if (m_saving || !m_settings)
        return;
    setSaving(true);
    QHash<QString, QString> texts;
    for (auto it = m_editors.cbegin(); it != m_editors.cend(); ++it)
        texts.insert(it.key(), it.value()->text());
    // A password that could not be read is not overwritten with an empty one: without a text the
    // stored one is kept.
    if (m_passwordUnreadable && texts.value(SettingsFields::Password).isEmpty())
        texts.remove(SettingsFields::Password);
    texts.insert(SettingsFields::SoftwareChannel, chosenChannel());
    SettingsValues values;
    const QHash<QString, QString> messages = SettingsValidator::validate(texts, values);
    // Visits every field, not just those with a message: a field without one gets an empty string,
    // which replaces the error left by an earlier press.
    for (auto it = m_fields.cbegin(); it != m_fields.cend(); ++it)
        it.value()->setError(messages.value(it.key()));
    if (!messages.isEmpty()) {
        setSaving(false);
        return;
    }
    // The large-range question is about everything a scan would probe: all ranges, overlaps once.
    const auto range =
        formRange(values.scanIntervalFirst.toString(), values.scanIntervalLast.toString(), values.scanRanges);
    // Without a range the count is 0 and no question is asked. The comparison is strict, so a
    // range of exactly LargeRange addresses is saved without asking.
    const quint64 addresses = range ? range->size() : 0;
    if (addresses > MinerScanRange::LargeRange) {
        confirmLargeRange(std::move(values), addresses, QHostAddress(range->intervals().front().first),
                          QHostAddress(range->intervals().back().second));
        return;
    }
    // The task gets its own share of the settings, so the write can finish even if the page is
    // closed.
    startDetached(save(this, m_settings, std::move(values)));
}

std::optional<MinerScanRangeByIntervals> SettingsView::formRange(const QString &first, const QString &last,
                                                                 const QStringList &more) const {
    // Trimmed because updateRangeTotal passes the raw editor text, which may have spaces around
    // it.
    const auto from = SettingsValidator::toAddress(first.trimmed());
    const auto to = SettingsValidator::toAddress(last.trimmed());
    if (!from || !to)
        return std::nullopt;
    // A first range whose bounds are reversed is scanned as its first address alone.
    std::vector<MinerScanRangeByIntervals::Interval> intervals{
        {from->toIPv4Address(), std::max(from->toIPv4Address(), to->toIPv4Address())}};
    for (const QString &entry : more) {
        // A set result from check means the entry is not a range. Such entries are skipped, so a
        // half-typed one does not hide the total of the others.
        if (!ScanRangeParser::check(entry))
            intervals.push_back(ScanRangeParser::parse(entry));
    }
    return MinerScanRangeByIntervals(std::move(intervals));
}

// Runs on each edit of the three range fields, before any validation, so it must cope with
// unfinished text. While the first range lacks a valid address the label is hidden.
void SettingsView::updateRangeTotal() {
    if (!m_rangeTotal)
        return;
    const auto range = formRange(m_editors.value(SettingsFields::IntervalFirst)->text(),
                                 m_editors.value(SettingsFields::IntervalLast)->text(),
                                 ScanRangeParser::split(m_editors.value(SettingsFields::ScanRanges)->text()));
    m_rangeTotal->setVisible(range.has_value());
    if (range)
        m_rangeTotal->setText(ScreenTexts::of(this).scanRangesTotal(range->size()));
}

void SettingsView::confirmLargeRange(SettingsValues values, quint64 addresses, const QHostAddress &lowest,
                                     const QHostAddress &highest) {
    // A range this large takes long to scan and reaches many hosts: it is saved only when asked
    // for. Cancel, Escape or a click beside the dialog keep the stored values; the save button stays
    // disabled meanwhile.
    const ScreenTexts texts = ScreenTexts::of(this);
    auto *dialog = new AlertDialog;
    dialog->setObjectName(QStringLiteral("largeRangeDialog"));
    dialog->setTitle(texts.largeRangeTitle(addresses));
    dialog->setContent(texts.largeRangeText(lowest.toString(), highest.toString(), MinerScanRange::LargeRange));
    QPushButton *cancel = dialog->addButton(QStringLiteral("largeRangeCancelButton"));
    cancel->setText(Localizations::of(this).cancel());
    QPushButton *confirm = dialog->addButton(QStringLiteral("largeRangeSaveButton"));
    confirm->setText(texts.saveLargeRange());
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // finished is emitted for accept and reject alike, so one handler covers every way of closing.
    // With the view as context the connection ends with it, and an answer given after that saves
    // nothing. The values travel in the handler, so what is written is what was validated,
    // whatever the editors hold by then.
    connect(dialog, &QDialog::finished, this, [this, values = std::move(values)](int result) {
        if (result == QDialog::Accepted)
            startDetached(save(this, m_settings, values));
        else
            setSaving(false);
    });
    Navigator::of(this).showDialog(dialog);
    // Cancel gets the keyboard focus, so a stray key press does not confirm the large range.
    cancel->setFocus();
}

// Writes the values and reports the outcome. It is static and holds the settings and values
// itself; the log entry is made even when the page is gone, the dialogs only when it still exists.
QCoro::Task<> SettingsView::save(QPointer<SettingsView> self, std::shared_ptr<Settings> settings,
                                 SettingsValues values) {
    // The result is the reason for a failure, or nothing when the write succeeded.
    const std::optional<QString> failure = co_await SettingsWriter::writeAll(std::move(settings), std::move(values));
    // A failed save is never reported as saved.
    if (failure)
        EventLog::instance().error(*failure);
    else
        EventLog::instance().info(SavedMessage);
    if (!self)
        co_return;
    self->setSaving(false);
    if (failure)
        self->showSaveFailedDialog(*failure);
    else
        self->showSettingsSavedDialog();
}

// Keeps the flag and the button in step. It needs the save button, so it may only be called once
// the form is built, as its callers all are.
void SettingsView::setSaving(bool saving) {
    m_saving = saving;
    m_saveButton->setEnabled(!saving);
}

void SettingsView::showSettingsSavedDialog() {
    auto *dialog = new NoticeDialog(NoticeDialog::Kind::Success, Localizations::of(this).settingsSavedMessage(), {},
                                    QStringLiteral("OK"));
    dialog->setObjectName(QStringLiteral("settingsSavedDialog"));
    Navigator::of(this).showDialog(dialog);
}

void SettingsView::showSaveFailedDialog(const QString &message) {
    auto *dialog = new NoticeDialog(NoticeDialog::Kind::Failure, message, {}, QStringLiteral("OK"));
    dialog->setObjectName(QStringLiteral("settingsSaveFailedDialog"));
    Navigator::of(this).showDialog(dialog);
}
