// The account mirror against plain sqlite3 prepared statements doing the
// same work on the same file: applying change pages of 1,000 items, listing
// a folder of 10,000 children, and searching a two-letter text, over a
// mirror of 100,000 items in 2,000 folders.
//
// "Insert" benchmarks fill an empty mirror with the same 100,000 items in
// transactions of 1,000, from a plain insert loop into a table without keys
// up to the mirror's own statements, one cost added at each step, so that
// each step's cost shows beside the one before: the id's primary key, the
// five indexes, INSERT OR REPLACE, the revision query, the change counter
// written with every stamp, the tombstone delete; then the same with a
// larger page cache, and the mirror itself.
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "core/store/StoreSchema.h"

#include "bench/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace nubo;

namespace {

constexpr int folderCount = 2000;
// Counts the root as well: 1 root, 2,000 folders and the files that `fileCount` leaves, 97,999.
constexpr int itemCount = 100'000;
constexpr int bigFolderChildren = 10'000;
constexpr int pageSize = 1000;
// The same id that `folderItem(0)` makes; the two must stay equal, or the children benchmarks read
// a folder that is not in the mirror.
const QString bigFolder = QStringLiteral("folder-0");
// `BM_Search_Raw` binds this text as a ready-made pattern, "%qu%", so a change here needs the same
// change there.
const QString searchText = QStringLiteral("qu");

// Everything but `rev` follows from `i`, so making file `i` again at a higher revision replaces
// the same row and leaves it in the same folder. Past the big folder the parent is 1 + i % 1999:
// file 10,000 goes to folder-6, and the remainder can never lead back to folder-0, which therefore
// keeps exactly 10,000 children.
DriveItem fileItem(int i, qint64 rev) {
    DriveItem item;
    item.id = QStringLiteral("file-%1").arg(i);
    item.kind = ItemKind::file;
    item.name = bench::nameFor(i);
    // The first 10,000 files fill the big folder; the rest spread out.
    item.parentID =
        i < bigFolderChildren ? bigFolder : QStringLiteral("folder-%1").arg(1 + i % (folderCount - 1));
    item.size = 1000 + i;
    item.sha256 = QString(64, u'a');
    item.versionID = QStringLiteral("v-%1").arg(i);
    // The dates lie one second apart from file to file, so an index on `updated_at` gets distinct
    // values rather than one value repeated.
    item.createdAt = item.contentAt = item.updatedAt = Date::fromSeconds(1'600'000'000 + i);
    item.rev = rev;
    return item;
}

DriveItem folderItem(int i) {
    DriveItem item;
    item.id = QStringLiteral("folder-%1").arg(i);
    item.kind = ItemKind::folder;
    item.name = QStringLiteral("Dossier %1").arg(i);
    item.parentID = QStringLiteral("root");
    item.createdAt = item.contentAt = item.updatedAt = Date::fromSeconds(1'600'000'000);
    item.rev = 1;
    return item;
}

// The 1 taken off is the root, which `Mirror` adds by itself.
constexpr int fileCount = itemCount - folderCount - 1;

// One mirror for the whole run, filled once.
struct Mirror {
    QTemporaryDir dir;
    std::unique_ptr<MetadataStore> store;
    // The fill writes files at revision 1, so changes start at 2; an item whose revision is not
    // above the stored one would be skipped and the apply benchmarks would time no write.
    qint64 nextRev = 2;
    int nextPage = 0;

    // The root and the folders go in before the files that name them as parents. The files follow
    // in one outer transaction, handed over 1,000 at a time.
    Mirror() {
        store = std::make_unique<MetadataStore>(dir.filePath(QStringLiteral("mirror.sqlite")));
        DriveItem root;
        root.id = QStringLiteral("root");
        root.kind = ItemKind::folder;
        root.name = QStringLiteral("Drive");
        std::vector<DriveItem> items{root};
        for (int i = 0; i < folderCount; ++i)
            items.push_back(folderItem(i));
        store->upsert(items);
        store->db()->transaction([&] {
            std::vector<DriveItem> page;
            for (int i = 0; i < fileCount; ++i) {
                page.push_back(fileItem(i, 1));
                // The second condition sends the last, shorter page: 97,999 files make 97 full
                // pages and one of 999.
                if (page.size() == pageSize || i == fileCount - 1) {
                    store->upsert(page);
                    page.clear();
                }
            }
        });
    }

    // The next page of 1,000 changed files, each at a newer revision.
    ChangePage nextChangePage() {
        ChangePage page;
        // The start wraps at 96,999, so a page always fits inside the files: page 96 starts at
        // 96,000, page 97 at 97,000 % 96,999 = 1. The highest possible start, 96,998, ends at file
        // 97,997.
        const int first = (nextPage++ * pageSize) % (fileCount - pageSize);
        for (int i = first; i < first + pageSize; ++i)
            page.items.push_back(fileItem(i, nextRev));
        // Raised before the cursor is taken: a page whose items carry revision 2 has cursor 3, and
        // the next page's items carry 3.
        ++nextRev;
        page.cursor = nextRev;
        page.rootId = QStringLiteral("root");
        return page;
    }

    // Built on the first call and then kept. The library may call a benchmark function several
    // times to settle its iteration count, and the fill must not be repeated for each. Callers
    // fetch it before their timed loop, which keeps the fill out of the figures.
    static Mirror &shared() {
        static Mirror mirror;
        return mirror;
    }
};

// ---- plain sqlite3, the bound a wrapper can reach ----

class Raw {
public:
    // Without `create`, a path that does not exist makes the open fail instead of giving an empty
    // database to measure.
    explicit Raw(const QString &path, bool create = false) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("open");
        // The mirror's own connection stays open on the same file, so a lock it holds is waited
        // for, up to 8 seconds, before a statement fails as busy.
        sqlite3_busy_timeout(m_db, 8000);
        // The journal mode is kept in the file; the other three settings belong to the connection
        // and have to be given again on each open.
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA "
             "temp_store=MEMORY;");
    }
    ~Raw() {
        // Statements go first: `sqlite3_close` refuses to close a connection that still has
        // unfinalized ones.
        for (sqlite3_stmt *stmt : m_statements)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    // Takes a whole script, statements separated by semicolons, which is how `BM_Insert` runs a
    // schema in one call. An error stops the script at the failing statement.
    void exec(const char *sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    // The statement belongs to this object, which finalizes it in its destructor: callers neither
    // finalize it nor use it after the `Raw` is gone.
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        m_statements.push_back(stmt);
        return stmt;
    }
    // For statements that return no rows; a row counts as a failure here. The reset makes the
    // statement ready for new values, since SQLite refuses to bind to one that has been stepped
    // and not reset.
    void done(sqlite3_stmt *stmt) {
        if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_reset(stmt);
    }

private:
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_statements;
};

void bindText(sqlite3_stmt *stmt, int index, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because `utf8` is gone when this function
    // returns, before the statement runs.
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Keeps "no value" apart from empty text: only a missing optional becomes NULL, while an empty
// string is stored as a text of length 0.
void bindOptionalText(sqlite3_stmt *stmt, int index, const std::optional<QString> &text) {
    if (text)
        bindText(stmt, index, *text);
    else
        sqlite3_bind_null(stmt, index);
}

// A NULL column comes back as an empty string, so a caller that must tell the two apart checks the
// column's type first, as `rawItem` does for the parent and the version.
QString columnText(sqlite3_stmt *stmt, int i) {
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
}

// The item of a `SELECT *` row, columns in table order.
DriveItem rawItem(sqlite3_stmt *stmt) {
    DriveItem item;
    item.id = columnText(stmt, 0);
    item.kind = columnText(stmt, 1) == QLatin1String("folder") ? ItemKind::folder : ItemKind::file;
    if (sqlite3_column_type(stmt, 2) == SQLITE_TEXT) item.parentID = columnText(stmt, 2);
    item.name = columnText(stmt, 3);
    item.size = sqlite3_column_int64(stmt, 6);
    item.sha256 = columnText(stmt, 7);
    if (sqlite3_column_type(stmt, 8) == SQLITE_TEXT) item.versionID = columnText(stmt, 8);
    item.versionSeq = sqlite3_column_int64(stmt, 9);
    item.versionCount = sqlite3_column_int64(stmt, 10);
    item.contentAt = Date::fromSeconds(sqlite3_column_double(stmt, 11));
    item.createdAt = Date::fromSeconds(sqlite3_column_double(stmt, 12));
    item.updatedAt = Date::fromSeconds(sqlite3_column_double(stmt, 13));
    item.starred = sqlite3_column_int64(stmt, 14) != 0;
    if (sqlite3_column_type(stmt, 15) != SQLITE_NULL)
        item.trashedAt = Date::fromSeconds(sqlite3_column_double(stmt, 15));
    item.trashRoot = sqlite3_column_int64(stmt, 16) != 0;
    item.rev = sqlite3_column_int64(stmt, 17);
    item.scan = columnText(stmt, 18);
    item.hasThumbnail = sqlite3_column_int64(stmt, 19) != 0;
    item.previewKind = columnText(stmt, 20);
    return item;
}

// The mirror's apply, statement for statement.
class RawApply {
public:
    // The statements are prepared once, outside the timed loop, and reused for each page. They
    // belong to `raw`, which must outlive this object.
    explicit RawApply(Raw &raw)
        : m_raw(raw)
        , m_rev(raw.prepare("SELECT rev FROM items WHERE id = ?"))
        , m_readMeta(raw.prepare("SELECT value FROM meta WHERE key = ?"))
        , m_writeMeta(
              raw.prepare("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                          "value = excluded.value"))
        , m_insert(raw.prepare(
              "INSERT OR REPLACE INTO items (id, kind, parent_id, name, name_key, ext, size, "
              "sha256, version_id, version_seq, version_count, content_at, created_at, updated_at, "
              "starred, trashed_at, trash_root, rev, scan, thumb, preview_kind, seq) VALUES "
              "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"))
        , m_untomb(raw.prepare("DELETE FROM tombstones WHERE id = ?")) {}

    void apply(const ChangePage &page) {
        // Takes the write lock at once rather than at the first write, so no other connection can
        // change a row between the revision query and the insert that depends on it.
        m_raw.exec("BEGIN IMMEDIATE");
        for (const DriveItem &item : page.items) {
            bindText(m_rev, 1, item.id);
            // An item is passed over when the stored revision is the same or newer: stored 2
            // against an incoming 2 is skipped, stored 1 against 2 is written. Revision 0 is
            // exempt and is written whatever is stored. The step has to stay the first operand, as
            // the column can be read only once there is a row.
            if (sqlite3_step(m_rev) == SQLITE_ROW && item.rev != 0 &&
                sqlite3_column_type(m_rev, 0) == SQLITE_INTEGER &&
                sqlite3_column_int64(m_rev, 0) >= item.rev) {
                // Needed on this path too, or binding the next id would fail. It comes after the
                // column was read, because a reset ends access to the row.
                sqlite3_reset(m_rev);
                continue;
            }
            sqlite3_reset(m_rev);
            // Taken only after the skip, so an item passed over uses up no number: a full page
            // applied when the counter stands at 5,000 gets 5,001 to 6,000.
            const qint64 stamp = takeStamp();
            sqlite3_stmt *s = m_insert;
            bindText(s, 1, item.id);
            sqlite3_bind_text(s, 2, item.isFolder() ? "folder" : "file", -1, SQLITE_STATIC);
            bindOptionalText(s, 3, item.parentID);
            bindText(s, 4, item.name);
            // The key is folded inside the timed part here, whereas the fills of `BM_Insert` bind
            // keys made beforehand.
            bindText(s, 5, NameRules::searchKey(item.name));
            bindText(s, 6, item.fileExtension());
            sqlite3_bind_int64(s, 7, item.size);
            bindText(s, 8, item.sha256);
            bindOptionalText(s, 9, item.versionID);
            sqlite3_bind_int64(s, 10, item.versionSeq);
            sqlite3_bind_int64(s, 11, item.versionCount);
            sqlite3_bind_double(s, 12, item.contentAt.secondsSince1970);
            sqlite3_bind_double(s, 13, item.createdAt.secondsSince1970);
            sqlite3_bind_double(s, 14, item.updatedAt.secondsSince1970);
            sqlite3_bind_int64(s, 15, item.starred);
            if (item.trashedAt)
                sqlite3_bind_double(s, 16, item.trashedAt->secondsSince1970);
            else
                sqlite3_bind_null(s, 16);
            sqlite3_bind_int64(s, 17, item.trashRoot);
            sqlite3_bind_int64(s, 18, item.rev);
            bindText(s, 19, item.scan);
            sqlite3_bind_int64(s, 20, item.hasThumbnail);
            bindText(s, 21, item.previewKind);
            sqlite3_bind_int64(s, 22, stamp);
            // For an id already present, OR REPLACE deletes the old row and inserts a new one, so
            // its index entries are written anew as well.
            m_raw.done(s);
            // An id without a tombstone is no error: a DELETE that matches nothing still ends in
            // SQLITE_DONE, as `done` expects.
            bindText(m_untomb, 1, item.id);
            m_raw.done(m_untomb);
        }
        // Written in the same transaction as the items, so the file never holds a cursor ahead of
        // the rows it stands for.
        writeMeta("cursor", QString::number(page.cursor));
        writeMeta("root", page.rootId);
        // The shortest form that reads back as the same double, so no fraction of a second is lost
        // in the text column.
        writeMeta("last_sync",
                  QString::number(Date::now().secondsSince1970, 'g', QLocale::FloatingPointShortest));
        m_raw.exec("COMMIT");
    }

private:
    // Reads the counter, which `meta` keeps as text, and writes it back one higher. A missing row
    // counts as 0, so the first stamp is 1. It runs inside the transaction of `apply`, so the
    // counter and the rows stamped from it are committed together.
    qint64 takeStamp() {
        sqlite3_bind_text(m_readMeta, 1, "seq", -1, SQLITE_STATIC);
        qint64 current = 0;
        if (sqlite3_step(m_readMeta) == SQLITE_ROW) current = columnText(m_readMeta, 0).toLongLong();
        sqlite3_reset(m_readMeta);
        writeMeta("seq", QString::number(current + 1));
        return current + 1;
    }
    // The key is bound without a copy and has to outlive the statement's use of it; the callers
    // pass string literals.
    void writeMeta(const char *key, const QString &value) {
        sqlite3_bind_text(m_writeMeta, 1, key, -1, SQLITE_STATIC);
        bindText(m_writeMeta, 2, value);
        m_raw.done(m_writeMeta);
    }

    Raw &m_raw;
    sqlite3_stmt *m_rev, *m_readMeta, *m_writeMeta, *m_insert, *m_untomb;
};

// ---- apply ----

void BM_Apply_Store(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    for (auto _ : state) {
        // Making 1,000 items with their strings is kept out of the time, which covers the apply
        // alone.
        state.PauseTiming();
        const ChangePage page = mirror.nextChangePage();
        state.ResumeTiming();
        mirror.store->apply(page);
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

void BM_Apply_Raw(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    Raw raw(mirror.store->db()->path());
    // Declared after `raw`, whose statements it uses, and so destroyed before it.
    RawApply apply(raw);
    for (auto _ : state) {
        state.PauseTiming();
        // Drawn from the same sequence as the pages of `BM_Apply_Store`, so the revisions stay
        // above what either benchmark has already written to the shared file.
        const ChangePage page = mirror.nextChangePage();
        state.ResumeTiming();
        apply.apply(page);
    }
    state.SetItemsProcessed(state.iterations() * pageSize);
}

// ---- children of the 10,000-child folder ----

void BM_Children_Store(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    size_t count = 0;
    for (auto _ : state) {
        const auto children = mirror.store->children(bigFolder, bigFolderChildren, 0);
        count = children.size();
        benchmark::DoNotOptimize(children.data());
    }
    // The apply benchmarks rewrite files of this folder but never move them, so the count holds in
    // whatever order the benchmarks run; another number means the two sides no longer do the same
    // work.
    if (count != bigFolderChildren) state.SkipWithError("wrong child count");
    state.SetItemsProcessed(state.iterations() * qint64(count));
}

void BM_Children_Raw(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    Raw raw(mirror.store->db()->path());
    // `SELECT *` is needed by `rawItem`, which goes by table order. Sorting `kind` downwards puts
    // folders first, since "folder" sorts after "file"; the id settles equal names, so the order
    // is the same on each run.
    sqlite3_stmt *stmt = raw.prepare("SELECT * FROM items WHERE parent_id = ? AND trashed_at IS NULL "
                                     "ORDER BY kind DESC, name_key, id LIMIT ? OFFSET ?");
    size_t count = 0;
    for (auto _ : state) {
        // The previous iteration left the statement stepped to its end, and values can be bound
        // again only after a reset. On a fresh statement it does nothing.
        sqlite3_reset(stmt);
        bindText(stmt, 1, bigFolder);
        sqlite3_bind_int64(stmt, 2, bigFolderChildren);
        sqlite3_bind_int64(stmt, 3, 0);
        std::vector<DriveItem> children;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            children.push_back(rawItem(stmt));
        count = children.size();
        benchmark::DoNotOptimize(children.data());
    }
    if (count != bigFolderChildren) state.SkipWithError("wrong child count");
    state.SetItemsProcessed(state.iterations() * qint64(count));
}

// ---- search for a two-letter text (default page of 200, by name) ----

void BM_Search_Store(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    const LocalSearch search(searchText);
    size_t count = 0;
    for (auto _ : state) {
        const auto found = mirror.store->search(search);
        count = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    // Reported rather than checked: the store's figure and the plain one should be read side by
    // side to see that both found the same number.
    state.counters["results"] = double(count);
}

void BM_Search_Raw(benchmark::State &state) {
    Mirror &mirror = Mirror::shared();
    Raw raw(mirror.store->db()->path());
    // The SQL comes from the function the program itself offers, so this side has no second
    // wording of the query to keep in step.
    const SearchStatement statement = searchStatement(LocalSearch(searchText));
    sqlite3_stmt *stmt = raw.prepare(statement.sql.toUtf8().constData());
    size_t count = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        bindText(stmt, 1, QStringLiteral("%qu%"));
        sqlite3_bind_int64(stmt, 2, 200);
        sqlite3_bind_int64(stmt, 3, 0);
        std::vector<DriveItem> found;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            found.push_back(rawItem(stmt));
        count = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["results"] = double(count);
}

// ---- filling an empty mirror, one cost at a time ----

enum class Step { plainTable, primaryKey, indexes, orReplace, revQuery, stamp, tombstone, bigCache };

// The text columns of one item as UTF-8, made once, so that the steps time
// SQLite alone.
struct RawItem {
    QByteArray id, kind, parent, name, nameKey, ext, sha256, versionID, scan, previewKind;
    DriveItem item;
};

// Gives 99,999 items, 2,000 folders and 97,999 files, without the root. The vector lives until the
// program ends and is not changed after it is built, which lets `bindUtf8` hand out its bytes
// without copying.
const std::vector<RawItem> &rawItems() {
    static const std::vector<RawItem> items = [] {
        std::vector<RawItem> out;
        const auto add = [&out](const DriveItem &item) {
            out.push_back({item.id.toUtf8(), item.isFolder() ? "folder" : "file",
                           item.parentID.value_or(QString()).toUtf8(), item.name.toUtf8(),
                           NameRules::searchKey(item.name).toUtf8(), item.fileExtension().toUtf8(),
                           item.sha256.toUtf8(), item.versionID.value_or(QString()).toUtf8(),
                           item.scan.toUtf8(), item.previewKind.toUtf8(), item});
        };
        for (int i = 0; i < folderCount; ++i)
            add(folderItem(i));
        for (int i = 0; i < fileCount; ++i)
            add(fileItem(i, 1));
        return out;
    }();
    return items;
}

// SQLite keeps the pointer instead of copying, so the bytes must stay alive and unchanged while
// they are bound. That suits the items of `rawItems`, not a temporary.
void bindUtf8(sqlite3_stmt *stmt, int index, const QByteArray &text) {
    sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_STATIC);
}

// Binds the 22 columns of the items table, in table order.
void bindItem(sqlite3_stmt *s, const RawItem &r, qint64 stamp) {
    bindUtf8(s, 1, r.id);
    bindUtf8(s, 2, r.kind);
    // Decided by the item and not by the bytes, because `RawItem` holds empty bytes for a missing
    // parent, which would otherwise be stored as empty text.
    if (r.item.parentID)
        bindUtf8(s, 3, r.parent);
    else
        sqlite3_bind_null(s, 3);
    bindUtf8(s, 4, r.name);
    bindUtf8(s, 5, r.nameKey);
    bindUtf8(s, 6, r.ext);
    sqlite3_bind_int64(s, 7, r.item.size);
    bindUtf8(s, 8, r.sha256);
    if (r.item.versionID)
        bindUtf8(s, 9, r.versionID);
    else
        sqlite3_bind_null(s, 9);
    sqlite3_bind_int64(s, 10, r.item.versionSeq);
    sqlite3_bind_int64(s, 11, r.item.versionCount);
    sqlite3_bind_double(s, 12, r.item.contentAt.secondsSince1970);
    sqlite3_bind_double(s, 13, r.item.createdAt.secondsSince1970);
    sqlite3_bind_double(s, 14, r.item.updatedAt.secondsSince1970);
    sqlite3_bind_int64(s, 15, r.item.starred);
    // The fills hold no trashed items, so this column is NULL in each row.
    sqlite3_bind_null(s, 16);
    sqlite3_bind_int64(s, 17, r.item.trashRoot);
    sqlite3_bind_int64(s, 18, r.item.rev);
    bindUtf8(s, 19, r.scan);
    sqlite3_bind_int64(s, 20, r.item.hasThumbnail);
    bindUtf8(s, 21, r.previewKind);
    sqlite3_bind_int64(s, 22, stamp);
}

// The schema as the step needs it: the items table without its key, the
// table alone, or the whole schema with meta and tombstones.
std::string schemaFor(Step step) {
    std::string script = std::string(schema::metaTable) + ";" + schema::version1;
    if (step >= Step::indexes) return script;
    // Cuts after the first ");" that follows the start of the items table; the 2 keeps those two
    // characters. What stands before the table in the script stays in, and the indexes after it
    // fall away. This leans on how the schema text is written.
    const size_t end = script.find(");", script.find("CREATE TABLE items")) + 2;
    std::string table = script.substr(0, end);
    // 19 is the length of "id TEXT PRIMARY KEY". If the schema no longer has that exact wording,
    // `replace` throws instead of quietly measuring a table that still has its key.
    if (step == Step::plainTable) table.replace(table.find("id TEXT PRIMARY KEY"), 19, "id TEXT");
    return table;
}

// `extra` is added to the schema (one index, to see what it costs alone).
void BM_Insert(benchmark::State &state, Step step, const char *extra = "") {
    const std::vector<RawItem> &items = rawItems();
    QTemporaryDir dir;
    int files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = dir.filePath(QStringLiteral("fill-%1.sqlite").arg(++files));
        auto raw = std::make_unique<Raw>(path, true);
        raw->exec((schemaFor(step) + extra).c_str());
        // A negative size is in KiB, whatever the page size: 65,536 KiB are 64 MiB. It holds for
        // this connection only.
        if (step >= Step::bigCache) raw->exec("PRAGMA cache_size=-65536");
        // Starts the counter at 0, so the first item is stamped 1 and the read finds a row from
        // the start.
        if (step >= Step::stamp) raw->exec("INSERT INTO meta (key, value) VALUES ('seq', '0')");
        sqlite3_stmt *insert = raw->prepare(
            step >= Step::orReplace
                ? "INSERT OR REPLACE INTO items (id, kind, parent_id, name, name_key, ext, size, sha256, "
                  "version_id, version_seq, version_count, content_at, created_at, updated_at, starred, "
                  "trashed_at, trash_root, rev, scan, thumb, preview_kind, seq) VALUES "
                  "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                : "INSERT INTO items (id, kind, parent_id, name, name_key, ext, size, sha256, version_id, "
                  "version_seq, version_count, content_at, created_at, updated_at, starred, trashed_at, "
                  "trash_root, rev, scan, thumb, preview_kind, seq) VALUES "
                  "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
        sqlite3_stmt *rev =
            step >= Step::revQuery ? raw->prepare("SELECT rev FROM items WHERE id = ?") : nullptr;
        sqlite3_stmt *readSeq =
            step >= Step::stamp ? raw->prepare("SELECT value FROM meta WHERE key = ?") : nullptr;
        // Set under the same condition as `readSeq`, so the loop tests only that one before using
        // both.
        sqlite3_stmt *writeSeq =
            step >= Step::stamp
                ? raw->prepare("INSERT INTO meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO "
                               "UPDATE SET value = excluded.value")
                : nullptr;
        sqlite3_stmt *untomb =
            step >= Step::tombstone ? raw->prepare("DELETE FROM tombstones WHERE id = ?") : nullptr;
        state.ResumeTiming();

        qint64 stamp = 0;
        // 99,999 items make 100 transactions, the last of 999, which is why the inner bound takes
        // the smaller of the two ends.
        for (size_t first = 0; first < items.size(); first += pageSize) {
            raw->exec("BEGIN IMMEDIATE");
            for (size_t i = first; i < std::min(items.size(), first + pageSize); ++i) {
                const RawItem &r = items[i];
                if (rev) {
                    bindUtf8(rev, 1, r.id);
                    // The file starts empty and the ids are distinct, so the query finds nothing
                    // and no item is skipped: what is timed is a lookup that misses, once per
                    // item.
                    if (sqlite3_step(rev) == SQLITE_ROW && sqlite3_column_int64(rev, 0) >= r.item.rev) {
                        sqlite3_reset(rev);
                        continue;
                    }
                    sqlite3_reset(rev);
                }
                if (readSeq) {
                    sqlite3_bind_text(readSeq, 1, "seq", -1, SQLITE_STATIC);
                    if (sqlite3_step(readSeq) == SQLITE_ROW) stamp = sqlite3_column_int64(readSeq, 0);
                    sqlite3_reset(readSeq);
                    const std::string next = std::to_string(++stamp);
                    sqlite3_bind_text(writeSeq, 1, "seq", -1, SQLITE_STATIC);
                    // Copied, as `next` ends with this block while the statement keeps its binding
                    // until the next item.
                    sqlite3_bind_text(writeSeq, 2, next.c_str(), int(next.size()), SQLITE_TRANSIENT);
                    raw->done(writeSeq);
                } else {
                    // Without the counter in the table the number is counted in memory, so the
                    // `seq` column gets the same values, 1 to 99,999, in each step.
                    ++stamp;
                }
                bindItem(insert, r, stamp);
                raw->done(insert);
                if (untomb) {
                    bindUtf8(untomb, 1, r.id);
                    raw->done(untomb);
                }
            }
            raw->exec("COMMIT");
        }
        state.PauseTiming();
        // Closes the database before its file is removed, and outside the time, so the work SQLite
        // does on closing is not charged to the fill.
        raw.reset();
        QFile::remove(path);
        // The library stops the timer itself when the loop ends, so each iteration has to leave it
        // running.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(items.size()));
}

// The mirror itself, applying the same items in pages of 1,000.
void BM_Insert_Store(benchmark::State &state) {
    const std::vector<RawItem> &items = rawItems();
    QTemporaryDir dir;
    int files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = dir.filePath(QStringLiteral("store-%1.sqlite").arg(++files));
        auto store = std::make_unique<MetadataStore>(path);
        std::vector<ChangePage> pages;
        for (size_t first = 0; first < items.size(); first += pageSize) {
            ChangePage page;
            for (size_t i = first; i < std::min(items.size(), first + pageSize); ++i)
                page.items.push_back(items[i].item);
            // Pages are numbered from 1: the one starting at item 0 has cursor 1, the one at
            // 99,000 has cursor 100.
            page.cursor = qint64(first / pageSize + 1);
            page.rootId = QStringLiteral("root");
            pages.push_back(std::move(page));
        }
        state.ResumeTiming();
        for (const ChangePage &page : pages)
            store->apply(page);
        state.PauseTiming();
        store.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(items.size()));
}

} // namespace

// Writes are timed on the wall clock (commits wait for the disk); reads
// warm the page cache first so that both sides read from memory.
BENCHMARK(BM_Apply_Store)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Apply_Raw)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_Children_Store)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_Children_Raw)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);

// The fills, registered from their tables.
const bool fillsRegistered = [] {
    // Runs while the program's globals are set up, so the fills are registered before `main`
    // starts the library. The count is fixed at 3 because one iteration is a whole fill of 99,999
    // items.
    const auto add = [](const std::string &name, std::function<void(benchmark::State &)> body) {
        benchmark::RegisterBenchmark(name.c_str(), std::move(body))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3)
            ->UseRealTime();
    };
    const std::pair<const char *, Step> steps[] = {
        {"PlainTable", Step::plainTable}, {"PrimaryKey", Step::primaryKey}, {"Indexes", Step::indexes},
        {"OrReplace", Step::orReplace},   {"RevQuery", Step::revQuery},     {"Stamp", Step::stamp},
        {"Tombstone", Step::tombstone},   {"BigCache", Step::bigCache}};
    // The step is copied into each closure, because the closures run long after this loop and its
    // table are gone.
    for (const auto &[name, step] : steps)
        add(std::string("BM_Insert/") + name,
            [step = step](benchmark::State &state) { BM_Insert(state, step); });
    // Each index is added alone to the table with its primary key, so its cost is the difference
    // from "BM_Insert/PrimaryKey". The definitions are written out here and do not follow a change
    // in the schema.
    const std::pair<const char *, const char *> indexes[] = {
        {"Parent", "CREATE INDEX items_parent ON items (parent_id, trashed_at);"},
        {"Seq", "CREATE INDEX items_seq ON items (seq);"},
        {"Name", "CREATE INDEX items_name ON items (name_key);"},
        {"Updated", "CREATE INDEX items_updated ON items (updated_at DESC);"},
        {"Size", "CREATE INDEX items_size ON items (size DESC);"}};
    for (const auto &[name, index] : indexes)
        add(std::string("BM_InsertOneIndex/") + name,
            [index = index](benchmark::State &state) { BM_Insert(state, Step::primaryKey, index); });
    add("BM_Insert_Store", BM_Insert_Store);
    // The value only gives the constant something to be initialised with; the registering is the
    // point of the call.
    return true;
}();

BENCHMARK_MAIN();
