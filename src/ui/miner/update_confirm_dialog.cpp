/*
 * Turns the dialog's controls into an UpdatePlan and shows what that plan would do.
 * buildControls() creates and fills the controls once; from then on each change runs describe(),
 * which reads them through chosen(), makes the plan again and rewrites the title, the text, the
 * list of miners left out and the state of the buttons. Changes of mode and schedule are also
 * reported through choicesChanged(). The miners and the initial choices are constant for the life
 * of the dialog, so m_plan is the only result that changes, and plan() gives it as of the last
 * describe().
 */
#include "ui/miner/update_confirm_dialog.h"

#include "core/l10n/app_localizations.h"
#include "core/miner/miner.h"
#include "ui/miner/rollout_schedule_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

constexpr int StagedIndex = 1;
// Rows of the list of miners not flashed shown at once; it scrolls beyond.
constexpr int NotFlashedRowsShown = 6;
constexpr int MinimumWidth = 480;
// Names given per version some miners lack: the selection may be the whole farm.
constexpr qsizetype NamesShown = 3;

} // namespace

UpdateConfirmDialog::UpdateConfirmDialog(std::vector<MinerPtr> shown, std::vector<MinerPtr> hidden,
                                         UpdateChoices choices, ScreenTexts texts, QWidget *parent)
    : AlertDialog(parent), m_shown(std::move(shown)), m_hidden(std::move(hidden)), m_choices(std::move(choices)),
      m_texts(std::move(texts)) {
    setObjectName(QStringLiteral("updateConfirmDialog"));
    // Room for the labelled choices beside their fields.
    setMinimumWidth(MinimumWidth);
    // The order matters: describe() reads the controls that buildControls() creates. It is called
    // by hand here because no change has triggered it yet.
    buildControls();
    describe();
}

void UpdateConfirmDialog::focusAnswer() {
    (m_confirm->isEnabled() ? m_confirm : m_cancel)->setFocus();
}

