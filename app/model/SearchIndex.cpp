/*
 * Keeps searchable records in an SQLite table with an FTS5 index beside it that triggers keep in
 * step. Writes go through a transaction on the thread pool, while reads run directly on the
 * caller's thread and turn SQLite errors into missing results. Both get their connection from
 * database(), and a shared state block remembers whether the file proved damaged. Once it has,
 * reads and ordinary writes stay unavailable until deleting everything replaces the file.
 */
#include "app/model/SearchIndex.h"

#include "core/model/DriveError.h"
#include "core/model/RecordFields.h"
#include "core/store/SQLiteDB.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <mutex>

namespace nubo {

bool SearchAttributes::operator==(const SearchAttributes &other) const {
    return record::sameFields(fields(), other.fields());
}

bool SearchableItem::operator==(const SearchableItem &other) const {
    return text::sameText(uniqueIdentifier, other.uniqueIdentifier) &&
           text::sameText(domainIdentifier, other.domainIdentifier) && attributes == other.attributes;
}

// Terms are joined by a space, which FTS5 reads as AND. For example, the terms rap, a"b and a
// blank one give "rap"* "a""b"*, the blank one being dropped.
QString SearchIndex::matchExpression(const QStringList &terms) {
    QStringList quoted;
    for (const QString &term : terms) {
        QString cleaned = text::nfc(term);
        // NUL goes before trimming, so that a term made of NULs and spaces counts as empty instead
        // of becoming an empty quoted string.
        cleaned.remove(QChar(u'\0'));
        cleaned = cleaned.trimmed();
        if (cleaned.isEmpty()) continue;
        cleaned.replace(u'"', QStringLiteral("\"\""));
        quoted.append(u'"' + cleaned + QStringLiteral("\"*"));
    }
    return quoted.join(u' ');
}

namespace {

// items_text is an external-content table: it stores the word index and reads column text from
// items by rowid and column name, so title_text and keywords_text must exist under the same names
// in both. The 'delete' command needs exactly the values that were indexed, hence the old.*
// columns. No trigger handles UPDATE, so a row has to be changed by deleting and inserting it; an
// UPDATE of the text columns would leave stale words in the index.
constexpr const char *schema = R"(
CREATE TABLE IF NOT EXISTS items(
  id TEXT PRIMARY KEY NOT NULL,
  domain TEXT NOT NULL,
  content_type TEXT NOT NULL,
  title TEXT NOT NULL,
  display_name TEXT NOT NULL,
  created REAL,
  modified REAL,
  kind TEXT,
  container_title TEXT NOT NULL,
  container_display_name TEXT NOT NULL,
  path TEXT NOT NULL,
  file_size INTEGER,
  keywords TEXT NOT NULL,
  title_text TEXT NOT NULL,
  keywords_text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS items_by_domain ON items(domain);
CREATE VIRTUAL TABLE IF NOT EXISTS items_text USING fts5(
  title_text, keywords_text, content='items', content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER IF NOT EXISTS items_added AFTER INSERT ON items BEGIN
  INSERT INTO items_text(rowid, title_text, keywords_text)
    VALUES (new.rowid, new.title_text, new.keywords_text);
END;
CREATE TRIGGER IF NOT EXISTS items_removed AFTER DELETE ON items BEGIN
  INSERT INTO items_text(items_text, rowid, title_text, keywords_text)
    VALUES ('delete', old.rowid, old.title_text, old.keywords_text);
END;
)";

// The order is a contract with readItem, which reads these cells by position. A column added or
// moved here must be changed there too.
constexpr const char *columns = "items.id, items.domain, items.content_type, items.title, items.display_name, "
                                "items.created, items.modified, items.kind, items.container_title, "
                                "items.container_display_name, items.path, items.file_size, items.keywords";

// Extended result codes keep the primary code in their low byte. SQLITE_CORRUPT_VTAB, for
// instance, is 267, and 267 & 0xff is 11, SQLITE_CORRUPT. Other errors, such as a busy database,
// say nothing about the file's condition and do not count as damage.
bool isDamage(const SQLiteError &error) {
    const int primary = error.code() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

DriveError unavailable() {
    return DriveError::local(QStringLiteral("l’index de recherche est indisponible"));
}

// JSON keeps the boundaries between keywords, even those containing spaces, which the joined
// keywords_text column loses.
QString keywordsJSON(const QStringList &keywords) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keywords)).toJson(QJsonDocument::Compact));
}

