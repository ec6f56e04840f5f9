/*
 * Turns the values of transfers, of the queue and of the journal into the texts, symbols, tints
 * and choices that the views display. The functions keep no state between calls and can be called
 * in any order. Those for one transfer mostly branch on its state, then on its error, priority or
 * direction; those for the queue read a QueueState snapshot. Numbers pass through the small
 * helpers at the top before they are formatted, so that a NaN rate or an extreme byte count cannot
 * reach a comparison or a conversion unchecked. A new transfer state has to be added to each
 * switch and to the conditions of rowMenu.
 */
#include "app/transfers/TransferTexts.h"

#include "app/ui/Formatting.h"
#include "sync/TransferPriority.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nubo::transfers {

namespace {

// Shared by the status and journal lines. Some literals below, such as "En pause · ", spell the
// same dot out and have to be changed along with it.
const QString separator = QStringLiteral(" · ");

// A rate or a share that is no finite number counts as nothing.
double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// a − b without overflow.
qint64 saturatingDifference(qint64 a, qint64 b) {
    qint64 result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// A share from 0 to 1 as a whole percentage, cut toward zero, within 0 to 100.
qint64 percent(double share) {
    return std::clamp<qint64>(saturatingTruncate(share * 100), 0, 100);
}

// The symbol is read as Latin-1, which suits the plain ASCII symbol names. Accented texts must
// come in as QString, as help and name do.
TransferButton button(TransferCommand command, const char *symbol, const QString &help, const QString &name) {
    return {command, QString::fromLatin1(symbol), help, name};
}

TransferMenuEntry entry(TransferCommand command, const QString &title, const char *symbol, bool destructive = false) {
    return {command, title, QString::fromLatin1(symbol), destructive};
}

} // namespace

QString directionSymbol(TransferDirection direction) {
    return direction == TransferDirection::upload ? QStringLiteral("arrow.up.circle.fill")
                                                  : QStringLiteral("arrow.down.circle.fill");
}

const ThemeColor &stateTint(TransferState state) {
    switch (state) {
    case TransferState::queued:
    case TransferState::running:
        return NBOTheme::accent();
    case TransferState::paused:
    case TransferState::cancelled:
        return NBOTheme::textSecondary();
    case TransferState::done:
        return NBOTheme::success();
    case TransferState::failed:
        return NBOTheme::danger();
    }
    return NBOTheme::textSecondary();
}

// The first matching case wins, so the order of the tests within a state matters. The switch has
// no default; the empty string at the end only serves a value outside the enumerators.
QString statusText(const Transfer &t, bool deferringBackground) {
    const double speed = finiteOrZero(t.speed);
    switch (t.state) {
    // An error on a queued transfer means that it waits for another try, and this is told before
    // the energy saving or the bytes already done. The number shown is that of the coming try:
    // with attempts at 2 the text says "tentative 3". The count is widened to 64 bits before the
    // addition, so it cannot overflow.
    case TransferState::queued:
        if (t.error)
            return QStringLiteral("Nouvel essai automatique (tentative ") + QString::number(qint64(t.attempts) + 1) +
                   u')' + separator + *t.error;
        // Only work below userInitiated is held back by the policy, so a transfer at or above that
        // priority keeps the ordinary waiting text.
        if (deferringBackground && t.priority < TransferPriority::userInitiated)
            return QStringLiteral("En attente : économie d’énergie");
        if (t.done <= 0) return QStringLiteral("En attente");
        return QStringLiteral("En attente · ") + formatByteCount(t.done) + QStringLiteral(" déjà transférés");
    case TransferState::running: {
        QString text = formatByteCount(t.done) + QStringLiteral(" sur ") + formatByteCount(t.size);
        if (speed > 1) text += separator + formatSpeed(speed);
        // The estimate needs more than 1024 bytes per second, a stricter bound than the one for
        // showing the speed, since a tiny divisor would give a huge duration. With 3,000,000 bytes
        // in size, 1,000,000 done and a speed of 2,000, the remaining time is 1,000 seconds. Once
        // done reaches size the estimate is left out.
        if (speed > 1024 && t.done < t.size)
            text += separator + formatDuration(double(saturatingDifference(t.size, t.done)) / speed);
        return text;
    }
    case TransferState::paused:
        return QStringLiteral("En pause · ") + formatByteCount(t.done) + QStringLiteral(" sur ") +
               formatByteCount(t.size) + QStringLiteral(" conservés");
    case TransferState::done: {
        QString text = t.direction == TransferDirection::upload ? QStringLiteral("Envoyé et vérifié")
                                                                : QStringLiteral("Téléchargé et vérifié (SHA-256)");
        text += separator + formatByteCount(t.size);
        if (t.finishedAt) text += separator + formatRelativeDate(*t.finishedAt);
        return text;
    }
    case TransferState::failed:
        return t.error ? *t.error : QStringLiteral("Échec");
    case TransferState::cancelled:
        return QStringLiteral("Annulé");
    }
    return {};
}

// Priority 19 is not yet urgent, 20 is. The tests "<= 19" in rowActions and rowMenu are the exact
// opposite, so the pill and the offer to go first never appear together; the three bounds must
// move as one.
bool showsUrgentPill(const Transfer &t) {
    return t.priority > 19 && t.isActive();
}

// A queued transfer with bytes done keeps its bar, so that progress already made does not vanish
// while it waits. Failed, done and cancelled transfers have none.
bool showsProgress(const Transfer &t) {
    return t.state == TransferState::running || t.state == TransferState::paused ||
           (t.state == TransferState::queued && t.done > 0);
}

int progressPercent(const Transfer &t) {
    return int(percent(t.fraction()));
}

QString progressName(const Transfer &t) {
    return QStringLiteral("Progression de ") + t.name;
}

// Goes through progressPercent, so the spoken value and the bar's position cannot differ.
QString progressValue(const Transfer &t) {
    return QString::number(progressPercent(t)) + QStringLiteral(" %");
}

// The buttons used by several states are made first, then each state picks its own in display
// order. The file name is part of the accessible name, because icon-only buttons in a list would
// otherwise sound the same from row to row.
std::vector<TransferButton> rowActions(const Transfer &t) {
    const QString &name = t.name;
    const TransferButton pause = button(TransferCommand::pause, "pause.fill", QStringLiteral("Mettre en pause"),
                                        QStringLiteral("Mettre en pause ") + name);
    const TransferButton cancel =
        button(TransferCommand::cancel, "xmark", QStringLiteral("Annuler"), QStringLiteral("Annuler ") + name);
    const TransferButton removeButton = button(TransferCommand::remove, "xmark", QStringLiteral("Retirer de la liste"),
                                               QStringLiteral("Retirer ") + name);
    switch (t.state) {
    case TransferState::queued: {
        std::vector<TransferButton> buttons;
        if (t.priority <= 19)
            buttons.push_back(button(TransferCommand::raisePriority, "bolt", QStringLiteral("Envoyer en premier"),
                                     QStringLiteral("Envoyer ") + name + QStringLiteral(" en premier")));
        buttons.push_back(pause);
        buttons.push_back(cancel);
        return buttons;
    }
    case TransferState::running:
        return {pause, cancel};
    case TransferState::paused:
        return {button(TransferCommand::resume, "play.fill", QStringLiteral("Reprendre"),
                       QStringLiteral("Reprendre ") + name),
                cancel};
    case TransferState::done: {
        std::vector<TransferButton> buttons;
        // Only a download offers to show its file.
        if (t.direction == TransferDirection::download)
            buttons.push_back(button(TransferCommand::reveal, "magnifyingglass",
                                     QStringLiteral("Afficher dans le gestionnaire de fichiers"),
                                     QStringLiteral("Afficher ") + name +
                                         QStringLiteral(" dans le gestionnaire de fichiers")));
        buttons.push_back(removeButton);
        return buttons;
    }
    // Retrying uses the same resume command as leaving a pause; only the symbol and the texts
    // differ.
    case TransferState::failed:
        return {button(TransferCommand::resume, "arrow.clockwise", QStringLiteral("Réessayer"),
                       QStringLiteral("Réessayer ") + name),
                button(TransferCommand::remove, "trash", QStringLiteral("Retirer de la liste"),
                       QStringLiteral("Retirer ") + name)};
    case TransferState::cancelled:
        return {removeButton};
    }
    return {};
}

// Built from independent conditions rather than a switch, so the order of the tests is the order
// of the menu. A queued transfer at priority 5 gets raise, pause and cancel; a finished download
// gets reveal and remove. The choice is not the same as in rowActions: a failed transfer has
// cancel here and remove there. Cancel is the only entry marked destructive.
std::vector<TransferMenuEntry> rowMenu(const Transfer &t) {
    const TransferState s = t.state;
    std::vector<TransferMenuEntry> entries;
    if (t.isActive() && t.priority <= 19)
        entries.push_back(entry(TransferCommand::raisePriority, QStringLiteral("Envoyer en premier"), "bolt"));
    if (s == TransferState::queued || s == TransferState::running)
        entries.push_back(entry(TransferCommand::pause, QStringLiteral("Mettre en pause"), "pause"));
    if (s == TransferState::paused) entries.push_back(entry(TransferCommand::resume, QStringLiteral("Reprendre"), "play"));
    if (s == TransferState::failed) entries.push_back(entry(TransferCommand::resume, QStringLiteral("Réessayer"), "play"));
    if (s == TransferState::done && t.direction == TransferDirection::download)
        entries.push_back(entry(TransferCommand::reveal, QStringLiteral("Afficher dans le gestionnaire de fichiers"),
                                "magnifyingglass"));
    if (s == TransferState::done || s == TransferState::cancelled)
        entries.push_back(entry(TransferCommand::remove, QStringLiteral("Retirer de la liste"), "xmark"));
    if (s == TransferState::queued || s == TransferState::running || s == TransferState::paused ||
        s == TransferState::failed)
        entries.push_back(entry(TransferCommand::cancel, QStringLiteral("Annuler"), "xmark", true));
    return entries;
}

// The number and order of the cells depend on compact alone. A value that is not known or has no
// meaning becomes a dash instead of removing its cell, and TransferSummaryView relies on this to
// update the cells in place.
std::vector<Figure> figures(const QueueState &state, bool compact) {
    const TransferSummary &s = state.transfers;
    const double speed = finiteOrZero(s.speed);
    const QString none = QStringLiteral("—");
    std::vector<Figure> cells;
    cells.push_back({s.running <= 0 || speed <= 1 ? none : formatSpeed(speed), QStringLiteral("Débit")});
    cells.push_back({s.bytesLeft <= 0 ? none : formatByteCount(s.bytesLeft), QStringLiteral("Restant")});
    // Uses the same bound of 1024 as statusText, and needs bytes left and a running transfer. With
    // 1,000,000 bytes left at 2,000 per second the estimate is 500 seconds; at 500 per second the
    // throughput is shown but this cell keeps the dash.
    cells.push_back({speed <= 1024 || s.bytesLeft <= 0 || s.running <= 0 ? none
                                                                          : formatDuration(double(s.bytesLeft) / speed),
                     QStringLiteral("Temps estimé")});
    if (!compact) {
        cells.push_back({QString::number(s.running) + QStringLiteral(" / ") + QString::number(state.policy.concurrency),
                         QStringLiteral("En cours / simultanés")});
        cells.push_back({QString::number(s.queued), QStringLiteral("En attente")});
    }
    return cells;
}

// The order of the tests is the order on screen. The concurrency chip and exactly one chip about
// the connection are present in every result, so the list is never empty.
std::vector<Chip> chips(const QueueState &state) {
    const TransferPolicy &p = state.policy;
    const PowerState &power = state.power;
    std::vector<Chip> out;
    // The policy's pause and the user's setting share one chip, so both being set does not show it
    // twice.
    if (p.paused || state.syncPaused)
        out.push_back({QStringLiteral("En pause"), QStringLiteral("pause.fill"), NBOTheme::warning()});
    out.push_back({QString::number(p.concurrency) + (p.manual ? QStringLiteral(" simultanés (fixé)")
                                                              : QStringLiteral(" simultanés (adaptatif, 1 à 6)")),
                   QStringLiteral("arrow.left.arrow.right"), NBOTheme::textSecondary()});
    const double errorRate = finiteOrZero(p.errorRate);
    if (errorRate > 0)
        out.push_back({QString::number(percent(errorRate)) + QStringLiteral(" % d’échecs récents"),
                       QStringLiteral("exclamationmark.triangle"), NBOTheme::warning()});
    // A limit of 0 or less counts as no limit and gives no chip.
    if (p.uploadLimit > 0)
        out.push_back({QStringLiteral("Envoi plafonné à ") + formatSpeed(double(p.uploadLimit)),
                       QStringLiteral("gauge.with.dots.needle.33percent"), NBOTheme::textSecondary()});
    if (p.downloadLimit > 0)
        out.push_back({QStringLiteral("Réception plafonnée à ") + formatSpeed(double(p.downloadLimit)),
                       QStringLiteral("gauge.with.dots.needle.33percent"), NBOTheme::textSecondary()});
    // A level that is no finite number counts as unknown.
    const bool knownLevel = power.level && std::isfinite(*power.level);
    const double level = knownLevel ? *power.level : 0.0;
    // At most one power chip appears. Low power mode wins over the battery level, and running on
    // battery with an unknown level shows nothing. The warning tint includes the bound itself: a
    // level of 0.2 is already a warning, 0.5 reads "50 %" in the secondary tint.
    if (power.lowPowerMode) {
        out.push_back({QStringLiteral("Mode économie d’énergie"), QStringLiteral("battery.25"), NBOTheme::warning()});
    } else if (power.onBattery && knownLevel) {
        out.push_back({QStringLiteral("Sur batterie · ") + QString::number(percent(level)) + QStringLiteral(" %"),
                       QStringLiteral("battery.50"), level <= 0.2 ? NBOTheme::warning() : NBOTheme::textSecondary()});
    }
    if (p.deferringBackground)
        out.push_back({QStringLiteral("Arrière-plan en attente"), QStringLiteral("moon"), NBOTheme::warning()});
    // Being offline hides the event channel, whose state would say nothing useful without a
    // network. When online, a channel that is neither stream nor polling counts as stopped.
    if (!state.online)
        out.push_back({QStringLiteral("Hors ligne"), QStringLiteral("icloud.slash"), NBOTheme::warning()});
    else if (state.events == EventListener::Channel::stream)
        out.push_back({QStringLiteral("Changements reçus en direct"), QStringLiteral("bolt.horizontal"),
                       NBOTheme::textSecondary()});
    else if (state.events == EventListener::Channel::polling)
        out.push_back({QStringLiteral("Vérification toutes les 30 s"), QStringLiteral("clock.arrow.2.circlepath"),
                       NBOTheme::textSecondary()});
    else
        out.push_back({QStringLiteral("Écoute arrêtée"), QStringLiteral("clock.arrow.2.circlepath"),
                       NBOTheme::textSecondary()});
    return out;
}

bool showsChips(const QueueState &state, bool compact) {
    return !compact || state.policy.deferringBackground || state.policy.paused;
}

QString filterLabel(TransferFilter filter) {
    switch (filter) {
    case TransferFilter::all:
        return QStringLiteral("Tous");
    case TransferFilter::uploads:
        return QStringLiteral("Envois");
    case TransferFilter::downloads:
        return QStringLiteral("Téléchargements");
    case TransferFilter::issues:
        return QStringLiteral("À voir");
    }
    return {};
}

// A value outside the enumerators keeps nothing.
bool keeps(TransferFilter filter, const Transfer &t) {
    switch (filter) {
    case TransferFilter::all:
        return true;
    case TransferFilter::uploads:
        return t.direction == TransferDirection::upload;
    case TransferFilter::downloads:
        return t.direction == TransferDirection::download;
    // Also takes in queued transfers that carry an error, the same ones that statusText announces
    // as waiting for a new try. Once such a transfer runs again it leaves this filter.
    case TransferFilter::issues:
        return t.state == TransferState::failed || (t.state == TransferState::queued && t.error.has_value());
    }
    return false;
}

// Returns copies, so the result stays valid when the source list is replaced.
std::vector<Transfer> filtered(const std::vector<Transfer> &transfers, TransferFilter filter) {
    std::vector<Transfer> kept;
    std::copy_if(transfers.begin(), transfers.end(), std::back_inserter(kept),
                 [filter](const Transfer &t) { return keeps(filter, t); });
    return kept;
}

QString subtitle(const TransferSummary &summary) {
    // The sum is made in 64 bits, so two large counts cannot overflow. If just one of them is
    // zero, both are still shown, as in "0 en cours, 3 en attente".
    if (qint64(summary.running) + summary.queued == 0) return {};
    return QString::number(summary.running) + QStringLiteral(" en cours, ") + QString::number(summary.queued) +
           QStringLiteral(" en attente");
}

QString emptyTitle(TransferFilter filter) {
    return filter == TransferFilter::issues ? QStringLiteral("Rien à signaler") : QStringLiteral("Aucun transfert");
}

QString emptyMessage(TransferFilter filter) {
    // Only the downloads filter has its own message; the others, "À voir" included, share the
    // general one.
    if (filter == TransferFilter::downloads)
        return QStringLiteral("Les fichiers téléchargés depuis Nubo arrivent dans votre dossier Téléchargements et "
                              "sont listés ici.");
    return QStringLiteral("Les envois et téléchargements en cours, en attente et terminés apparaissent ici. Chacun "
                          "est vérifié par son empreinte SHA-256 avant d’être déclaré terminé.");
}

QString journalLabel(int count) {
    return QStringLiteral("Journal des opérations de cet ordinateur (") + QString::number(count) + u')';
}

// The comparison is exact and case-sensitive, so "Done" is as unknown as an empty text and gives
// no value.
std::optional<JournalState> journalState(const QString &state) {
    if (state == QLatin1String("pending"))
        return JournalState{QStringLiteral("clock"), NBOTheme::warning(), QStringLiteral("en attente d’envoi")};
    if (state == QLatin1String("done"))
        return JournalState{QStringLiteral("checkmark.circle"), NBOTheme::success(),
                            QStringLiteral("confirmée par le serveur")};
    if (state == QLatin1String("failed"))
        return JournalState{QStringLiteral("xmark.octagon"), NBOTheme::danger(), QStringLiteral("refusée")};
    return std::nullopt;
}

// The date always leads. A state unknown to journalState is left out without a gap, since join
// only puts separators between parts that exist, and the error is added whatever the state.
QString journalDetails(const JournalOp &op) {
    QStringList parts{formatAbbreviatedDateTime(op.createdAt)};
    if (const std::optional<JournalState> state = journalState(op.state)) parts.append(state->text);
    if (op.error) parts.append(*op.error);
    return parts.join(separator);
}

// The three pause texts name what a click will do, not the present state: while paused, the button
// offers to resume.
QString pauseTitle(bool paused) {
    return paused ? QStringLiteral("Reprendre") : QStringLiteral("Tout mettre en pause");
}

QString pauseSymbol(bool paused) {
    return paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
}

QString pauseHelp(bool paused) {
    return paused ? QStringLiteral("Reprendre la synchronisation")
                  : QStringLiteral("Mettre toute la synchronisation en pause");
}

bool anyFailed(const std::vector<Transfer> &transfers) {
    return std::any_of(transfers.begin(), transfers.end(),
                       [](const Transfer &t) { return t.state == TransferState::failed; });
}

// Cancelled counts as finished, failed does not; this is the same pair of states for which rowMenu
// offers removal. An empty list gives false here and in anyFailed.
bool anyFinished(const std::vector<Transfer> &transfers) {
    return std::any_of(transfers.begin(), transfers.end(), [](const Transfer &t) {
        return t.state == TransferState::done || t.state == TransferState::cancelled;
    });
}

} // namespace nubo::transfers
