#pragma once

#include "core/fleet/update_plan.h"
#include "ui/app/screen_texts.h"
#include "ui/widgets/alert_dialog.h"

#include <memory>
#include <vector>

class Miner;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStringListModel;
class RolloutScheduleBox;

// The question before an update of the selected miners, and the place where it is planned: all at once
// or staged (with its canary, halt share and schedule), the version, whether current miners are
// flashed again and whether the selected miners the filter hides are included. It shows the plan that
// will run, made again whenever a choice changes: from and to which versions, the waves, and each miner
// that is not flashed with the reason. Nothing to send leaves the Update button inactive.
class UpdateConfirmDialog final : public AlertDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateConfirmDialog)

public:
    using MinerPtr = std::shared_ptr<Miner>;

    // shown: the selected miners the filter shows, in the order shown; hidden: the selected miners it
    // hides. choices: what the preferences and the screen's last choice of mode and schedule say.
    UpdateConfirmDialog(std::vector<MinerPtr> shown, std::vector<MinerPtr> hidden, UpdateChoices choices,
                        ScreenTexts texts, QWidget *parent = nullptr);

    // The plan as it stands: what Update starts.
    const UpdatePlan &plan() const { return m_plan; }
    // The miners that are not flashed, each with the reason, as the list shows them.
    QStringList notFlashedLines() const;
    // Puts the keyboard on Update, or on Cancel when there is nothing to send; once shown.
    void focusAnswer();

signals:
    // The mode or the schedule changed: the screen keeps them for the next update.
    void choicesChanged(const UpdateChoices &choices);

private:
    void buildControls();
    void describe();
    UpdateChoices chosen() const;
    // Which versions some of the miners are offered and others are not, and who lacks each.
    QString versionGaps(const QStringList &common) const;

    const std::vector<MinerPtr> m_shown;
    const std::vector<MinerPtr> m_hidden;
    const UpdateChoices m_choices;
    const ScreenTexts m_texts;
    UpdatePlan m_plan;

    QComboBox *m_mode = nullptr;
    QWidget *m_stagedRows = nullptr;
    QLineEdit *m_canary = nullptr;
    QSpinBox *m_halt = nullptr;
    RolloutScheduleBox *m_schedule = nullptr;
    QComboBox *m_version = nullptr;
    QCheckBox *m_reinstall = nullptr;
    QCheckBox *m_includeHidden = nullptr;
    QLabel *m_notFlashedTitle = nullptr;
    QListView *m_notFlashed = nullptr;
    QStringListModel *m_notFlashedLines = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_cancel = nullptr;
};
