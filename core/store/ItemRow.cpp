/*
 * Translates between DriveItems and rows of the `items` table in both directions. For writing,
 * values() lays an item out by column position, and either insertNew or updateNewer() takes that
 * list. For reading, a Layout finds the columns by name and read() fills the item, directly
 * through item() or through a Reader that keeps the layout and recently decoded texts from row to
 * row. The position constants, the column list and values() depend on one another and must change
 * together.
 */
#include "core/store/ItemRow.h"

#include "core/model/NameRules.h"
#include "platform/Text.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace nubo::itemrow {

namespace {
// The columns in the order of values().
constexpr const char *columns[] = {
    "id",         "kind",       "parent_id",    "name",        "name_key",      "ext",
    "size",       "sha256",     "version_id",   "version_seq", "version_count", "content_at",
    "created_at", "updated_at", "starred",      "trashed_at",  "trash_root",    "rev",
    "scan",       "thumb",      "preview_kind", "seq",
};
constexpr int columnCount = int(std::size(columns));
// The place of `rev` in `columns`, counted from 0. A column added before it shifts this number and
// may shift those in `indexedColumns`.
constexpr int revColumn = 17;
// The columns that the mirror's indexes other than the stamps' hold, where
// values() has them; the stored row's are read in this order.
constexpr int indexedColumns[] = {2, 4, 6, 13, 15};
constexpr const char *selectIndexed =
    "SELECT parent_id, name_key, size, updated_at, trashed_at FROM items WHERE id = ?";

// The same type and the same payload, texts compared unit by unit.
bool sameStored(const SQLValue &stored, const SQLValue &incoming) {
    // A value of another type counts as changed even if it would compare equal, so the column is
    // written and takes the incoming type.
    if (stored.type() != incoming.type()) return false;
    if (stored.type() == SQLValue::Type::Text) return stored.text() == incoming.text();
    return stored == incoming;
}
} // namespace

// The 22 marks are filled by position, so this column list has to keep the order of `columns` and
// values().
const char *const insertNew =
    "INSERT INTO items (id, kind, parent_id, name, name_key, ext, size, sha256, version_id, "
    "version_seq, version_count, content_at, created_at, updated_at, starred, trashed_at, trash_root, rev, "
    "scan, thumb, preview_kind, seq) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
    "ON CONFLICT (id) DO NOTHING";

int updateNewer(SQLiteDB &db, const SQLArgs &values) {
    std::optional<SQLArgs> stored;
    db.forEachRow(selectIndexed, {values[0]}, [&](const SQLRowView &row) {
        stored.emplace();
        for (int i = 0; i < row.size(); ++i)
            stored->push_back(row[i].value());
    });
    // Without a stored row there is nothing to compare or update; inserting is left to insertNew.
    if (!stored) return 0;
    // SQLite deletes and inserts again the entry of every index whose column
    // the statement sets, even to the value it holds: the indexed columns
    // whose stored value is already the incoming one are left out.
    std::string sql = "UPDATE items SET ";
    SQLArgs args;
    args.reserve(values.size() + 3);
    // Starts at 1 because column 0 is the id, which only selects the row.
    for (int column = 1; column < columnCount; ++column) {
        const auto indexed = std::find(std::begin(indexedColumns), std::end(indexedColumns), column);
        // A column's place in `indexedColumns` is also its place in the stored row: size is column
        // 6 and stands at place 2, so it is compared with the third value that `selectIndexed`
        // reads.
        if (indexed != std::end(indexedColumns) &&
            sameStored((*stored)[size_t(indexed - std::begin(indexedColumns))], values[size_t(column)]))
            continue;
        // Skipped columns add no argument, so the argument count tells whether an assignment
        // already precedes this one. The list cannot end up empty, since columns outside
        // `indexedColumns`, such as name, are set every time.
        if (args.size() > 0) sql += ", ";
        sql += columns[column];
        sql += " = ?";
        args.push_back(values[size_t(column)]);
    }
    // The revision is tested by the UPDATE itself, against the row as it stands at the write. A
    // stored 7 keeps out an incoming 7 but yields to 8. The typeof test is needed because in
    // SQLite a NULL makes the comparison NULL and a text sorts above every number, so `rev < ?`
    // would not let such rows be replaced.
    sql += " WHERE id = ? AND (? = 0 OR typeof(rev) <> 'integer' OR rev < ?)";
    args.push_back(values[0]);
    args.push_back(values[revColumn]);
    args.push_back(values[revColumn]);
    return db.run(sql, args);
}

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

