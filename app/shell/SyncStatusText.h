#pragma once

#include <QString>

namespace nubo {

struct SyncStatus;

// What the sync engine's status says to the user, the same in the sidebar
// footer, the menu-bar panel and the settings window. Pure functions of the
// status (and, for the relative date, of the kit's clock); no widget header.

// The last error while the engine is not idle; otherwise when the last pass
// was: "Jamais synchronisé" or "Dernière synchronisation " and the date
// relative to now.
QString syncStatusShortText(const SyncStatus &status);

// What the sync is doing now: transfers, waiting operations or conflicts
// while idle ("À jour" when none), else the phase ("Synchronisation…",
// "Hors ligne", "Synchronisation en pause", "Reconnexion requise",
// "Erreur de synchronisation").
QString syncStatusDetailText(const SyncStatus &status);

// The symbol of the status icon and the name of its colour token.
struct SyncStatusLook {
    QString symbol;
    enum class Tint { accent, warning, success, textSecondary } tint = Tint::success;
    // The symbol pulses (unless motion is reduced).
    bool pulses = false;
    bool operator==(const SyncStatusLook &) const = default;
};
SyncStatusLook syncStatusLook(const SyncStatus &status);

} // namespace nubo