// Initial values are set before the signals are connected, so filling the controls neither runs
// describe() on widgets that do not exist yet nor reports a choice nobody made.
void UpdateConfirmDialog::buildControls() {
    // Hidden miners count for the version list even while they are not included, so ticking their
    // box later does not change which versions can be picked.
    std::vector<MinerPtr> selection = m_shown;
    selection.insert(selection.end(), m_hidden.begin(), m_hidden.end());

    // The choices and the list scroll when the window is too low for all of them.
    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto *form = new QWidget(body);
    auto *rows = new QFormLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto addRow = [form, rows](const QString &title, QWidget *field) {
        auto *label = new QLabel(title, form);
        label->setBuddy(field);
        label->setWordWrap(true);
        field->setAccessibleName(title);
        rows->addRow(label, field);
    };

    m_mode = new QComboBox(form);
    m_mode->setObjectName(QStringLiteral("updateModeBox"));
    m_mode->addItem(m_texts.allAtOnce());
    m_mode->addItem(m_texts.staged());
    m_mode->setCurrentIndex(m_choices.staged ? StagedIndex : 0);
    addRow(m_texts.updateMode(), m_mode);

    m_version = new QComboBox(form);
    m_version->setObjectName(QStringLiteral("versionBox"));
    // chosen() reads the data of an entry, not its text, so this one can show a phrase without it
    // being taken for a version.
    m_version->addItem(m_texts.versionFirstEntry(), QString());
    const QStringList common = Miner::versionsOfferedToAll(selection, m_choices.channel);
    for (const QString &version : common)
        m_version->addItem(version, version);
    addRow(m_texts.versionChoice(), m_version);
    // With no version common to all, the row disappears and the box stays on its first entry.
    rows->setRowVisible(m_version, !common.isEmpty());

    m_canary = new QLineEdit(m_choices.canary.toString(), form);
    m_canary->setObjectName(QStringLiteral("canaryField"));
    addRow(m_texts.canaryChoice(), m_canary);
    m_halt = new QSpinBox(form);
    m_halt->setObjectName(QStringLiteral("haltShareBox"));
    m_halt->setRange(0, 100);
    m_halt->setSuffix(QStringLiteral(" %"));
    m_halt->setValue(m_choices.haltAtPercent);
    addRow(m_texts.haltChoice(), m_halt);
    m_schedule = new RolloutScheduleBox(form);
    m_schedule->setSchedule(m_choices.schedule);
    rows->addRow(m_schedule);
    column->addWidget(form);

    // Worked out once: the gaps depend on the miners and the channel, which no control here
    // changes.
    auto *gaps = new QLabel(versionGaps(common), body);
    gaps->setObjectName(QStringLiteral("versionGapLabel"));
    gaps->setWordWrap(true);
    gaps->setTextFormat(Qt::PlainText);
    gaps->setVisible(!gaps->text().isEmpty());
    column->addWidget(gaps);

    m_reinstall = new QCheckBox(m_texts.reinstall(), body);
    m_reinstall->setObjectName(QStringLiteral("reinstallBox"));
    column->addWidget(m_reinstall);
    m_includeHidden = new QCheckBox(m_texts.includeHidden(), body);
    m_includeHidden->setObjectName(QStringLiteral("includeHiddenBox"));
    // Depends only on whether there are hidden miners, so it is settled here and describe() leaves
    // it alone.
    m_includeHidden->setVisible(!m_hidden.empty());
    column->addWidget(m_includeHidden);

    // Every miner that gets nothing, with the reason: a farm's selection may be thousands long, so a
    // list that scrolls.
    m_notFlashedTitle = new QLabel(m_texts.notFlashedTitle(), body);
    m_notFlashedTitle->setObjectName(QStringLiteral("notFlashedTitle"));
    m_notFlashedLines = new QStringListModel(this);
    m_notFlashed = new QListView(body);
    m_notFlashed->setObjectName(QStringLiteral("notFlashedList"));
    m_notFlashed->setModel(m_notFlashedLines);
    m_notFlashed->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_notFlashed->setUniformItemSizes(true);
    m_notFlashed->setAccessibleName(m_texts.notFlashedTitle());
    // With a font 16 pixels high and a frame of 1, this is 16 * 6 + 2 + 8 = 106 pixels.
    m_notFlashed->setMaximumHeight(m_notFlashed->fontMetrics().height() * NotFlashedRowsShown +
                                   2 * m_notFlashed->frameWidth() + 8);
    m_notFlashedTitle->setBuddy(m_notFlashed);
    column->addWidget(m_notFlashedTitle);
    column->addWidget(m_notFlashed);
    column->addStretch(1);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("updateChoices"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);
    // On the dialog's own card, not a panel of another colour.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which switches the background filling of its widget on.
    body->setAutoFillBackground(false);
    addContentWidget(scroll);

    m_cancel = addButton(QStringLiteral("updateCancelButton"));
    m_cancel->setText(AppLocalizations(m_texts.languageCode()).cancel());
    m_confirm = addButton(QStringLiteral("updateConfirmButton"));
    m_confirm->setText(m_texts.confirmUpdate());

    // Fills in only the mode and the schedule; the other fields keep their defaults, so a receiver
    // must not take them for the operator's choices.
    const auto keep = [this] {
        UpdateChoices kept;
        kept.staged = m_mode->currentIndex() == StagedIndex;
        // Taken in either mode, unlike in chosen(), so that times already entered are not lost by
        // switching to all at once.
        kept.schedule = m_schedule->schedule();
        emit choicesChanged(kept);
    };
    connect(m_mode, &QComboBox::currentIndexChanged, this, keep);
    connect(m_schedule, &RolloutScheduleBox::scheduleChanged, this, keep);
    connect(m_mode, &QComboBox::currentIndexChanged, this, &UpdateConfirmDialog::describe);
    connect(m_schedule, &RolloutScheduleBox::scheduleChanged, this, &UpdateConfirmDialog::describe);
    connect(m_version, &QComboBox::currentIndexChanged, this, &UpdateConfirmDialog::describe);
    connect(m_canary, &QLineEdit::textChanged, this, &UpdateConfirmDialog::describe);
    connect(m_halt, &QSpinBox::valueChanged, this, &UpdateConfirmDialog::describe);
    connect(m_reinstall, &QCheckBox::toggled, this, &UpdateConfirmDialog::describe);
    connect(m_includeHidden, &QCheckBox::toggled, this, &UpdateConfirmDialog::describe);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // The staged rows only count for a staged rollout.
    const auto showStaged = [this, rows] {
        const bool staged = m_mode->currentIndex() == StagedIndex;
        rows->setRowVisible(m_canary, staged);
        rows->setRowVisible(m_halt, staged);
        rows->setRowVisible(m_schedule, staged);
    };
    connect(m_mode, &QComboBox::currentIndexChanged, this, showStaged);
    // Called once by hand, since the index was set before the connection was made.
    showStaged();
}

