/*
 * Turns the engine's status, counts, failures and quota into the French texts, symbols and colours
 * of the status panel. The functions keep no state and do not call each other, so their order does
 * not matter. Empty lists give an empty string.
 */
#include "app/transfers/MenuBarTexts.h"

#include "app/ui/Formatting.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"
#include "sync/Transfer.h"

#include <algorithm>
#include <limits>

namespace nubo::menubar {

LivePill livePill(bool online, const SyncStatus &status) {
    // Tested first, so being offline hides a closed session: without a network, logging in again
    // could not succeed anyway.
    if (!online || status.phase.kind == SyncPhase::Kind::offline)
        return {QStringLiteral("Hors ligne"), QStringLiteral("icloud.slash"), &NBOTheme::warning(), {}};
    if (status.phase.kind == SyncPhase::Kind::needsLogin)
        return {QStringLiteral("Session fermée"),
                QStringLiteral("person.crop.circle.badge.exclamationmark"),
                &NBOTheme::danger(),
                {}};
    QString help;
    switch (status.events) {
    case EventListener::Channel::off:
        help = QStringLiteral("Écoute arrêtée");
        break;
    case EventListener::Channel::polling:
        help = QStringLiteral("Vérification toutes les 30 s");
        break;
    case EventListener::Channel::stream:
        help = QStringLiteral("Changements reçus en direct");
        break;
    }
    return {QStringLiteral("Connecté"), QStringLiteral("checkmark.circle.fill"), &NBOTheme::success(), help};
}

// With 3 queued, 5 running and 3 rows shown, 2 run unseen and the result is 5. A negative queue or
// row count reads as 0, and fewer running than rows adds nothing.
qint64 othersWaiting(const TransferSummary &summary, qint64 running, qint64 shownRows) {
    const qint64 queued = std::max<qint64>(summary.queued, 0);
    const qint64 beyond = std::max<qint64>(running - std::max<qint64>(shownRows, 0), 0);
    // Both are at most 2^63 − 1: their sum saturates instead of wrapping.
    if (beyond > std::numeric_limits<qint64>::max() - queued) return std::numeric_limits<qint64>::max();
    return queued + beyond;
}

QString othersText(qint64 others) {
    return QString::number(others) + QStringLiteral(" autre") +
           (others == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" en attente — ouvrir le centre de transferts");
}

QString failedMessage(const std::vector<Transfer> &failed) {
    if (failed.empty()) return {};
    const Transfer &first = failed.front();
    // A single failure is named, with "échec" standing in for a missing error; several are counted
    // and show only the first one's error.
    if (failed.size() == 1)
        return quotedName(first.name) + QStringLiteral(" : ") + first.error.value_or(QStringLiteral("échec"));
    return QString::number(failed.size()) + QStringLiteral(" transferts en échec — ") +
           first.error.value_or(QString());
}

QString conflictsMessage(const std::vector<SyncConflict> &open) {
    if (open.empty()) return {};
    if (open.size() == 1) return QStringLiteral("Conflit sur ") + quotedName(open.front().itemName);
    return QString::number(open.size()) + QStringLiteral(" conflits à régler");
}

QString storageText(const Quota &quota) {
    return formatByteCount(quota.free()) + QStringLiteral(" libres sur ") + formatByteCount(quota.limit);
}

std::optional<QString> recentFolder(const DriveItem &item, const std::optional<QString> &root) {
    // Without a known root there is nothing to compare with, so the parent is returned as it is.
    if (!item.parentID || (root && *item.parentID == *root)) return std::nullopt;
    return item.parentID;
}

} // namespace nubo::menubar
