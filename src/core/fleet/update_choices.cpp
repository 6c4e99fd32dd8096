#include "core/fleet/update_choices.h"

#include "core/settings/settings.h"

UpdateChoices UpdateChoices::fromSettings(const Settings &settings) {
    UpdateChoices choices;
    choices.channel = settings.softwareChannel();
    choices.limit = settings.maxParallelUpdates();
    choices.confirmWait = settings.rolloutHealthWait();
    choices.canary = WavePlan::Canary::parse(settings.rolloutCanary()).value_or(WavePlan::Canary{});
    choices.haltAtPercent = settings.rolloutHaltPercent();
    return choices;
}