// Starts from the choices given to the dialog, so whatever has no control here, such as the
// channel, reaches the plan unchanged.
UpdateChoices UpdateConfirmDialog::chosen() const {
    UpdateChoices choices = m_choices;
    choices.staged = m_mode->currentIndex() == StagedIndex;
    choices.version = m_version->currentData().toString();
    choices.reinstall = m_reinstall->isChecked();
    // Text that cannot be parsed leaves the canary the dialog was opened with. The plan shown is
    // then made with that one, while describe() keeps a staged update from being confirmed.
    if (const auto canary = WavePlan::Canary::parse(m_canary->text().trimmed()))
        choices.canary = *canary;
    choices.haltAtPercent = m_halt->value();
    // The schedule's controls are hidden for an update all at once but keep their values, so these
    // are dropped here.
    choices.schedule = choices.staged ? m_schedule->schedule() : RolloutSchedule{};
    return choices;
}

// Safe to repeat: it rebuilds every text and visibility from the controls and changes none of the
// values that trigger it, so it does not call itself again.
void UpdateConfirmDialog::describe() {
    const UpdateChoices choices = chosen();
    const bool includeHidden = m_includeHidden->isChecked();
    std::vector<MinerPtr> miners = m_shown;
    // Appended after the shown miners, so including them leaves the shown ones in their order at
    // the front.
    if (includeHidden)
        miners.insert(miners.end(), m_hidden.begin(), m_hidden.end());
    m_plan = UpdatePlan::of(miners, choices);

    QStringList from;
    QStringList to;
    QStringList notFlashed;
    // Flashed miners are reduced to the distinct versions before and after; the others get a line
    // each. Three miners going from 1.0, 1.0 and 1.1 to 1.2 give "1.0, 1.1" and "1.2".
    for (const UpdatePlan::Entry &entry : m_plan.entries()) {
        if (!entry.isFlashed()) {
            notFlashed << entry.address + QStringLiteral(": ") + m_texts.planReason(entry);
            continue;
        }
        const QString installed = entry.from.isEmpty() ? m_texts.unknownVersion() : entry.from;
        if (!from.contains(installed))
            from << installed;
        if (!to.contains(entry.to))
            to << entry.to;
    }
    // Left-out hidden miners were never handed to the plan, so it has no entries for them and
    // their lines are added here.
    if (!includeHidden) {
        for (const MinerPtr &miner : m_hidden)
            notFlashed << miner->name() + QStringLiteral(": ") + m_texts.reasonHidden();
    }
    // Miners to be flashed again count as well: ticking the reinstall box turns skipped miners
    // into reinstalls, and counting only the skipped ones would hide the box that was just ticked.
    const qsizetype current =
        m_plan.count(UpdatePlan::Reason::AlreadyCurrent) + m_plan.count(UpdatePlan::Action::Reinstall);
    // Three different reasons share one summary line; the list below still names the one that
    // applies to each miner.
    const qsizetype withoutOffer = m_plan.count(UpdatePlan::Reason::NoOffer) +
                                   m_plan.count(UpdatePlan::Reason::VersionNotOffered) +
                                   m_plan.count(UpdatePlan::Reason::Unreadable);

    QStringList lines;
    // No target version means that no miner is flashed, so there is no from and to to tell.
    if (!to.isEmpty())
        lines << m_texts.confirmFromTo(from.join(QStringLiteral(", ")), to.join(QStringLiteral(", ")));
    if (const qsizetype downgrades = m_plan.downgradesToConfirm(); downgrades > 0)
        lines << m_texts.confirmDowngrade(downgrades);
    if (m_plan.count(UpdatePlan::Reason::AlreadyCurrent) > 0)
        lines << m_texts.confirmSkipped(m_plan.count(UpdatePlan::Reason::AlreadyCurrent));
    if (withoutOffer > 0)
        lines << m_texts.confirmNoOffer(withoutOffer);
    if (!m_hidden.empty() && !includeHidden)
        lines << m_texts.confirmHidden(qsizetype(m_hidden.size()));
    lines << m_texts.confirmMode(choices.staged ? m_texts.staged() : m_texts.allAtOnce());
    // The pause and the waves mean nothing for an update all at once, so only the mode is named
    // then.
    if (choices.staged) {
        // What the rollout will wait for, said again before it starts: it may not start for hours.
        QStringList schedule;
        const QString format = QStringLiteral("HH:mm");
        if (choices.schedule.startAt)
            schedule << m_texts.scheduleStartAt() + QLatin1Char(' ') + choices.schedule.startAt->toString(format);
        if (choices.schedule.until)
            schedule << m_texts.scheduleUntil() + QLatin1Char(' ') + choices.schedule.until->toString(format);
        // A pause of zero is no waiting and is not mentioned.
        if (choices.schedule.wavePause.count() > 0)
            schedule << m_texts.scheduleWavePause() + QStringLiteral(": ") +
                            QString::number(
                                std::chrono::duration_cast<std::chrono::minutes>(choices.schedule.wavePause).count());
        if (!schedule.isEmpty())
            lines << schedule.join(QStringLiteral(" \u00b7 "));
        // Waves are counted from 0 in the plan and from 1 for the reader: sizes 1, 10 and 40 are
        // told as waves 1, 2 and 3.
        for (size_t wave = 0; wave < m_plan.waves().size(); ++wave)
            lines << m_texts.confirmWave(int(wave) + 1, qsizetype(m_plan.waves()[wave].size()));
    }
    setTitle(m_texts.confirmUpdateTitle(m_plan.flashedCount()));
    setContent(lines.join(QLatin1Char('\n')));

    // Replacing the strings resets the model, so a selection in the list does not survive a change
    // of choice.
    m_notFlashedLines->setStringList(notFlashed);
    m_notFlashedTitle->setVisible(!notFlashed.isEmpty());
    m_notFlashed->setVisible(!notFlashed.isEmpty());
    // Without miners that already have the version, the box would have no effect, so it is not
    // offered.
    m_reinstall->setVisible(current > 0);

    // A canary that is not a number of miners or a percentage is said, not guessed at.
    const bool canaryValid = WavePlan::Canary::parse(m_canary->text().trimmed()).has_value();
    m_canary->setAccessibleDescription(canaryValid ? QString() : m_texts.canaryChoice());
    // Starts from the dialog's own palette each time, so the red goes away as soon as the text can
    // be read again.
    QPalette canaryPalette = palette();
    if (!canaryValid)
        canaryPalette.setColor(QPalette::Text, QColor(0xd3, 0x2f, 0x2f));
    m_canary->setPalette(canaryPalette);
    // Nothing to send, or a canary that cannot be read: the question can only be closed.
    m_confirm->setEnabled(m_plan.flashedCount() > 0 && (!choices.staged || canaryValid));
}

