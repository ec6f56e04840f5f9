#pragma once

// A generated drive of many items, of the shape a drive grows into over
// years: a dozen folders under the root, a tree of folders below them (most
// of them holding a few files, some many), a few very large folders (a
// camera roll, scans, an export), one path many folders deep, names short
// and long, accented and plain, files of every common kind with sizes from
// empty to a few megabytes, dates spread over ten years, some starred and a
// few in the trash. `nubo-testserver --large N` seeds it for trying the
// client on a large drive; the benchmarks time the client on it.
//
// The same shape gives the same drive. Items are written straight into the
// dev account's core drive (the second family does not see them), dated in
// the past, one change of the feed each, every folder before what it holds.
// Contents come from a small pool of bytes, shared by the files of the same
// size, so that a million files cost the server little more than their
// records.

#include <QString>
#include <QStringList>

namespace nubo::testserver {

class CoreRoutes;

struct LargeDriveShape {
    // Items in all, folders included (at least 100).
    int items = 100'000;
    // Folders among them; 0: one for every 50 items.
    int folders = 0;
    // Files of the largest folder; 0: a tenth of the items. The next large
    // folders hold a quarter, a tenth and a twentieth of that.
    int largestFolder = 0;
    // Where the drive goes: the root when empty.
    QString parent;
    unsigned seed = 52;

    int folderCount() const;
    int largestCount() const;
};

// What the drive holds, for the benchmarks and their checks.
struct LargeDrive {
    QStringList folders; // every folder: the top ones first, the large ones last
    QString largest;     // the folder with `largestCount()` files
    QStringList large;   // the large folders, the largest first
    QString deepest;     // the last folder of the deep path
    int depth = 0;       // folders from the root to `deepest`, both counted
    int items = 0;       // items made, folders included
};

// Seeds the dev account's drive; run it before the server starts, or while
// nothing else writes the drive (it holds the drive's lock throughout).
LargeDrive seedLargeDrive(CoreRoutes &core, const LargeDriveShape &shape);

} // namespace nubo::testserver
