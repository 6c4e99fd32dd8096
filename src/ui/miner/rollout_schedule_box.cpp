/*
 * Edits a rollout schedule with two optional times and a pause in minutes. The tick boxes decide
 * whether a time is part of the schedule and whether its field can be edited; schedule() and
 * setSchedule() translate between the controls and a RolloutSchedule. Every change of a control
 * ends in scheduleChanged(), which carries no data, so listeners read schedule() again.
 */
#include "ui/miner/rollout_schedule_box.h"

#include "ui/app/screen_texts.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QTimeEdit>

namespace {

QTimeEdit *timeEdit(const QString &objectName, QTime initial, QWidget *parent) {
    auto *edit = new QTimeEdit(initial, parent);
    edit->setObjectName(objectName);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    // Matches the tick boxes, which start unticked: toggled() comes only with a change, so nothing
    // else would disable the field at the start.
    edit->setEnabled(false);
    return edit;
}

} // namespace

RolloutScheduleBox::RolloutScheduleBox(QWidget *parent)
    : QWidget(parent), m_startAt(new QCheckBox(this)),
      m_startTime(timeEdit(QStringLiteral("scheduleStartTime"), QTime(22, 0), this)), m_until(new QCheckBox(this)),
      m_untilTime(timeEdit(QStringLiteral("scheduleUntilTime"), QTime(6, 0), this)), m_pauseTitle(new QLabel(this)),
      m_pause(new QSpinBox(this)) {
    setObjectName(QStringLiteral("rolloutScheduleBox"));
    m_startAt->setObjectName(QStringLiteral("scheduleStartBox"));
    m_until->setObjectName(QStringLiteral("scheduleUntilBox"));
    m_pause->setObjectName(QStringLiteral("scheduleWavePause"));
    m_pause->setRange(0, MaxPauseMinutes);
    connect(m_startAt, &QCheckBox::toggled, m_startTime, &QWidget::setEnabled);
    connect(m_until, &QCheckBox::toggled, m_untilTime, &QWidget::setEnabled);
    connect(m_startAt, &QCheckBox::toggled, this, &RolloutScheduleBox::scheduleChanged);
    connect(m_until, &QCheckBox::toggled, this, &RolloutScheduleBox::scheduleChanged);
    connect(m_startTime, &QTimeEdit::timeChanged, this, &RolloutScheduleBox::scheduleChanged);
    connect(m_untilTime, &QTimeEdit::timeChanged, this, &RolloutScheduleBox::scheduleChanged);
    connect(m_pause, &QSpinBox::valueChanged, this, &RolloutScheduleBox::scheduleChanged);

    m_pauseTitle->setBuddy(m_pause);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_startAt, 0, 0);
    grid->addWidget(m_startTime, 0, 1);
    grid->addWidget(m_until, 0, 2);
    grid->addWidget(m_untilTime, 0, 3);
    grid->addWidget(m_pauseTitle, 1, 0, 1, 3);
    grid->addWidget(m_pause, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    retranslate();
}

// A time whose box is unticked stays unset, whatever its field shows; the pause is always taken.
RolloutSchedule RolloutScheduleBox::schedule() const {
    RolloutSchedule schedule;
    if (m_startAt->isChecked())
        schedule.startAt = m_startTime->time();
    if (m_until->isChecked())
        schedule.until = m_untilTime->time();
    schedule.wavePause = std::chrono::minutes(m_pause->value());
    return schedule;
}

// Each control that changes emits scheduleChanged() at once, so a listener already connected can
// read a half-applied schedule. Connect after the first call where that matters.
void RolloutScheduleBox::setSchedule(const RolloutSchedule &schedule) {
    m_startAt->setChecked(schedule.startAt.has_value());
    // Without a time the field keeps the one it shows, ready for when the box is ticked.
    if (schedule.startAt)
        m_startTime->setTime(*schedule.startAt);
    m_until->setChecked(schedule.until.has_value());
    if (schedule.until)
        m_untilTime->setTime(*schedule.until);
    // Parts of a minute are dropped, and the spin box holds the result within 0 to 1440.
    m_pause->setValue(int(std::chrono::duration_cast<std::chrono::minutes>(schedule.wavePause).count()));
}

// The pause's label is left out, as it only passes its shortcut on to the spin box.
QList<QWidget *> RolloutScheduleBox::focusChain() const {
    return {m_startAt, m_startTime, m_until, m_untilTime, m_pause};
}

void RolloutScheduleBox::retranslate() {
    const ScreenTexts texts = ScreenTexts::of(this);
    m_startAt->setText(texts.scheduleStartAt());
    m_startTime->setAccessibleName(texts.scheduleStartAt());
    m_until->setText(texts.scheduleUntil());
    m_untilTime->setAccessibleName(texts.scheduleUntil());
    m_pauseTitle->setText(texts.scheduleWavePause());
    m_pause->setAccessibleName(texts.scheduleWavePause());
}

void RolloutScheduleBox::changeEvent(QEvent *event) {
    // Texts are otherwise set only in the constructor, so a new locale has to set them again.
    if (event->type() == QEvent::LocaleChange)
        retranslate();
    QWidget::changeEvent(event);
}
