#pragma once

#include "core/model/DriveItem.h"
#include "core/store/SQLiteDB.h"

#include <optional>
#include <vector>

namespace nubo {

// The mapping between a row of the mirror's `items` table and a DriveItem.
namespace itemrow {

// Inserts a row of the 22 columns (bound as `values` gives them) unless a
// row of the same id is stored. One change when it inserted the row.
extern const char *const insertNew;

// Writes `values` (as values() gives them) over the stored row of the same
// id unless that row is at the same or a newer revision. An incoming
// revision of 0 (unknown to the server) always writes, and so does a stored
// revision that is not an integer. The indexed columns that already hold
// the incoming value are not written, so that their index entries stay
// where they are. Returns 1 when the row was written, 0 when the stored one
// was kept or there is none.
int updateNewer(SQLiteDB &db, const SQLArgs &values);

// The 22 values of `item` in column order, `seq` last. name_key and ext
// follow the name rules; every writer of a name must store them alike.
SQLArgs values(const DriveItem &item, qint64 seq);

// Where each field's column sits in a result; -1 when it is missing.
struct Layout {
    explicit Layout(const SQLColumns &columns);

    int id, kind, name, parentID, size, sha256, versionID, versionSeq, versionCount, contentAt, createdAt,
        updatedAt, starred, trashedAt, trashRoot, rev, scan, thumb, previewKind;
};

// The item of a row, each field falling back to its default when its column
// is missing or holds a value of another type. name_key, ext and seq are not
// read.
DriveItem item(const SQLRowView &row, const Layout &layout);

// A text column whose value repeats from row to row: a run of equal values
// is decoded once and its items share the one text.
class RepeatedText {
public:
    std::optional<QString> operator()(const SQLCell &cell);

private:
    QByteArray m_utf8;
    std::optional<QString> m_text;
};

// Maps the rows of one statement to items; the columns are looked up once,
// on the first row. The parent, scan state and preview kind, the same for
// most rows of a folder, are decoded once per run of equal values.
class Reader {
public:
    DriveItem operator()(const SQLRowView &row);

private:
    std::optional<Layout> m_layout;
    RepeatedText m_parent, m_scan, m_previewKind;
};

// The items of the rows `sql` yields, in row order.
std::vector<DriveItem> items(SQLiteDB &db, const SQLText &sql, const SQLArgs &args = {});

} // namespace itemrow
} // namespace nubo
