#pragma once

#include "core/model/DriveItem.h"
#include "core/store/SQLiteDB.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace nubo {

// The coarse kind of a file, from its extension.
enum class FileCategory { any, folder, image, pdf, document, sheet, video, audio, archive, text };

inline constexpr std::array<FileCategory, 10> allFileCategories = {
    FileCategory::any,      FileCategory::folder, FileCategory::image, FileCategory::pdf,
    FileCategory::document, FileCategory::sheet,  FileCategory::video, FileCategory::audio,
    FileCategory::archive,  FileCategory::text};

QString rawValue(FileCategory category);
// Exact, case-sensitive; absent for any other text.
std::optional<FileCategory> fileCategoryFromRawValue(QStringView text);
// The lower-case extensions of the category, none for any and folder.
QStringList extensions(FileCategory category);
// folder for a folder; otherwise the first category listing the file's
// extension, or any.
FileCategory fileCategoryOf(const DriveItem &item);

// The orders a local search can return.
enum class SortKey { name, updated, size, kind };

inline constexpr std::array<SortKey, 4> allSortKeys = {SortKey::name, SortKey::updated, SortKey::size,
                                                       SortKey::kind};

QString rawValue(SortKey key);
std::optional<SortKey> sortKeyFromRawValue(QStringView text);

// A search of the mirror without the server.
struct LocalSearch {
    QString text; // words that must all occur in the name
    FileCategory category = FileCategory::any;
    std::optional<QString> fileExtension; // files with exactly this extension
    std::optional<QString> folderID;      // only below this folder, at any depth
    std::optional<Date> modifiedAfter;    // updated at or after
    std::optional<Date> modifiedBefore;   // updated strictly before
    std::optional<qint64> minSize;        // files of at least this many bytes
    std::optional<qint64> maxSize;        // files of at most this many bytes
    bool starredOnly = false;
    std::optional<QSet<QString>> onlyIDs; // restrict to these identifiers
    SortKey sort = SortKey::name;
    bool ascending = true;
    qint64 limit = 200;
    qint64 offset = 0;

    LocalSearch() = default;
    explicit LocalSearch(QString text)
        : text(std::move(text)) {}

    // True when the search filters nothing (folderID, order and page aside).
    bool isEmpty() const;
};

// The one statement a search runs, with its values. `empty` means the
// search matches nothing without asking the database.
struct SearchStatement {
    QString sql;
    SQLArgs args;
    bool empty = false;
};

// With `nameIndexes` (the mirror has the index of names and that of
// folders by name), a search for words by name, ascending, walks the names in
// their order and stops at the end of its page; the rows are the same.
SearchStatement searchStatement(const LocalSearch &search, bool nameIndexes = false);

// The walk above cut into statements that readers side by side can run: the
// folders', and the files' for each range of name keys that `bounds` cut
// (ascending, each the first key of the range after it). Each yields its
// first `enough` rows in the order of the search; the page is, from the
// folders' rows followed by each range's in turn, `limit` rows from
// `offset`. Absent for a search that does not walk the names.
struct SplitSearchStatements {
    SearchStatement folders;
    std::vector<SearchStatement> files; // one for each range, in their order
    qint64 enough = 0;
    qint64 offset = 0;
    qint64 limit = 0;
};
std::optional<SplitSearchStatements> splitSearchStatements(const LocalSearch &search,
                                                           const QStringList &bounds);

} // namespace nubo
