#include "core/store/LocalSearch.h"

#include "core/model/NameRules.h"
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"
#include "core/store/TextOrder.h"

#include <algorithm>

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

SearchStatement searchStatement(const LocalSearch &search) {
    SearchStatement statement;
    if (search.onlyIDs && search.onlyIDs->isEmpty()) {
        statement.empty = true;
        return statement;
    }
    // "+" keeps the parent's index out of the plan: as a range over every
    // item it would read the whole table in the index's order, a page read
    // for each row, where a scan reads each page once.
    QStringList conditions{QStringLiteral("i.trashed_at IS NULL"),
                           QStringLiteral("+i.parent_id IS NOT NULL")};
    SQLArgs &args = statement.args;
    if (search.folderID) {
        conditions << QStringLiteral("i.parent_id IN (SELECT id FROM sub)");
        args.emplace_back(*search.folderID);
    }
    // The words are matched in the index of name keys, far smaller than the
    // table; only the rows that match are read from the table.
    QStringList words;
    for (const QString &word : NameRules::searchKey(search.text).split(u' ', Qt::SkipEmptyParts)) {
        words << QStringLiteral("name_key LIKE ? ESCAPE '\\'");
        args.emplace_back(likePattern(word));
    }
    if (!words.isEmpty())
        conditions << QStringLiteral("i.rowid IN (SELECT rowid FROM items WHERE ") +
                          words.join(QStringLiteral(" AND ")) + u')';
    if (search.category == FileCategory::folder) conditions << QStringLiteral("i.kind = 'folder'");
    const QStringList categoryExtensions = extensions(search.category);
    if (!categoryExtensions.isEmpty()) {
        conditions << QStringLiteral("i.kind = 'file' AND i.ext IN (%1)")
                          .arg(placeholders(categoryExtensions.size()));
        for (const QString &extension : categoryExtensions)
            args.emplace_back(extension);
    }
    if (search.fileExtension) {
        const QString extension = normalisedExtension(*search.fileExtension);
        if (!extension.isEmpty()) {
            conditions << QStringLiteral("i.kind = 'file' AND i.ext = ?");
            args.emplace_back(extension);
        }
    }
    if (search.modifiedAfter) {
        conditions << QStringLiteral("i.updated_at >= ?");
        args.emplace_back(*search.modifiedAfter);
    }
    if (search.modifiedBefore) {
        conditions << QStringLiteral("i.updated_at < ?");
        args.emplace_back(*search.modifiedBefore);
    }
    if (search.minSize) {
        conditions << QStringLiteral("i.kind = 'file' AND i.size >= ?");
        args.emplace_back(*search.minSize);
    }
    if (search.maxSize) {
        conditions << QStringLiteral("i.kind = 'file' AND i.size <= ?");
        args.emplace_back(*search.maxSize);
    }
    if (search.starredOnly) conditions << QStringLiteral("i.starred = 1");
    if (search.onlyIDs) {
        QStringList ids(search.onlyIDs->begin(), search.onlyIDs->end());
        sortByScalars(ids);
        conditions << QStringLiteral("i.id IN (%1)").arg(placeholders(ids.size()));
        for (const QString &id : ids)
            args.emplace_back(id);
    }

    QString sql;
    if (search.folderID)
        sql = QStringLiteral("WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT c.id FROM items c JOIN sub ON "
                             "c.parent_id = sub.id WHERE c.trashed_at IS NULL AND c.kind = 'folder') ");
    sql += QStringLiteral("SELECT i.* FROM items i WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY ") + orderClause(search.sort, search.ascending) +
           QStringLiteral(", i.id LIMIT ? OFFSET ?");
    args.emplace_back(search.limit);
    args.emplace_back(search.offset);
    statement.sql = sql;
    return statement;
}

std::vector<DriveItem> MetadataStore::search(const LocalSearch &search) const {
    const SearchStatement statement = searchStatement(search);
    if (statement.empty) return {};
    return itemrow::items(reads(), statement.sql, statement.args);
}

} // namespace nubo
