#pragma once

#include "core/model/DriveItem.h"
#include "core/store/SQLiteDB.h"

#include <vector>

namespace nubo {

// The mapping between a row of the mirror's `items` table and a DriveItem.
namespace itemrow {

// "INSERT OR REPLACE INTO items (<the 22 columns>) VALUES (?,...)"
extern const char *const insertOrReplace;

// The 22 values of `item` in column order, `seq` last. name_key and ext
// follow the name rules; every writer of a name must store them alike.
SQLArgs values(const DriveItem &item, qint64 seq);

// The item of a row, each field falling back to its default when its column
// is missing or holds a value of another type. name_key, ext and seq are not
// read.
DriveItem item(const SQLRow &row);
// The items of rows that share one column layout, in row order.
std::vector<DriveItem> items(const SQLRows &rows);

} // namespace itemrow
} // namespace nubo
