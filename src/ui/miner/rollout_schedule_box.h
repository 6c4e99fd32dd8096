#pragma once

#include "core/fleet/rollout_schedule.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QSpinBox;
class QTimeEdit;

// In the update's confirmation, with the staged mode: a start time, the end of the maintenance window
// and the pause between waves of the rollout, each with its label. Each time counts only while its box
// is ticked.
class RolloutScheduleBox final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RolloutScheduleBox)

public:
    static constexpr int MaxPauseMinutes = 24 * 60;

    explicit RolloutScheduleBox(QWidget *parent = nullptr);

    RolloutSchedule schedule() const;
    void setSchedule(const RolloutSchedule &schedule);
    // The controls in keyboard order.
    QList<QWidget *> focusChain() const;

signals:
    void scheduleChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    QCheckBox *m_startAt;
    QTimeEdit *m_startTime;
    QCheckBox *m_until;
    QTimeEdit *m_untilTime;
    QLabel *m_pauseTitle;
    QSpinBox *m_pause;
};