// Columns are found by name, so a statement may select them in any order and add others.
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
// Keeps "no date" apart from a date, so that each caller picks its own fallback.
std::optional<Date> date(const SQLCell &value) {
    if (auto seconds = value.doubleValue()) return Date::fromSeconds(*seconds);
    return std::nullopt;
}
} // namespace

namespace {
// The item of a row; the texts that `repeated` holds readers for go through them.
struct Repeated {
    // A null pointer means the text is decoded afresh for each row.
    RepeatedText *parent = nullptr, *scan = nullptr, *previewKind = nullptr;
};

std::optional<QString> textOf(const SQLCell &cell, RepeatedText *repeated) {
    return repeated ? (*repeated)(cell) : cell.text();
}

DriveItem read(const SQLRowView &row, const Layout &at, Repeated repeated) {
    DriveItem item;
    item.id = row[at.id].text().value_or(QString());
    // Compared as raw bytes, without decoding a text per row. Anything but "folder", a NULL
    // included, reads as a file.
    item.kind = row[at.kind].utf8() == QByteArrayView("folder") ? ItemKind::folder : ItemKind::file;
    item.name = row[at.name].text().value_or(QString());
    item.parentID = textOf(row[at.parentID], repeated.parent);
    item.size = row[at.size].intValue().value_or(0);
    item.sha256 = row[at.sha256].text().value_or(QString());
    item.versionID = row[at.versionID].text();
    item.versionSeq = row[at.versionSeq].intValue().value_or(1);
    item.versionCount = row[at.versionCount].intValue().value_or(1);
    item.contentAt = date(row[at.contentAt]).value_or(Date{});
    item.createdAt = date(row[at.createdAt]).value_or(Date{});
    item.updatedAt = date(row[at.updatedAt]).value_or(Date{});
    item.starred = row[at.starred].boolValue();
    // Stays empty when there is no value, unlike the three dates above, which fall back to a
    // default Date.
    item.trashedAt = date(row[at.trashedAt]);
    item.trashRoot = row[at.trashRoot].boolValue();
    item.rev = row[at.rev].intValue().value_or(0);
    item.scan = textOf(row[at.scan], repeated.scan).value_or(QStringLiteral("clean"));
    item.hasThumbnail = row[at.thumb].boolValue();
    item.previewKind = textOf(row[at.previewKind], repeated.previewKind).value_or(QStringLiteral("none"));
    return item;
}
} // namespace

DriveItem item(const SQLRowView &row, const Layout &layout) {
    return read(row, layout, {});
}

std::optional<QString> RepeatedText::operator()(const SQLCell &cell) {
    const std::optional<QByteArrayView> utf8 = cell.utf8();
    // A NULL leaves the kept text alone, so an equal value after it still needs no decoding.
    if (!utf8) return std::nullopt;
    if (!m_text || *utf8 != QByteArrayView(m_utf8)) {
        // The bytes are copied so that the next row can be compared with them without relying on
        // this row's view.
        m_utf8 = utf8->toByteArray();
        m_text = text::fromUtf8(*utf8);
    }
    return m_text;
}

DriveItem Reader::operator()(const SQLRowView &row) {
    // The first row's layout serves all later ones, so a Reader must not be passed on to a
    // statement with other columns.
    if (!m_layout) m_layout.emplace(row.columns());
    return read(row, *m_layout, {&m_parent, &m_scan, &m_previewKind});
}

std::vector<DriveItem> items(SQLiteDB &db, const SQLText &sql, const SQLArgs &args) {
    // Each call gets a fresh Reader, hence a layout of its own.
    return db.query(sql, args, Reader());
}

} // namespace nubo::itemrow
