/*
 * Converts change kinds to text and back, and tallies a scan's entries by kind; reading goes
 * through the writing switch, so both directions agree.
 */
#include "core/inventory/inventory_changes.h"

#include <algorithm>

QString InventoryChangeNames::name(InventoryChange change) {
    switch (change) {
    case InventoryChange::New:
        return QStringLiteral("new");
    case InventoryChange::Missing:
        return QStringLiteral("missing");
    case InventoryChange::Moved:
        return QStringLiteral("moved");
    case InventoryChange::Changed:
        return QStringLiteral("changed");
    case InventoryChange::None:
        break;
    }
    return {};
}

// Case matters: "moved" gives Moved, "Moved" gives nullopt. Empty text is a valid name and gives
// None.
std::optional<InventoryChange> InventoryChangeNames::of(const QString &name) {
    // A kind left out of this list could be written but not read back.
    for (const InventoryChange change : {InventoryChange::None, InventoryChange::New, InventoryChange::Missing,
                                         InventoryChange::Moved, InventoryChange::Changed}) {
        if (InventoryChangeNames::name(change) == name)
            return change;
    }
    return std::nullopt;
}

int InventoryChanges::count(InventoryChange change) const {
    // Walks all entries on every call; zero when there are none.
    return static_cast<int>(std::count_if(entries.cbegin(), entries.cend(),
                                          [change](const InventoryEntry &e) { return e.change == change; }));
}
