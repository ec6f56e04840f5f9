#pragma once

#include "app/ui/Theme.h"
#include "core/model/DriveItem.h"

#include <QString>

#include <optional>
#include <vector>

namespace nubo {

struct Quota;
struct SyncConflict;
struct SyncStatus;
struct Transfer;
struct TransferSummary;

// What the status icon's panel says, as pure functions of the model's
// values. Counts from the engine may be negative or huge: they saturate.
namespace menubar {

// The pill of the header: whether live changes arrive.
struct LivePill {
    QString text;
    QString symbol;
    const ThemeColor *tint = nullptr;
    QString help; // empty: no tooltip
};
// "Hors ligne" while the network or the engine says so, "Session fermée"
// when the server refused the session, else "Connecté" with how changes
// arrive as its help.
LivePill livePill(bool online, const SyncStatus &status);

// Transfers waiting beyond the rows shown: the queued ones and the running
// ones past the first `shownRows`; never below 0.
qint64 othersWaiting(const TransferSummary &summary, qint64 running, qint64 shownRows);
// "N autre(s) en attente — ouvrir le centre de transferts".
QString othersText(qint64 others);

// The failed transfers' row: "« name » : error" (or "échec") for one,
// "N transferts en échec — " and the first one's error for several.
QString failedMessage(const std::vector<Transfer> &failed);
// The open conflicts' row: "Conflit sur « name »" or "N conflits à régler".
QString conflictsMessage(const std::vector<SyncConflict> &open);

// "<free> libres sur <limit>"; free is never below 0.
QString storageText(const Quota &quota);

// The folder a recent file opens in: its parent, or none (the top of the
// drive) without a parent or when the parent is the root.
std::optional<QString> recentFolder(const DriveItem &item, const std::optional<QString> &root);

} // namespace menubar
} // namespace nubo
