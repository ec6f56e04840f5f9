#pragma once

// What the transfer centre, its rows and its summary show, as pure functions
// of the values the model holds: texts, symbols, tints, which buttons and
// menu entries a transfer offers, the figures and chips of the queue, the
// filter and the journal's rows. No widget here; the views build on it.

#include "app/model/SidebarItem.h"
#include "app/ui/Theme.h"
#include "sync/EventListener.h"
#include "sync/JournalOp.h"
#include "sync/PowerState.h"
#include "sync/Transfer.h"
#include "sync/TransferPolicy.h"

#include <QString>

#include <optional>
#include <vector>

namespace nubo::transfers {

// ---- one transfer ----

// What a row's button or menu entry does to its transfer.
enum class TransferCommand { raisePriority, pause, resume, cancel, remove, reveal };

// An icon-only button of a row: its symbol, its tooltip and its accessible name.
struct TransferButton {
    TransferCommand command;
    QString symbol;
    QString help;
    QString accessibleName;
    bool operator==(const TransferButton &) const = default;
};

// An entry of a row's context menu.
struct TransferMenuEntry {
    TransferCommand command;
    QString title;
    QString symbol;
    bool destructive = false;
    bool operator==(const TransferMenuEntry &) const = default;
};

// "arrow.up.circle.fill" for an upload, "arrow.down.circle.fill" for a download.
QString directionSymbol(TransferDirection direction);
// The icon's colour: accent while queued or running, secondary while paused or
// cancelled, success once done, danger once failed.
const ThemeColor &stateTint(TransferState state);
// The status line under the name. `deferringBackground` is the policy's flag.
// A speed that is no finite number counts as 0.
QString statusText(const Transfer &t, bool deferringBackground);
// The pill "En premier": an urgent transfer (priority above 19) still to run.
bool showsUrgentPill(const Transfer &t);
// The progress bar: running, paused, or queued with bytes done.
bool showsProgress(const Transfer &t);
// The bar's value from 0 to 100, the fraction truncated (0.999 gives 99).
int progressPercent(const Transfer &t);
// Its accessible name ("Progression de " + name) and value ("99 %").
QString progressName(const Transfer &t);
QString progressValue(const Transfer &t);
// The inline buttons of the full form, in order.
std::vector<TransferButton> rowActions(const Transfer &t);
// The context menu's entries, in order.
std::vector<TransferMenuEntry> rowMenu(const Transfer &t);

// ---- the queue's figures and conditions ----

// One figure cell: the value over its label.
struct Figure {
    QString value;
    QString label;
    bool operator==(const Figure &) const = default;
};

// A condition chip.
struct Chip {
    QString text;
    QString symbol;
    ThemeColor tint;
    bool operator==(const Chip &other) const {
        return text == other.text && symbol == other.symbol && tint.light == other.tint.light &&
               tint.dark == other.tint.dark;
    }
};

// What the summary reads of the model.
struct QueueState {
    TransferSummary transfers;
    EventListener::Channel events = EventListener::Channel::off;
    TransferPolicy policy;
    PowerState power;
    bool online = true;
    bool syncPaused = false;
};

// The figure cells, in order: throughput, bytes left, estimated time, then
// (not in the compact form) running against allowed, and queued.
std::vector<Figure> figures(const QueueState &state, bool compact);
// The chips whose condition holds, in order.
std::vector<Chip> chips(const QueueState &state);
// Whether the chip row shows: always in the full form, in the compact one
// only while the queue defers background work or is paused.
bool showsChips(const QueueState &state, bool compact);

// ---- the transfer centre ----

// The filter segment's label: "Tous", "Envois", "Téléchargements", "À voir".
QString filterLabel(TransferFilter filter);
// Whether a transfer is kept under the filter.
bool keeps(TransferFilter filter, const Transfer &t);
// The transfers kept under the filter, in their order.
std::vector<Transfer> filtered(const std::vector<Transfer> &transfers, TransferFilter filter);
// "2 en cours, 3 en attente"; empty when nothing runs or waits.
QString subtitle(const TransferSummary &summary);
// The empty state's title and message under the filter.
QString emptyTitle(TransferFilter filter);
QString emptyMessage(TransferFilter filter);
// The journal group's label: "Journal des opérations de cet ordinateur (3)".
QString journalLabel(int count);
// An operation's symbol, tint and state text by its state; none for a state
// outside "pending", "done" and "failed".
struct JournalState {
    QString symbol;
    ThemeColor tint;
    QString text;
};
std::optional<JournalState> journalState(const QString &state);
// The detail line of an operation: its date, its state text and its error,
// those present, joined by " · ".
QString journalDetails(const JournalOp &op);

// The toolbar's pause button follows the user's setting.
QString pauseTitle(bool paused);
QString pauseSymbol(bool paused);
QString pauseHelp(bool paused);
// Some transfer has failed (retry), or has finished or been cancelled (clear).
bool anyFailed(const std::vector<Transfer> &transfers);
bool anyFinished(const std::vector<Transfer> &transfers);

} // namespace nubo::transfers