// A null cell, malformed JSON or a document that is not an array gives an empty list, and entries
// that are not strings are skipped, so one bad cell does not fail the whole read.
QStringList keywordsFrom(const std::optional<QString> &json) {
    QStringList keywords;
    if (!json) return keywords;
    for (const QJsonValue &value : QJsonDocument::fromJson(json->toUtf8()).array())
        if (value.isString()) keywords.append(value.toString());
    return keywords;
}

std::optional<Date> dateFrom(const SQLCell &cell) {
    if (const std::optional<double> seconds = cell.doubleValue()) return Date::fromSeconds(*seconds);
    return std::nullopt;
}

SearchableItem readItem(const SQLRowView &row) {
    SearchableItem item;
    item.uniqueIdentifier = row[0].text().value_or(QString());
    item.domainIdentifier = row[1].text().value_or(QString());
    SearchAttributes &a = item.attributes;
    a.contentType = row[2].text().value_or(QString());
    a.title = row[3].text().value_or(QString());
    a.displayName = row[4].text().value_or(QString());
    a.contentCreationDate = dateFrom(row[5]);
    a.contentModificationDate = dateFrom(row[6]);
    a.kind = row[7].text();
    a.containerTitle = row[8].text().value_or(QString());
    a.containerDisplayName = row[9].text().value_or(QString());
    a.path = row[10].text().value_or(QString());
    a.fileSize = row[11].intValue();
    a.keywords = keywordsFrom(row[12].text());
    return item;
}

// Replaces by an explicit DELETE, so that items_removed fires and takes the old words out of the
// full-text index. INSERT OR REPLACE would skip that trigger unless recursive triggers were
// enabled. The two statements belong in one transaction, which write() provides.
void insert(SQLiteDB &db, const SearchableItem &item) {
    const SearchAttributes &a = item.attributes;
    db.run("DELETE FROM items WHERE id = ?", {item.uniqueIdentifier});
    // The title and keywords are stored as given for display, and again in NFC for searching.
    // matchExpression normalises the terms the same way, so a composed and a decomposed accent
    // meet.
    db.run("INSERT INTO items(id, domain, content_type, title, display_name, created, modified, kind, "
           "container_title, container_display_name, path, file_size, keywords, title_text, keywords_text) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {item.uniqueIdentifier, item.domainIdentifier, a.contentType, a.title, a.displayName,
            a.contentCreationDate, a.contentModificationDate, a.kind, a.containerTitle, a.containerDisplayName,
            a.path, a.fileSize, keywordsJSON(a.keywords), text::nfc(a.title), text::nfc(a.keywords.join(u' '))});
}

} // namespace

// What the GUI thread and the writes on the thread pool share.
struct SQLiteSearchIndex::Shared {
    // Guards the three fields below. Queries and writes run outside it, on a copy of the
    // connection pointer, so a long write does not block database().
    std::mutex mutex;
    std::shared_ptr<SQLiteDB> db;
    bool damaged = false;
    bool reported = false; // the failure to open was logged

    // Runs `work`; a failure that shows damage makes the index unavailable.
    template <class Work> auto guarded(Work &&work) {
        // The lock is taken only once `work` has failed. The error is always rethrown: callers
        // decide whether it becomes an empty result or reaches the user.
        try {
            return work();
        } catch (const SQLiteError &error) {
            if (isDamage(error)) {
                qCWarning(lcApp, "search index damaged: %s", qUtf8Printable(error.description()));
                std::lock_guard lock(mutex);
                damaged = true;
            }
            throw;
        }
    }
};

