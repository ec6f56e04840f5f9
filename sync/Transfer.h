#pragma once

#include "core/model/DriveItem.h"
#include "platform/Date.h"
#include "sync/SyncConflict.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace nubo {

class SQLRow;

enum class TransferDirection { upload, download };

// In this order: waiting, moving bytes, held by the user, finished, given up, cancelled.
enum class TransferState { queued, running, paused, done, failed, cancelled };

// The words stored in `transfers.direction` and `transfers.state`.
QString rawValue(TransferDirection direction);
QString rawValue(TransferState state);
std::optional<TransferState> transferStateFromRawValue(QStringView text);

// One upload or download of the persistent queue: a row of `transfers`, plus
// the live speed of a running transfer.
struct Transfer {
    QString id; // upper-case UUID
    TransferDirection direction = TransferDirection::upload;
    TransferState state = TransferState::queued;
    // Download: the file to fetch. Upload: the file this is a new version of;
    // absent for a new file.
    std::optional<QString> itemID;
    // Upload: the destination folder, possibly a journal-local "local-…" one.
    std::optional<QString> parentID;
    QString name;      // upload: the name on the server; download: the destination's last component
    QString localPath; // upload: the staging copy; download: the destination file
    qint64 size = 0;
    qint64 done = 0;
    std::optional<QString> sha256;        // download: expected content hash
    std::optional<QString> baseVersionID; // upload of a new version
    std::optional<QString> versionID;     // download of a chosen version
    int priority = 0;
    int attempts = 0;
    std::optional<QString> error; // French description of the last failure
    QString source = QStringLiteral("app");
    Date createdAt;
    std::optional<Date> finishedAt;
    double speed = 0; // bytes per second while running; not stored

    // Share of the bytes moved, in [0, 1].
    double fraction() const;
    // Queued or running.
    bool isActive() const;

    // Reads a `SELECT *` row of `transfers`; never fails: unknown words read as
    // `failed` (state) and `upload` (direction), missing values as defaults.
    static Transfer fromRow(const SQLRow &row);

    bool operator==(const Transfer &) const = default;
};

// What the queue tells its followers.
struct TransferEvent {
    enum class Kind {
        changed,  // queued, or a field changed (with live progress)
        finished, // reached `done`; `item` is the server's file for an upload
        conflict, // an upload came back as a conflict copy, now recorded
        failed,   // `persistent` false: failed for good; true: sixth attempt, still retried
        removed,  // deleted from the table; `removedID` names it
    };

    Kind kind = Kind::changed;
    Transfer transfer;
    std::optional<DriveItem> item;
    SyncConflict conflict;
    bool persistent = false;
    QString removedID;

    static TransferEvent changed(Transfer transfer);
    static TransferEvent finished(Transfer transfer, std::optional<DriveItem> item);
    static TransferEvent conflictRecorded(SyncConflict conflict);
    static TransferEvent failed(Transfer transfer, bool persistent);
    static TransferEvent removed(QString id);

    bool operator==(const TransferEvent &) const = default;
};

// Counts, bytes left and speed of the unfinished transfers.
struct TransferSummary {
    int running = 0;
    int queued = 0;
    int paused = 0;
    int failed = 0;
    qint64 bytesLeft = 0; // running, queued and paused transfers
    double speed = 0;     // sum of the running transfers' live speeds

    bool operator==(const TransferSummary &) const = default;
};

} // namespace nubo
