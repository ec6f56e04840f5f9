#include "core/store/LocalSearch.h"

#include "core/model/NameRules.h"
#include "core/store/ItemRow.h"
#include "core/store/MetadataStore.h"
#include "core/store/TextOrder.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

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

namespace {

// The words of a search, as names are searched by.
QStringList searchWords(const LocalSearch &search) {
    return NameRules::searchKey(search.text).split(u' ', Qt::SkipEmptyParts);
}

// A search by name, ascending, for words in the names: the files are
// walked in the name index's order, each name matched where it stands in
// the index, up to the end of the page, and the folders, far fewer, are
// read apart from them through their own index; a frequent word then
// reads its first page and no more. Items have one of two kinds, and
// folders come first. Within each kind the order is the whole order's, so
// the page is the same.
bool walksNames(const LocalSearch &search, const QStringList &words) {
    return !words.isEmpty() && search.sort == SortKey::name && search.ascending && !search.onlyIDs &&
           search.limit >= 0 && search.offset >= 0 &&
           search.limit <= std::numeric_limits<qint64>::max() - search.offset;
}

// What the statements of a search share: the subtree of its folder, and
// the conditions besides those on the trash and the root, with their
// values.
struct SearchParts {
    QString with; // the subtree, before the statement
    SQLArgs withArgs;
    QString filters; // " AND …", or nothing
    SQLArgs filterArgs;
};

SearchParts searchParts(const LocalSearch &search, const QStringList &words, bool walkNames) {
    SearchParts parts;
    QStringList conditions;
    SQLArgs &filterArgs = parts.filterArgs;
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
    if (search.folderID) {
        parts.with =
            QStringLiteral("WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT c.id FROM items c JOIN sub "
                           "ON c.parent_id = sub.id WHERE c.trashed_at IS NULL AND c.kind = 'folder') ");
        parts.withArgs.emplace_back(*search.folderID);
    }
    if (!conditions.isEmpty())
        parts.filters = QStringLiteral(" AND ") + conditions.join(QStringLiteral(" AND "));
    return parts;
}

// The first `?` folders that match, in the order of their index by name.
QString foldersWalk(const QString &filters) {
    return QStringLiteral("SELECT i.* FROM items i INDEXED BY items_folder_name WHERE i.kind = 'folder' AND "
                          "i.trashed_at IS NULL AND i.parent_id IS NOT NULL") +
           filters + QStringLiteral(" ORDER BY i.name_key, i.id LIMIT ?");
}

// The first `?` files that match, in the order of the index of names,
// within `range` (conditions on the name key, or nothing).
QString filesWalk(const QString &range, const QString &filters) {
    return QStringLiteral("SELECT i.* FROM items i INDEXED BY items_name WHERE i.kind <> 'folder' AND "
                          "i.trashed_at IS NULL AND +i.parent_id IS NOT NULL") +
           range + filters + QStringLiteral(" ORDER BY i.name_key, i.id LIMIT ?");
}

void append(SQLArgs &args, const SQLArgs &more) {
    args.insert(args.end(), more.begin(), more.end());
}

} // namespace

SearchStatement searchStatement(const LocalSearch &search, bool nameIndexes) {
    SearchStatement statement;
    if (search.onlyIDs && search.onlyIDs->isEmpty()) {
        statement.empty = true;
        return statement;
    }
    const QStringList words = searchWords(search);
    const bool walkNames = nameIndexes && walksNames(search, words);
    const SearchParts parts = searchParts(search, words, walkNames);
    SQLArgs &args = statement.args;
    QString sql = parts.with;
    append(args, parts.withArgs);
    if (walkNames) {
        // Each kind's first limit + offset items, each walked in the order
        // of the index it names, then the page of both.
        const qint64 enough = search.limit + search.offset;
        sql += QStringLiteral("SELECT * FROM (SELECT * FROM (") + foldersWalk(parts.filters) +
               QStringLiteral(") UNION ALL SELECT * FROM (") + filesWalk(QString(), parts.filters) +
               QStringLiteral(")) AS i");
        append(args, parts.filterArgs);
        args.emplace_back(enough);
        append(args, parts.filterArgs);
        args.emplace_back(enough);
    } else {
        // "+" keeps the parent's index out of the plan: as a range over every
        // item it would read the whole table in the index's order, a page read
        // for each row, where a scan reads each page once.
        sql += QStringLiteral(
                   "SELECT i.* FROM items i WHERE i.trashed_at IS NULL AND +i.parent_id IS NOT NULL") +
               parts.filters;
        append(args, parts.filterArgs);
    }
    sql += QStringLiteral(" ORDER BY ") + orderClause(search.sort, search.ascending) +
           QStringLiteral(", i.id LIMIT ? OFFSET ?");
    args.emplace_back(search.limit);
    args.emplace_back(search.offset);
    statement.sql = sql;
    return statement;
}

