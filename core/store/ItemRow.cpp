#include "core/store/ItemRow.h"

#include "core/model/NameRules.h"

namespace nubo::itemrow {

const char *const upsertNewer =
    "INSERT INTO items (id, kind, parent_id, name, name_key, ext, size, sha256, version_id, "
    "version_seq, version_count, content_at, created_at, updated_at, starred, trashed_at, trash_root, rev, "
    "scan, thumb, preview_kind, seq) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT (id) DO UPDATE SET "
    "kind = excluded.kind, parent_id = excluded.parent_id, name = excluded.name, "
    "name_key = excluded.name_key, ext = excluded.ext, size = excluded.size, "
    "sha256 = excluded.sha256, version_id = excluded.version_id, "
    "version_seq = excluded.version_seq, version_count = excluded.version_count, "
    "content_at = excluded.content_at, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at, starred = excluded.starred, "
    "trashed_at = excluded.trashed_at, trash_root = excluded.trash_root, rev = excluded.rev, "
    "scan = excluded.scan, thumb = excluded.thumb, preview_kind = excluded.preview_kind, "
    "seq = excluded.seq "
    "WHERE excluded.rev = 0 OR typeof(items.rev) <> 'integer' OR items.rev < excluded.rev";

SQLArgs values(const DriveItem &item, qint64 seq) {
    return SQLArgs{
        item.id,
        item.isFolder() ? "folder" : "file",
        item.parentID,
        item.name,
        NameRules::searchKey(item.name),
        item.fileExtension(),
        item.size,
        item.sha256,
        item.versionID,
        item.versionSeq,
        item.versionCount,
        item.contentAt,
        item.createdAt,
        item.updatedAt,
        item.starred,
        item.trashedAt,
        item.trashRoot,
        item.rev,
        item.scan,
        item.hasThumbnail,
        item.previewKind,
        seq,
    };
}

Layout::Layout(const SQLColumns &c)
    : id(c.indexOf(u"id"))
    , kind(c.indexOf(u"kind"))
    , name(c.indexOf(u"name"))
    , parentID(c.indexOf(u"parent_id"))
    , size(c.indexOf(u"size"))
    , sha256(c.indexOf(u"sha256"))
    , versionID(c.indexOf(u"version_id"))
    , versionSeq(c.indexOf(u"version_seq"))
    , versionCount(c.indexOf(u"version_count"))
    , contentAt(c.indexOf(u"content_at"))
    , createdAt(c.indexOf(u"created_at"))
    , updatedAt(c.indexOf(u"updated_at"))
    , starred(c.indexOf(u"starred"))
    , trashedAt(c.indexOf(u"trashed_at"))
    , trashRoot(c.indexOf(u"trash_root"))
    , rev(c.indexOf(u"rev"))
    , scan(c.indexOf(u"scan"))
    , thumb(c.indexOf(u"thumb"))
    , previewKind(c.indexOf(u"preview_kind")) {}

namespace {
std::optional<Date> date(const SQLCell &value) {
    if (auto seconds = value.doubleValue()) return Date::fromSeconds(*seconds);
    return std::nullopt;
}
} // namespace

DriveItem item(const SQLRowView &row, const Layout &at) {
    DriveItem item;
    item.id = row[at.id].text().value_or(QString());
    item.kind = row[at.kind].text() == QStringLiteral("folder") ? ItemKind::folder : ItemKind::file;
    item.name = row[at.name].text().value_or(QString());
    item.parentID = row[at.parentID].text();
    item.size = row[at.size].intValue().value_or(0);
    item.sha256 = row[at.sha256].text().value_or(QString());
    item.versionID = row[at.versionID].text();
    item.versionSeq = row[at.versionSeq].intValue().value_or(1);
    item.versionCount = row[at.versionCount].intValue().value_or(1);
    item.contentAt = date(row[at.contentAt]).value_or(Date{});
    item.createdAt = date(row[at.createdAt]).value_or(Date{});
    item.updatedAt = date(row[at.updatedAt]).value_or(Date{});
    item.starred = row[at.starred].boolValue();
    item.trashedAt = date(row[at.trashedAt]);
    item.trashRoot = row[at.trashRoot].boolValue();
    item.rev = row[at.rev].intValue().value_or(0);
    item.scan = row[at.scan].text().value_or(QStringLiteral("clean"));
    item.hasThumbnail = row[at.thumb].boolValue();
    item.previewKind = row[at.previewKind].text().value_or(QStringLiteral("none"));
    return item;
}

DriveItem Reader::operator()(const SQLRowView &row) {
    if (!m_layout) m_layout.emplace(row.columns());
    return item(row, *m_layout);
}

std::vector<DriveItem> items(SQLiteDB &db, const SQLText &sql, const SQLArgs &args) {
    return db.query(sql, args, Reader());
}

} // namespace nubo::itemrow
