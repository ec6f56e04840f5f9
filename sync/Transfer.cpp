/*
 * Gives transfers their words, reads them back from database rows and builds the events that
 * describe them. A state's word is spelled once, in rawValue(), and read back by comparison, so
 * the two directions cannot drift apart. Reading a row does not reject it: unknown words and
 * unreadable columns fall back to defaults. Each event factory sets the kind and the fields that
 * belong to it, and leaves the others at their defaults.
 */
#include "sync/Transfer.h"

#include "core/store/SQLiteDB.h"

#include <algorithm>
#include <array>

namespace nubo {

namespace {

// Searched by transferStateFromRawValue(); a state left out here would still be written as a word
// but not recognised when read, and fromRow() would make it failed.
constexpr std::array<TransferState, 6> allStates = {TransferState::queued, TransferState::running,
                                                    TransferState::paused, TransferState::done,
                                                    TransferState::failed, TransferState::cancelled};

} // namespace

QString rawValue(TransferDirection direction) {
    return direction == TransferDirection::download ? QStringLiteral("download") : QStringLiteral("upload");
}

QString rawValue(TransferState state) {
    switch (state) {
    case TransferState::queued:
        return QStringLiteral("queued");
    case TransferState::running:
        return QStringLiteral("running");
    case TransferState::paused:
        return QStringLiteral("paused");
    case TransferState::done:
        return QStringLiteral("done");
    case TransferState::failed:
        return QStringLiteral("failed");
    case TransferState::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<TransferState> transferStateFromRawValue(QStringView text) {
    for (TransferState state : allStates)
        if (text == rawValue(state)) return state;
    return std::nullopt;
}

double Transfer::fraction() const {
    // Without a positive size there is nothing to divide by, so an empty file goes straight from 0
    // to 1 when it is done.
    if (size <= 0) return state == TransferState::done ? 1.0 : 0.0;
    // Capped because done may exceed size: 120 of 100 gives 1, not 1.2.
    return std::min(1.0, double(done) / double(size));
}

bool Transfer::isActive() const {
    return state == TransferState::queued || state == TransferState::running;
}

Transfer Transfer::fromRow(const SQLRow &row) {
    Transfer t;
    t.id = row["id"].text().value_or(QString());
    // Only the exact word selects a download; other text, or none, reads as an upload.
    t.direction = row["direction"].text() == rawValue(TransferDirection::download)
                      ? TransferDirection::download
                      : TransferDirection::upload;
    // An unreadable state becomes failed, which isActive() does not count as queued or running
    // work.
    t.state =
        transferStateFromRawValue(row["state"].text().value_or(QString())).value_or(TransferState::failed);
    t.itemID = row["item_id"].text();
    t.parentID = row["parent_id"].text();
    t.name = row["name"].text().value_or(QString());
    t.localPath = row["local_path"].text().value_or(QString());
    t.size = row["size"].intValue().value_or(0);
    t.done = row["done"].intValue().value_or(0);
    t.sha256 = row["sha256"].text();
    t.baseVersionID = row["base_version_id"].text();
    t.versionID = row["version_id"].text();
    t.priority = int(row["priority"].intValue().value_or(0));
    t.attempts = int(row["attempts"].intValue().value_or(0));
    t.error = row["error"].text();
    t.source = row["source"].text().value_or(QStringLiteral("app"));
    t.createdAt = Date::fromSeconds(row["created_at"].doubleValue().value_or(0));
    // Set only when the column is readable, whereas an unreadable creation time becomes second 0.
    if (auto finished = row["finished_at"].doubleValue()) t.finishedAt = Date::fromSeconds(*finished);
    return t;
}

TransferEvent TransferEvent::changed(Transfer transfer) {
    TransferEvent e;
    e.kind = Kind::changed;
    e.transfer = std::move(transfer);
    return e;
}

TransferEvent TransferEvent::finished(Transfer transfer, std::optional<DriveItem> item) {
    TransferEvent e;
    e.kind = Kind::finished;
    e.transfer = std::move(transfer);
    e.item = std::move(item);
    return e;
}

TransferEvent TransferEvent::conflictRecorded(SyncConflict conflict) {
    TransferEvent e;
    e.kind = Kind::conflict;
    e.conflict = std::move(conflict);
    return e;
}

TransferEvent TransferEvent::failed(Transfer transfer, bool persistent) {
    TransferEvent e;
    e.kind = Kind::failed;
    e.transfer = std::move(transfer);
    e.persistent = persistent;
    return e;
}

// The id travels in removedID; transfer keeps its default, so a receiver cannot look for the id
// there.
TransferEvent TransferEvent::removed(QString id) {
    TransferEvent e;
    e.kind = Kind::removed;
    e.removedID = std::move(id);
    return e;
}

} // namespace nubo