std::optional<SplitSearchStatements> splitSearchStatements(const LocalSearch &search,
                                                           const QStringList &bounds) {
    const QStringList words = searchWords(search);
    if (!walksNames(search, words)) return std::nullopt;
    const SearchParts parts = searchParts(search, words, true);
    SplitSearchStatements split;
    split.enough = search.limit + search.offset;
    split.offset = search.offset;
    split.limit = search.limit;
    split.folders.sql = parts.with + foldersWalk(parts.filters);
    split.folders.args = parts.withArgs;
    append(split.folders.args, parts.filterArgs);
    split.folders.args.emplace_back(split.enough);
    for (qsizetype range = 0; range <= bounds.size(); ++range) {
        SearchStatement files;
        files.sql = parts.with;
        files.args = parts.withArgs;
        QString condition;
        if (range > 0) {
            condition += QStringLiteral(" AND i.name_key >= ?");
            files.args.emplace_back(bounds[range - 1]);
        }
        if (range < bounds.size()) {
            condition += QStringLiteral(" AND i.name_key < ?");
            files.args.emplace_back(bounds[range]);
        }
        files.sql += filesWalk(condition, parts.filters);
        append(files.args, parts.filterArgs);
        files.args.emplace_back(split.enough);
        split.files.push_back(std::move(files));
    }
    return split;
}

namespace {
// A reader of a range of a search, with the flag that stops it.
struct RangeReader {
    std::unique_ptr<SQLiteDB> db;
    std::atomic<bool> stop = false;
};
} // namespace

// The readers of the ranges of a search.
class MetadataStore::SearchReaders {
public:
    using Reader = RangeReader;

    explicit SearchReaders(QString path)
        : m_path(std::move(path)) {}

    // Held by the search that uses the readers.
    std::mutex lock;

    // The k-th reader, opened when first asked for; under `lock`.
    Reader &reader(size_t k) {
        while (m_readers.size() <= k) {
            auto reader = std::make_unique<Reader>();
            reader->db = std::make_unique<SQLiteDB>(m_path, SQLiteDB::Access::ReadOnly);
            reader->db->stopWhen(&reader->stop);
            // A range's walk streams through its part of the index and reads
            // rows at random: a larger page cache keeps neither, and each
            // reader would hold it for the life of the store.
            reader->db->exec("PRAGMA cache_size=-512");
            m_readers.push_back(std::move(reader));
        }
        return *m_readers[k];
    }

private:
    QString m_path;
    std::vector<std::unique_ptr<Reader>> m_readers;
};

namespace {

// A large mirror's search is cut into at most this many ranges, one per
// core, from this many rows on: below, a whole walk takes some twenty
// milliseconds, and the threads' start and the rows each range reads for
// itself cost about what they save.
constexpr size_t maximumSearchRanges = 4;
constexpr qint64 rangedSearchRows = 200'000;
// Names sampled for each range.
constexpr qint64 samplesPerRange = 64;

// The read transactions that hold the readers' views, ended however the
// search ends.
class Views {
public:
    using Reader = RangeReader;
    Views() = default;
    Views(const Views &) = delete;
    Views &operator=(const Views &) = delete;
    ~Views() {
        for (Reader *reader : m_open) {
            // The end of the view must not be stopped in turn.
            reader->stop = false;
            try {
                reader->db->run("ROLLBACK");
            } catch (const SQLiteError &) {
                // Nothing was written: ending the view cannot lose anything.
            }
        }
    }
    // Begins a read transaction of `reader`'s and takes its view of the file.
    void take(Reader &reader) {
        reader.stop = false;
        reader.db->run("BEGIN");
        m_open.push_back(&reader);
        reader.db->scalar("PRAGMA schema_version");
    }

private:
    std::vector<Reader *> m_open;
};

} // namespace

