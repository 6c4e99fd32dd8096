/*
 * Renders an update plan as a text table, with one row for each entry in the plan's order. The
 * column titles are English, whatever language the desktop application uses.
 */
#include "cli/plan_table.h"

#include "cli/text_table.h"
#include "core/fleet/update_plan.h"
#include "core/l10n/app_localizations.h"

QString PlanTable::of(const UpdatePlan &plan) {
    const AppLocalizations texts(QStringLiteral("en"));
    const UpdateChoices &choices = plan.choices();
    // Holds for the whole plan: when it undoes a rollout, every flashed miner is shown as rolled
    // back, even where its action is a downgrade, because that test comes first below.
    const bool rollback = !choices.undoesRollout.isEmpty();
    TextTable table({texts.ipAddress(), QStringLiteral("Firmware"), QStringLiteral("Will install")});
    for (const UpdatePlan::Entry &entry : plan.entries()) {
        QString action;
        if (!entry.isFlashed())
            action = QStringLiteral("nothing: ") + entry.reasonText(choices.channel);
        else if (rollback)
            action = QStringLiteral("%1 (roll back from %2)").arg(entry.to, entry.from);
        else if (entry.action == UpdatePlan::Action::Downgrade)
            action = QStringLiteral("%1 (downgrade from %2)").arg(entry.to, entry.from);
        else
            action = entry.to;
        table.addRow({entry.address, entry.from.isEmpty() ? QStringLiteral("unknown") : entry.from, action});
    }
    return table.toString();
}
