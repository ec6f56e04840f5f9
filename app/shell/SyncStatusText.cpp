/*
 * Turns a sync status into a short text about the last pass, a detail line about the current
 * state, and a symbol with its tint and pulse. The functions keep no state and depend on their
 * argument, apart from the relative date in the short text. The detail line and the look both
 * switch on the phase and, when idle, let the first matching count decide, so the order of those
 * tests sets the priority.
 */
#include "app/shell/SyncStatusText.h"

#include "app/ui/Formatting.h"
#include "sync/SyncStatus.h"

namespace nubo {

namespace {

// A count of transfers: the sum saturates rather than wrapping.
qint64 activeTransfers(const SyncStatus &status) {
    return qint64(status.transfers.running) + qint64(status.transfers.queued);
}

} // namespace

QString syncStatusShortText(const SyncStatus &status) {
    // An error is shown in every phase but idle, where a leftover one gives way to the date of the
    // last pass.
    if (status.lastError && status.phase.kind != SyncPhase::Kind::idle) return *status.lastError;
    if (!status.lastSync) return QStringLiteral("Jamais synchronisé");
    return QStringLiteral("Dernière synchronisation ") + formatRelativeDate(*status.lastSync);
}

QString syncStatusDetailText(const SyncStatus &status) {
    switch (status.phase.kind) {
    case SyncPhase::Kind::idle: {
        // Queued transfers count too. Order matters: with 1 transfer and 2 conflicts the line
        // reads "1 transfert en cours", and the conflicts appear only once no transfer or
        // operation remains.
        if (const qint64 n = activeTransfers(status); n >= 1)
            return QString::number(n) + QStringLiteral(" transfert") + (n == 1 ? QString() : QStringLiteral("s")) +
                   QStringLiteral(" en cours");
        if (status.pendingOperations >= 1)
            return QString::number(status.pendingOperations) + QStringLiteral(" opération(s) en attente");
        if (status.openConflicts >= 1)
            return QString::number(status.openConflicts) + QStringLiteral(" conflit") +
                   (status.openConflicts == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" à régler");
        return QStringLiteral("À jour");
    }
    case SyncPhase::Kind::syncing:
        return QStringLiteral("Synchronisation…");
    case SyncPhase::Kind::offline:
        // Offline, waiting operations are the only count added; transfers and conflicts are left
        // out.
        if (status.pendingOperations >= 1)
            return QStringLiteral("Hors ligne · ") + QString::number(status.pendingOperations) +
                   QStringLiteral(" en attente");
        return QStringLiteral("Hors ligne");
    case SyncPhase::Kind::paused:
        return QStringLiteral("Synchronisation en pause");
    case SyncPhase::Kind::needsLogin:
        return QStringLiteral("Reconnexion requise");
    case SyncPhase::Kind::error:
        return QStringLiteral("Erreur de synchronisation");
    }
    // Every listed phase returns above, so this serves only a value outside the enumerators.
    return {};
}

SyncStatusLook syncStatusLook(const SyncStatus &status) {
    using Tint = SyncStatusLook::Tint;
    // Only running transfers count here, while the detail line adds the queued ones.
    const bool running = status.transfers.running >= 1;
    // A running transfer pulses in any phase: paused with one still running gives a pulsing
    // "pause.circle".
    const bool pulses = status.phase.kind == SyncPhase::Kind::syncing || running;
    switch (status.phase.kind) {
    case SyncPhase::Kind::idle:
        if (running) return {QStringLiteral("arrow.triangle.2.circlepath"), Tint::accent, pulses};
        // Tested after running transfers, so a conflict shows its warning only once none is
        // running.
        if (status.openConflicts >= 1) return {QStringLiteral("exclamationmark.triangle"), Tint::warning, pulses};
        return {QStringLiteral("checkmark.icloud"), Tint::success, pulses};
    case SyncPhase::Kind::syncing:
        return {QStringLiteral("arrow.triangle.2.circlepath"), Tint::accent, pulses};
    case SyncPhase::Kind::offline:
        return {QStringLiteral("icloud.slash"), Tint::textSecondary, pulses};
    case SyncPhase::Kind::paused:
        return {QStringLiteral("pause.circle"), Tint::textSecondary, pulses};
    case SyncPhase::Kind::needsLogin:
        return {QStringLiteral("person.crop.circle.badge.exclamationmark"), Tint::warning, pulses};
    case SyncPhase::Kind::error:
        return {QStringLiteral("exclamationmark.icloud"), Tint::warning, pulses};
    }
    return {};
}

} // namespace nubo
