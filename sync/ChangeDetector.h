#pragma once

#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"
#include "platform/Json.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class MetadataStore;

// What one remote change did to an item.
enum class ChangeKind { created, contentChanged, renamed, moved, trashed, restored, deleted, metadata };

inline constexpr json::EnumName<ChangeKind> changeKindNames[] = {
    {ChangeKind::created, "created"}, {ChangeKind::contentChanged, "contentChanged"},
    {ChangeKind::renamed, "renamed"}, {ChangeKind::moved, "moved"},
    {ChangeKind::trashed, "trashed"}, {ChangeKind::restored, "restored"},
    {ChangeKind::deleted, "deleted"}, {ChangeKind::metadata, "metadata"},
};

QString rawValue(ChangeKind kind);
// Absent for any text that names no kind.
std::optional<ChangeKind> changeKindFromRawValue(QStringView text);
size_t qHash(ChangeKind kind, size_t seed = 0);

// One remote change found by a pull.
struct DetectedChange {
    QString id;
    QString name; // the server's new name; the mirror's last name for a deleted item
    bool isFolder = false;
    ChangeKind kind = ChangeKind::metadata;

    bool operator==(const DetectedChange &) const = default;
};

// What a pull found. The pages read while the mirror is listed from the
// beginning are counted, not told change by change: every item of the drive
// comes in then, so a list of them would grow with the drive, and against a
// mirror that starts out empty each of them is only "created".
struct PulledChanges {
    std::vector<DetectedChange> changes; // the other pages' changes, in order
    qint64 listed = 0;                   // the entries (items and deletions) of the listing's pages

    // Nothing came in.
    bool empty() const { return changes.empty() && listed == 0; }
    bool operator==(const PulledChanges &) const = default;
};

// Brings the mirror in step with the server's change feed. Keeps no state:
// the feed's position is the mirror's cursor, moved forward page by page.
class ChangeDetector {
public:
    ChangeDetector(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store);

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }

    // What turned the mirror's row `old` (absent: none) into the server's `item`.
    static ChangeKind classify(const std::optional<DriveItem> &old, const DriveItem &item);

    // True when the server's newest change differs from the mirror's cursor.
    QCoro::Task<bool> hasRemoteChanges() const;

    // True while the mirror is being listed from the beginning and that
    // listing is not complete: from the start-over of a feed that went
    // backwards, or from a first page that has more behind it, until the
    // page that ends the feed is applied. Meanwhile the mirror lacks items
    // that the server has, so an empty folder in it is not known to be
    // empty. False when the mirror cannot be read. The mark is the store's
    // (MetadataStore::isListing), which leaves its sorting indexes out
    // meanwhile.
    static bool isListing(const MetadataStore &store);
    // Sets or clears that mark, inside the caller's transaction if one is open.
    static void setListing(MetadataStore &store, bool listing);

    // Fetches and applies up to `maxPages` pages of `pageSize` changes and
    // returns what they brought: the changes found, in order, and the
    // entries of the pages of a listing from the beginning, counted (a page
    // asked for from cursor 0, or while the mirror is marked as being
    // listed). When the feed has gone backwards
    // the mirror starts over from cursor 0. Pages applied before a failure
    // stay applied. The pages are applied on a thread of their own while the
    // next ones are on their way and decoded; a page takes those after it
    // that are already decoded into its transaction, for a tenth of a
    // second at most, each moving the mirror's cursor with its rows.
    QCoro::Task<PulledChanges> pull(int pageSize, int maxPages,
                                    CancellationToken token = CancellationToken::none()) const;

private:
    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;
};

} // namespace nubo