// The state is held by shared_ptr because a write running on the thread pool keeps its own
// reference and may outlast the index object.
SQLiteSearchIndex::SQLiteSearchIndex(QString path)
    : m_path(std::move(path))
    , m_shared(std::make_shared<Shared>()) {}

SQLiteSearchIndex::~SQLiteSearchIndex() = default;

// A known damaged file is not tried again until deleteAllSearchableItems clears the flag. A failed
// opening is not remembered that way: the next call tries once more, but only the first failure is
// logged. The connection is published only after the schema has run, so no caller gets one without
// its tables.
std::shared_ptr<SQLiteDB> SQLiteSearchIndex::database() {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->damaged) return nullptr;
    if (m_shared->db) return m_shared->db;
    try {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        auto db = std::make_shared<SQLiteDB>(m_path);
        db->exec(schema);
        m_shared->db = db;
        return db;
    } catch (const SQLiteError &error) {
        if (!std::exchange(m_shared->reported, true))
            qCWarning(lcApp, "search index unavailable: %s", qUtf8Printable(error.description()));
        return nullptr;
    }
}

// Not a plain query: the first call may create the directory, the file and its tables.
bool SQLiteSearchIndex::isIndexingAvailable() {
    return database() != nullptr;
}

QCoro::Task<void> SQLiteSearchIndex::write(std::function<void(SQLiteDB &)> body) {
    std::shared_ptr<SQLiteDB> db = database();
    if (!db) throw unavailable();
    // Captures the connection and shared state rather than `this`, so the job does not depend on
    // the index object. The transaction lies inside guarded(), so damage found when committing is
    // noticed as well.
    std::function<void()> work = [db, shared = m_shared, body = std::move(body)] {
        shared->guarded([&] { db->transaction([&] { body(*db); }); });
    };
    co_await inBackground<void>(std::move(work));
}

// The batch is one transaction: an error on one item undoes those before it. When an identifier
// occurs twice, the later item wins.
QCoro::Task<void> SQLiteSearchIndex::indexSearchableItems(std::vector<SearchableItem> items) {
    return write([items = std::move(items)](SQLiteDB &db) {
        for (const SearchableItem &item : items)
            insert(db, item);
    });
}

QCoro::Task<void> SQLiteSearchIndex::deleteSearchableItems(QStringList identifiers) {
    return write([identifiers](SQLiteDB &db) {
        for (const QString &id : identifiers)
            db.run("DELETE FROM items WHERE id = ?", {id});
    });
}

QCoro::Task<void> SQLiteSearchIndex::deleteSearchableItemsInDomains(QStringList domains) {
    return write([domains](SQLiteDB &db) {
        for (const QString &domain : domains)
            db.run("DELETE FROM items WHERE domain = ?", {domain});
    });
}

// Tries an ordinary DELETE first, which keeps the file and its open connection. Only damage, or a
// database that could not be opened, leads on to replacing the file; any other error is passed to
// the caller with the file untouched.
QCoro::Task<void> SQLiteSearchIndex::deleteAllSearchableItems() {
    if (std::shared_ptr<SQLiteDB> db = database()) {
        std::function<void()> work = [db, shared = m_shared] {
            shared->guarded([&] { db->run("DELETE FROM items"); });
        };
        try {
            co_await inBackground<void>(std::move(work));
            co_return;
        } catch (const SQLiteError &error) {
            if (!isDamage(error)) throw;
        }
    }
    // Unreadable: start a new file.
    {
        // The connection is released and the flags cleared before the files go, as database()
        // would otherwise return the old connection or refuse to open. The block ends the lock
        // early because database() takes the same non-recursive mutex below.
        std::lock_guard lock(m_shared->mutex);
        m_shared->db.reset();
        m_shared->damaged = false;
        m_shared->reported = false;
    }
    // The write-ahead log and its shared-memory file must go too, since leftovers of the old
    // database do not belong with a new one. Files that do not exist are simply passed over.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(m_path + suffix);
    if (!database()) throw unavailable();
}

