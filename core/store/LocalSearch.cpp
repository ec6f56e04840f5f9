#include "core/store/LocalSearch.h"

#include "core/model/NameRules.h"
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"
#include "core/store/TextOrder.h"

#include <algorithm>
#include <limits>

namespace nubo {

namespace {

struct CategoryInfo {
    FileCategory category;
    const char *raw;
    QStringList extensions;
};

const std::array<CategoryInfo, 10> &categoryTable() {
    static const std::array<CategoryInfo, 10> table = {{
        {FileCategory::any, "any", {}},
        {FileCategory::folder, "folder", {}},
        {FileCategory::image,
         "image",
         {"jpg", "jpeg", "png", "webp", "gif", "heic", "heif", "svg", "tiff", "bmp"}},
        {FileCategory::pdf, "pdf", {"pdf"}},
        {FileCategory::document,
         "document",
         {"doc", "docx", "odt", "ppt", "pptx", "odp", "rtf", "pages", "key"}},
        {FileCategory::sheet, "sheet", {"xlsx", "xls", "ods", "csv", "numbers"}},
        {FileCategory::video, "video", {"mp4", "m4v", "mov", "webm", "mkv", "avi"}},
        {FileCategory::audio, "audio", {"mp3", "m4a", "aac", "wav", "ogg", "flac"}},
        {FileCategory::archive, "archive", {"zip", "tar", "gz", "tgz", "7z", "rar"}},
        {FileCategory::text, "text", {"txt", "md", "json", "xml", "log", "yaml", "yml", "tex"}},
    }};
    return table;
}

const CategoryInfo &info(FileCategory category) {
    return categoryTable()[size_t(category)];
}

constexpr std::array<const char *, 4> sortKeyNames = {"name", "updated", "size", "kind"};

// `text` without the leading and trailing characters `strip` accepts.
template <class Strip> QString trimmed(const QString &text, Strip strip) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// The space separators and the tab; line breaks are not trimmed.
bool isTrimmedSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// "%word%" with backslash, "%" and "_" escaped by a backslash.
QString likePattern(QString word) {
    word.replace(u'\\', QStringLiteral("\\\\"));
    word.replace(u'%', QStringLiteral("\\%"));
    word.replace(u'_', QStringLiteral("\\_"));
    return u'%' + word + u'%';
}

// Lower-cased, without leading and trailing full stops and spaces.
QString normalisedExtension(const QString &extension) {
    return trimmed(extension.toLower(), [](QChar c) { return c == u'.' || c == u' '; });
}

QString placeholders(qsizetype count) {
    QStringList marks(count, QStringLiteral("?"));
    return marks.join(u',');
}

QString orderClause(SortKey sort, bool ascending) {
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    switch (sort) {
    case SortKey::name:
        return QStringLiteral("i.kind DESC, i.name_key ") + direction;
    case SortKey::updated:
        return QStringLiteral("i.updated_at ") + direction;
    case SortKey::size:
        return QStringLiteral("i.kind DESC, i.size ") + direction + QStringLiteral(", i.name_key");
    case SortKey::kind:
        return QStringLiteral("i.kind DESC, i.ext ") + direction + QStringLiteral(", i.name_key");
    }
    return {};
}

} // namespace

QString rawValue(FileCategory category) {
    return QString::fromLatin1(info(category).raw);
}

std::optional<FileCategory> fileCategoryFromRawValue(QStringView text) {
    for (const CategoryInfo &entry : categoryTable())
        if (text == QLatin1String(entry.raw)) return entry.category;
    return std::nullopt;
}

QStringList extensions(FileCategory category) {
    return info(category).extensions;
}

FileCategory fileCategoryOf(const DriveItem &item) {
    if (item.isFolder()) return FileCategory::folder;
    const QString extension = item.fileExtension();
    for (const CategoryInfo &entry : categoryTable())
        if (entry.extensions.contains(extension)) return entry.category;
    return FileCategory::any;
}

QString rawValue(SortKey key) {
    return QString::fromLatin1(sortKeyNames[size_t(key)]);
}

std::optional<SortKey> sortKeyFromRawValue(QStringView text) {
    for (SortKey key : allSortKeys)
        if (text == QLatin1String(sortKeyNames[size_t(key)])) return key;
    return std::nullopt;
}

bool LocalSearch::isEmpty() const {
    return trimmed(text, isTrimmedSpace).isEmpty() && category == FileCategory::any && !fileExtension &&
           !modifiedAfter && !modifiedBefore && !minSize && !maxSize && !starredOnly && !onlyIDs;
}

SearchStatement searchStatement(const LocalSearch &search, bool nameIndexes) {
    SearchStatement statement;
    if (search.onlyIDs && search.onlyIDs->isEmpty()) {
        statement.empty = true;
        return statement;
    }
    const QStringList words = NameRules::searchKey(search.text).split(u' ', Qt::SkipEmptyParts);
    // A search by name, ascending, for words in the names: the files are
    // walked in the name index's order, each name matched where it stands in
    // the index, up to the end of the page, and the folders, far fewer, are
    // read apart from them through their own index; a frequent word then
    // reads its first page and no more. Items have one of two kinds, and
    // folders come first. Within each kind the order is the whole order's,
    // so the page is the same.
    const bool walkNames = nameIndexes && !words.isEmpty() && search.sort == SortKey::name &&
                           search.ascending && !search.onlyIDs && search.limit >= 0 && search.offset >= 0 &&
                           search.limit <= std::numeric_limits<qint64>::max() - search.offset;
    // The conditions besides those on the trash and the root.
    QStringList conditions;
    SQLArgs filterArgs;
    QStringList matches;
    for (const QString &word : words) {
        matches << QStringLiteral("name_key LIKE ? ESCAPE '\\'");
        filterArgs.emplace_back(likePattern(word));
    }
    if (walkNames) {
        // First, so that a name that does not match is passed over in the
        // index without reading its row.
        conditions << QStringLiteral("i.") + matches.join(QStringLiteral(" AND i."));
    } else if (!matches.isEmpty()) {
        // The words are matched in the index of name keys, far smaller than
        // the table; only the rows that match are read from the table.
        conditions << QStringLiteral("i.rowid IN (SELECT rowid FROM items WHERE ") +
                          matches.join(QStringLiteral(" AND ")) + u')';
    }
    if (search.folderID) conditions << QStringLiteral("i.parent_id IN (SELECT id FROM sub)");
    if (search.category == FileCategory::folder) conditions << QStringLiteral("i.kind = 'folder'");
    const QStringList categoryExtensions = extensions(search.category);
    if (!categoryExtensions.isEmpty()) {
        conditions << QStringLiteral("i.kind = 'file' AND i.ext IN (%1)")
                          .arg(placeholders(categoryExtensions.size()));
        for (const QString &extension : categoryExtensions)
            filterArgs.emplace_back(extension);
    }
    if (search.fileExtension) {
        const QString extension = normalisedExtension(*search.fileExtension);
        if (!extension.isEmpty()) {
            conditions << QStringLiteral("i.kind = 'file' AND i.ext = ?");
            filterArgs.emplace_back(extension);
        }
    }
    if (search.modifiedAfter) {
        conditions << QStringLiteral("i.updated_at >= ?");
        filterArgs.emplace_back(*search.modifiedAfter);
    }
    if (search.modifiedBefore) {
        conditions << QStringLiteral("i.updated_at < ?");
        filterArgs.emplace_back(*search.modifiedBefore);
    }
    if (search.minSize) {
        conditions << QStringLiteral("i.kind = 'file' AND i.size >= ?");
        filterArgs.emplace_back(*search.minSize);
    }
    if (search.maxSize) {
        conditions << QStringLiteral("i.kind = 'file' AND i.size <= ?");
        filterArgs.emplace_back(*search.maxSize);
    }
    if (search.starredOnly) conditions << QStringLiteral("i.starred = 1");
    if (search.onlyIDs) {
        QStringList ids(search.onlyIDs->begin(), search.onlyIDs->end());
        sortByScalars(ids);
        conditions << QStringLiteral("i.id IN (%1)").arg(placeholders(ids.size()));
        for (const QString &id : ids)
            filterArgs.emplace_back(id);
    }

    SQLArgs &args = statement.args;
    QString sql;
    if (search.folderID) {
        sql = QStringLiteral("WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT c.id FROM items c JOIN sub ON "
                             "c.parent_id = sub.id WHERE c.trashed_at IS NULL AND c.kind = 'folder') ");
        args.emplace_back(*search.folderID);
    }
    const QString filters =
        conditions.isEmpty() ? QString() : QStringLiteral(" AND ") + conditions.join(QStringLiteral(" AND "));
    if (walkNames) {
        // Each kind's first limit + offset items, each walked in the order
        // of the index it names, then the page of both.
        const qint64 enough = search.limit + search.offset;
        sql += QStringLiteral(
                   "SELECT * FROM (SELECT * FROM (SELECT i.* FROM items i INDEXED BY items_folder_name "
                   "WHERE i.kind = 'folder' AND i.trashed_at IS NULL AND i.parent_id IS NOT NULL") +
               filters +
               QStringLiteral(
                   " ORDER BY i.name_key, i.id LIMIT ?) UNION ALL SELECT * FROM (SELECT i.* FROM items i "
                   "INDEXED BY items_name WHERE i.kind <> 'folder' AND i.trashed_at IS NULL AND "
                   "+i.parent_id IS NOT NULL") +
               filters + QStringLiteral(" ORDER BY i.name_key, i.id LIMIT ?)) AS i");
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
        args.emplace_back(enough);
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
        args.emplace_back(enough);
    } else {
        // "+" keeps the parent's index out of the plan: as a range over every
        // item it would read the whole table in the index's order, a page read
        // for each row, where a scan reads each page once.
        sql += QStringLiteral(
                   "SELECT i.* FROM items i WHERE i.trashed_at IS NULL AND +i.parent_id IS NOT NULL") +
               filters;
        args.insert(args.end(), filterArgs.begin(), filterArgs.end());
    }
    sql += QStringLiteral(" ORDER BY ") + orderClause(search.sort, search.ascending) +
           QStringLiteral(", i.id LIMIT ? OFFSET ?");
    args.emplace_back(search.limit);
    args.emplace_back(search.offset);
    statement.sql = sql;
    return statement;
}

std::vector<DriveItem> MetadataStore::search(const LocalSearch &search) const {
    SQLiteDB &db = reads();
    // The indexes are left out while a listing runs.
    const bool nameIndexes =
        db.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('items_name', "
                  "'items_folder_name')")
            .intValue() == 2;
    const SearchStatement statement = searchStatement(search, nameIndexes);
    if (statement.empty) return {};
    if (!nameIndexes) return itemrow::items(db, statement.sql, statement.args);
    try {
        return itemrow::items(db, statement.sql, statement.args);
    } catch (const SQLiteError &) {
        // An index dropped since it was looked for: the statement that needs
        // none answers the same.
        const SearchStatement scan = searchStatement(search, false);
        return itemrow::items(db, scan.sql, scan.args);
    }
}

} // namespace nubo