QStringList UpdateConfirmDialog::notFlashedLines() const {
    return m_notFlashedLines->stringList();
}

// Lists each version that some miners have in the channel but that is not common to all, with the
// miners lacking it. If A and B have 1.2 and C has only 1.1, the line for 1.2 names C and the one
// for 1.1 names whichever of A and B lacks it. Empty when there are no gaps, which hides the
// label.
QString UpdateConfirmDialog::versionGaps(const QStringList &common) const {
    std::vector<MinerPtr> miners = m_shown;
    miners.insert(miners.end(), m_hidden.begin(), m_hidden.end());
    const QString &channel = m_choices.channel;
    QStringList offered;
    for (const MinerPtr &miner : miners) {
        for (const QString &version : miner->versionsIn(channel)) {
            // The second test keeps a version found on several miners to one line, in the order
            // first met.
            if (!common.contains(version) && !offered.contains(version))
                offered << version;
        }
    }
    QStringList lines;
    for (const QString &version : offered) {
        QStringList names;
        qsizetype lacking = 0;
        for (const MinerPtr &miner : miners) {
            // Miners without any offer in the channel are passed over, as they would be named for
            // every version. The increment stands last, so it counts just the lacking miners, and
            // it goes on counting after the names stop.
            if (miner->offerIn(channel) && !miner->offerIn(channel, version) && ++lacking <= NamesShown)
                names << miner->name();
        }
        // With 5 miners lacking the version, three are named and the remaining 2 are given as a
        // number.
        if (lacking > NamesShown)
            names << m_texts.more(lacking - NamesShown);
        lines << m_texts.versionLacking(version, names.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}