std::vector<SearchableItem> SQLiteSearchIndex::search(const QStringList &terms, const QString &domain, int limit) {
    const QString expression = matchExpression(terms);
    // A limit below 1 has to stop here: the page query uses limit - 1 as an offset, and SQLite
    // treats a negative LIMIT as no limit at all.
    if (expression.isEmpty() || limit <= 0) return {};
    std::shared_ptr<SQLiteDB> db = database();
    if (!db) return {};
    // Every match's rank comes from the full-text index alone; only the
    // matches ranked up to the page's last one (its ties included, for the
    // order by title) are joined to their records and sorted whole.
    const QString page =
        QStringLiteral("WITH hits(id, rank) AS MATERIALIZED ("
                       "SELECT rowid, rank FROM items_text WHERE items_text MATCH ?1), "
                       "edge(rank) AS (SELECT rank FROM hits ORDER BY rank LIMIT 1 OFFSET ?3 - 1) "
                       "SELECT ") +
        QString::fromLatin1(columns) +
        QStringLiteral(" FROM hits JOIN items ON items.rowid = hits.id "
                       "WHERE items.domain = ?2 AND (hits.rank <= (SELECT rank FROM edge) "
                       "OR NOT EXISTS (SELECT 1 FROM edge)) "
                       "ORDER BY hits.rank, items.title_text LIMIT ?3");
    // Matches of other domains among the first ones leave that page short:
    // then every match is joined.
    const QString whole = QStringLiteral("SELECT ") + QString::fromLatin1(columns) +
                          QStringLiteral(" FROM items_text JOIN items ON items.rowid = items_text.rowid "
                                         "WHERE items_text MATCH ?1 AND items.domain = ?2 "
                                         "ORDER BY items_text.rank, items.title_text LIMIT ?3");
    try {
        return m_shared->guarded([&] {
            // FTS5 ranks better matches lower, hence the <= against the edge. With a limit of 25
            // and 40 hits of distinct rank, the edge is the 25th rank; if 10 of those 25 belong to
            // other domains, the page returns 15 and the second query joins all 40. With fewer
            // than 25 hits there is no edge, and NOT EXISTS lets every hit through.
            std::vector<SearchableItem> found = db->query(page, {expression, domain, limit}, readItem);
            if (qsizetype(found.size()) < limit) found = db->query(whole, {expression, domain, limit}, readItem);
            return found;
        });
    } catch (const SQLiteError &error) {
        qCInfo(lcApp, "search failed: %s", qUtf8Printable(error.description()));
        return {};
    }
}

// Runs one query per identifier, which is what keeps the results in the order asked for; an
// identifier given twice yields its record twice. After an error, the records found so far are
// still returned.
std::vector<SearchableItem> SQLiteSearchIndex::items(const QStringList &identifiers) {
    std::shared_ptr<SQLiteDB> db = database();
    if (!db) return {};
    const QString sql = QStringLiteral("SELECT ") + QString::fromLatin1(columns) +
                        QStringLiteral(" FROM items WHERE items.id = ?");
    std::vector<SearchableItem> found;
    try {
        m_shared->guarded([&] {
            for (const QString &id : identifiers) {
                std::vector<SearchableItem> rows = db->query(sql, {id}, readItem);
                if (!rows.empty()) found.push_back(std::move(rows.front()));
            }
        });
    } catch (const SQLiteError &error) {
        qCInfo(lcApp, "search failed: %s", qUtf8Printable(error.description()));
    }
    return found;
}

} // namespace nubo