bool MetadataStore::hasNameIndexes() const {
    // The indexes are left out while a listing runs.
    return reads()
               .scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN ('items_name', "
                       "'items_folder_name')")
               .intValue() == 2;
}

std::vector<DriveItem> MetadataStore::searchAsOne(const LocalSearch &search, bool nameIndexes) const {
    SQLiteDB &db = reads();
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

namespace {

// Names sampled from a large mirror, for a search cut into ranges.
struct NameSample {
    std::vector<QString> keys; // sorted
    qint64 rows = 0;           // how many rows they stand for, about
    size_t ranges = 0;
};

// None below rangedSearchRows rows or with a single core.
NameSample sampleNames(SQLiteDB &db) {
    NameSample sample;
    const size_t ranges = std::min<size_t>(maximumSearchRanges, std::thread::hardware_concurrency());
    if (ranges < 2) return sample;
    const std::optional<qint64> first = db.scalar("SELECT min(rowid) FROM items").intValue();
    const std::optional<qint64> last = db.scalar("SELECT max(rowid) FROM items").intValue();
    if (!first || !last || *last - *first < rangedSearchRows) return sample;
    // The rows at even steps of the table's order (the first at or after
    // each step), which is not that of the names: their names, sorted, cut
    // the names into parts of about equal size. Only how evenly the ranges
    // share the work depends on them.
    const qint64 count = samplesPerRange * qint64(ranges);
    SQLArgs steps;
    QStringList values;
    for (qint64 k = 0; k < count; ++k) {
        steps.emplace_back(*first + (*last - *first) / count * k);
        values << QStringLiteral("(?)");
    }
    sample.keys =
        db.query(QStringLiteral(
                     "WITH steps(r) AS (VALUES %1) SELECT (SELECT name_key FROM items WHERE rowid >= steps.r "
                     "ORDER BY rowid LIMIT 1) AS k FROM steps WHERE k IS NOT NULL ORDER BY k")
                     .arg(values.join(u',')),
                 steps, [](const SQLRowView &row) { return row[0].text().value_or(QString()); });
    sample.rows = *last - *first + 1;
    sample.ranges = ranges;
    return sample;
}

// The first key of each range but the first.
QStringList boundsOf(const NameSample &sample) {
    QStringList bounds;
    if (sample.keys.empty()) return bounds;
    for (size_t range = 1; range < sample.ranges; ++range) {
        const QString &bound = sample.keys[sample.keys.size() * range / sample.ranges];
        if (!bound.isEmpty() && (bounds.isEmpty() || bound != bounds.back())) bounds << bound;
    }
    return bounds;
}

// True when, by the sample, the one walk in name order finds its page
// well within the first range, as a frequent word does: readers side by
// side would each read as much as that walk, to no gain. Filters besides
// the words make matches rarer in a way the names do not tell, so they
// keep the ranges.
bool oneWalkFindsThePageEarly(const NameSample &sample, const LocalSearch &search, qint64 enough) {
    LocalSearch others = search;
    others.text.clear();
    if (!others.isEmpty() || search.folderID || sample.keys.empty()) return false;
    const QStringList words = searchWords(search);
    const auto matches = [&](const QString &key) {
        return std::all_of(words.begin(), words.end(),
                           [&](const QString &word) { return key.contains(word); });
    };
    const qint64 hits = std::count_if(sample.keys.begin(), sample.keys.end(), matches);
    const double inFirstRange =
        double(hits) / double(sample.keys.size()) * double(sample.rows) / double(sample.ranges);
    return inFirstRange >= 2.0 * double(enough);
}

} // namespace

std::vector<DriveItem> MetadataStore::search(const LocalSearch &search) const {
    const bool nameIndexes = hasNameIndexes();
    if (nameIndexes && m_reader && !m_db->inTransactionOnThisThread() && splitSearchStatements(search, {})) {
        const NameSample sample = sampleNames(reads());
        const QStringList bounds = boundsOf(sample);
        if (!bounds.isEmpty() && !oneWalkFindsThePageEarly(sample, search, search.limit + search.offset))
            if (std::optional<std::vector<DriveItem>> found = searchInRanges(search, bounds))
                return std::move(*found);
    }
    return searchAsOne(search, nameIndexes);
}

std::optional<std::vector<DriveItem>>
MetadataStore::searchInRanges(const LocalSearch &search, const QStringList &bounds,
                              const std::function<void(int)> &afterView) const {
    const std::optional<SplitSearchStatements> split = splitSearchStatements(search, bounds);
    if (!split || !m_reader || m_db->inTransactionOnThisThread() || m_reader->inTransactionOnThisThread())
        return std::nullopt;
    std::call_once(m_searchReadersMade,
                   [this] { m_searchReaders = std::make_shared<SearchReaders>(m_db->path()); });
    std::unique_lock held(m_searchReaders->lock, std::try_to_lock);
    if (!held) return std::nullopt;
    const size_t ranges = split->files.size();
    std::vector<SearchReaders::Reader *> readers;
    Views views;
    try {
        // The views must all be the same one: none of the other connections
        // may commit between the first and the last, which the reader's
        // count of their commits tells.
        const std::optional<qint64> before = m_reader->scalar("PRAGMA data_version").intValue();
        for (size_t k = 0; k < ranges; ++k) {
            SearchReaders::Reader &reader = m_searchReaders->reader(k);
            views.take(reader);
            readers.push_back(&reader);
            if (afterView) afterView(int(k));
        }
        if (m_reader->scalar("PRAGMA data_version").intValue() != before) return std::nullopt;
    } catch (const SQLiteError &) {
        return std::nullopt;
    }
    // Each range's rows, and whether its reader failed; the folders with the
    // first range.
    struct Part {
        std::vector<DriveItem> rows;
        bool failed = false;
    };
    std::vector<Part> parts(ranges);
    std::vector<DriveItem> found;
    bool foldersFailed = false;
    {
        std::vector<std::jthread> workers;
        workers.reserve(ranges);
        const auto read = [&](size_t k) {
            SQLiteDB &db = *readers[k]->db;
            try {
                if (k == 0) found = itemrow::items(db, split->folders.sql, split->folders.args);
            } catch (...) {
                foldersFailed = true;
            }
            try {
                parts[k].rows = itemrow::items(db, split->files[k].sql, split->files[k].args);
            } catch (...) {
                parts[k].failed = true;
            }
        };
        // The first range on the calling thread, which would only wait.
        try {
            for (size_t k = 1; k < ranges; ++k)
                workers.emplace_back(read, k);
        } catch (const std::system_error &) {
            // Without threads, the one statement.
            for (SearchReaders::Reader *reader : readers)
                reader->stop = true;
            workers.clear();
            return std::nullopt;
        }
        read(0);
        // In the ranges' order: once those read fill the page, the others
        // are not needed.
        size_t have = 0;
        for (size_t k = 0; k < ranges; ++k) {
            if (k > 0) workers[k - 1].join();
            have += (k == 0 ? found.size() : 0) + parts[k].rows.size();
            if (have >= size_t(split->enough))
                for (size_t later = k + 1; later < ranges; ++later)
                    readers[later]->stop = true;
        }
    }
    if (foldersFailed) return std::nullopt;
    for (size_t k = 0; k < ranges && found.size() < size_t(split->enough); ++k) {
        if (parts[k].failed) return std::nullopt;
        std::move(parts[k].rows.begin(), parts[k].rows.end(), std::back_inserter(found));
    }
    if (size_t(split->offset) >= found.size()) return std::vector<DriveItem>();
    found.erase(found.begin(), found.begin() + qsizetype(split->offset));
    if (found.size() > size_t(split->limit)) found.resize(size_t(split->limit));
    return found;
}

} // namespace nubo
