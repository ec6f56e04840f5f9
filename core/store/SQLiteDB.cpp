#include "core/store/SQLiteDB.h"

#include "core/model/NameRules.h"
#include "core/store/JoinedLogWrites.h"
#include "platform/Text.h"

#include <sqlite3.h>

#include <condition_variable>
#include <thread>

namespace nubo {

// ---- SQLValue ----

std::optional<QString> SQLValue::text() const {
    if (auto *text = std::get_if<QString>(&m_value)) return *text;
    return std::nullopt;
}

std::optional<qint64> SQLValue::intValue() const {
    if (auto *value = std::get_if<qint64>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<double> SQLValue::doubleValue() const {
    if (auto *value = std::get_if<double>(&m_value)) return *value;
    if (auto *value = std::get_if<qint64>(&m_value)) return double(*value);
    return std::nullopt;
}

bool SQLValue::boolValue() const {
    auto *value = std::get_if<qint64>(&m_value);
    return value && *value != 0;
}

std::optional<QByteArray> SQLValue::blob() const {
    if (auto *bytes = std::get_if<QByteArray>(&m_value)) return *bytes;
    return std::nullopt;
}

bool operator==(const SQLValue &a, const SQLValue &b) {
    if (a.m_value.index() != b.m_value.index()) return false;
    switch (a.type()) {
    case SQLValue::Type::Null:
        return true;
    case SQLValue::Type::Int:
        return std::get<qint64>(a.m_value) == std::get<qint64>(b.m_value);
    case SQLValue::Type::Double:
        return std::get<double>(a.m_value) == std::get<double>(b.m_value);
    case SQLValue::Type::Text:
        return NameRules::sameText(std::get<QString>(a.m_value), std::get<QString>(b.m_value));
    case SQLValue::Type::Blob:
        return std::get<QByteArray>(a.m_value) == std::get<QByteArray>(b.m_value);
    }
    return false;
}

QString SQLValue::debugString() const {
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Int:
        return QStringLiteral("int(%1)").arg(std::get<qint64>(m_value));
    case Type::Double:
        return QStringLiteral("double(%1)").arg(std::get<double>(m_value), 0, 'g', 17);
    case Type::Text:
        return QStringLiteral("text(\"%1\")").arg(std::get<QString>(m_value));
    case Type::Blob:
        return QStringLiteral("blob(%1)").arg(QString::fromLatin1(std::get<QByteArray>(m_value).toHex()));
    }
    return {};
}

// ---- SQLiteError ----

SQLiteError::SQLiteError(int code, const QString &message)
    : std::runtime_error(QStringLiteral("SQLite %1: %2").arg(code).arg(message).toStdString())
    , m_code(code)
    , m_message(message) {}

QString SQLiteError::description() const {
    return QString::fromUtf8(what());
}

// ---- Rows ----

int SQLColumns::indexOf(QStringView name) const {
    for (int i = count() - 1; i >= 0; --i)
        if (m_names.at(i) == name) return i;
    return -1;
}

namespace {
const SQLValue &nullValue() {
    static const SQLValue null;
    return null;
}
} // namespace

const SQLValue &SQLRow::operator[](int index) const {
    if (index < 0 || index >= size()) return nullValue();
    return m_values[size_t(index)];
}

const SQLValue &SQLRow::operator[](QStringView name) const {
    return (*this)[m_columns->indexOf(name)];
}

// ---- Rows read in place ----

// A cell reads the statement's own column value. Rows are read while the
// connection's lock is held, which makes that value safe to read. Each
// accessor reads the value only in its own storage class, so SQLite never
// converts it.

SQLValue::Type SQLCell::type() const {
    if (!m_value) return SQLValue::Type::Null;
    switch (sqlite3_value_type(m_value)) {
    case SQLITE_INTEGER:
        return SQLValue::Type::Int;
    case SQLITE_FLOAT:
        return SQLValue::Type::Double;
    case SQLITE_TEXT:
        return SQLValue::Type::Text;
    case SQLITE_BLOB:
        return SQLValue::Type::Blob;
    default:
        return SQLValue::Type::Null;
    }
}

std::optional<QString> SQLCell::text() const {
    // All its bytes, NUL included; ill-formed UTF-8 becomes U+FFFD.
    const std::optional<QByteArrayView> bytes = utf8();
    if (!bytes) return std::nullopt;
    return text::fromUtf8(*bytes);
}

std::optional<QByteArrayView> SQLCell::utf8() const {
    if (type() != SQLValue::Type::Text) return std::nullopt;
    // The text is asked for before its length, which then counts the UTF-8 form.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_value_text(m_value));
    return QByteArrayView(bytes, sqlite3_value_bytes(m_value));
}

std::optional<qint64> SQLCell::intValue() const {
    if (type() != SQLValue::Type::Int) return std::nullopt;
    return qint64(sqlite3_value_int64(m_value));
}

std::optional<double> SQLCell::doubleValue() const {
    switch (type()) {
    case SQLValue::Type::Double:
        return sqlite3_value_double(m_value);
    case SQLValue::Type::Int:
        return double(sqlite3_value_int64(m_value));
    default:
        return std::nullopt;
    }
}

bool SQLCell::boolValue() const {
    return intValue().value_or(0) != 0;
}

std::optional<QByteArray> SQLCell::blob() const {
    if (type() != SQLValue::Type::Blob) return std::nullopt;
    const int length = sqlite3_value_bytes(m_value);
    if (length < 1) return QByteArray();
    return QByteArray(static_cast<const char *>(sqlite3_value_blob(m_value)), length);
}

SQLValue SQLCell::value() const {
    switch (type()) {
    case SQLValue::Type::Null:
        return SQLValue();
    case SQLValue::Type::Int:
        return SQLValue(*intValue());
    case SQLValue::Type::Double:
        return SQLValue(*doubleValue());
    case SQLValue::Type::Text:
        return SQLValue(*text());
    case SQLValue::Type::Blob:
        return SQLValue(*blob());
    }
    return SQLValue();
}

SQLCell SQLRowView::operator[](int index) const {
    return SQLCell(index >= 0 && index < size() ? sqlite3_column_value(m_stmt, index) : nullptr);
}

SQLRow SQLRowView::toRow() const {
    std::vector<SQLValue> values;
    values.reserve(size_t(size()));
    for (int i = 0; i < size(); ++i)
        values.push_back((*this)[i].value());
    return SQLRow(*m_columns, std::move(values));
}

// ---- SQLiteDB ----

namespace {
constexpr const char *openScript =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; "
    // A log that grew long (see WriteBurst) is cut back to 32 MiB when it
    // starts again from its beginning.
    "PRAGMA journal_size_limit=33554432;";
// What execSpillingSorts puts back.
constexpr const char *sortsInMemory = "PRAGMA temp_store=MEMORY; PRAGMA threads=0";
// The log's mode belongs to the file; the writes' settings do not apply.
constexpr const char *readOnlyOpenScript = "PRAGMA temp_store=MEMORY;";

std::shared_ptr<const SQLColumns> columnsOf(sqlite3_stmt *stmt) {
    QStringList names;
    const int count = sqlite3_column_count(stmt);
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
    return std::make_shared<const SQLColumns>(std::move(names));
}

SQLiteError connectionError(sqlite3 *handle) {
    return SQLiteError(sqlite3_errcode(handle), QString::fromUtf8(sqlite3_errmsg(handle)));
}

} // namespace

// Copies the write-ahead log back into the database file on a thread of its
// own, through a connection of its own, so that a writer never waits for the
// copy and its syncs to disk: SQLite's own automatic checkpoint runs them
// inside the commit that finds the log long. A passive checkpoint waits for
// nobody and gives up where readers or writers are in its way; the next
// request takes up what it left.
class SQLiteDB::Checkpointer {
public:
    explicit Checkpointer(const QString &path)
        : m_thread([this, file = path.toUtf8()] { run(file); }) {}

    ~Checkpointer() {
        {
            std::lock_guard guard(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Checkpointer(const Checkpointer &) = delete;
    Checkpointer &operator=(const Checkpointer &) = delete;

    void request() {
        {
            std::lock_guard guard(m_mutex);
            m_requested = true;
        }
        m_wake.notify_one();
    }

private:
    void run(const QByteArray &file) {
        sqlite3 *handle = nullptr;
        // A connection finds the file in write-ahead-log mode at its first read.
        const bool open =
            sqlite3_open_v2(file.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(handle, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                SQLITE_OK;
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_requested || m_stopping; });
            if (m_stopping) break;
            m_requested = false;
            lock.unlock();
            // A failure leaves the log as it is; the writer's own checkpoint
            // stands behind this one (see onWalCommit).
            if (open) sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close(handle);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once the rest is set
};

int SQLiteDB::onWalCommit(void *self, sqlite3 *handle, const char *schema, int frames) {
    // SQLite's own threshold, in pages of the log.
    constexpr int checkpointFrames = 1000;
    // The checkpointer cannot bring the log back to its start while a writer
    // keeps adding to it; past this length the writer copies it itself, so
    // that the log stays bounded whatever happens on the other thread.
    constexpr int writerCheckpointFrames = 8 * checkpointFrames;
    // During a burst, up to a log of 256 MiB: the checkpointer's thread
    // copies it meanwhile, and the log starts again from its beginning at
    // the first write after the burst that finds it all copied.
    constexpr int burstCheckpointFrames = 64 * checkpointFrames;
    auto *db = static_cast<SQLiteDB *>(self);
    if (frames >= (db->m_inBurst ? burstCheckpointFrames : writerCheckpointFrames)) {
        sqlite3_wal_checkpoint_v2(handle, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (frames >= checkpointFrames) {
        if (!db->m_checkpointer) db->m_checkpointer = std::make_unique<Checkpointer>(db->m_path);
        db->m_checkpointer->request();
    }
    return SQLITE_OK;
}

SQLiteDB::SQLiteDB(const QString &path, Access access)
    : m_path(path) {
    // Nothing here reads SQLite's memory statistics; keeping them costs a
    // process-wide mutex on every allocation. Set once, before the first
    // connection initialises the library.
    static const int memoryStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Q_UNUSED(memoryStatistics);
    const QByteArray file = path.toUtf8();
    // Every call into the connection holds m_lock, so SQLite's own
    // per-connection mutex would only be taken a second time.
    const bool readOnly = access == Access::ReadOnly;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.constData(), &m_handle, flags, sqlitevfs::joinedLogWrites()) != SQLITE_OK) {
        // Without memory SQLite gives no handle; its code then stands alone.
        SQLiteError error =
            m_handle ? connectionError(m_handle) : SQLiteError(SQLITE_NOMEM, QStringLiteral("out of memory"));
        sqlite3_close(m_handle);
        throw error;
    }
    sqlite3_busy_timeout(m_handle, busyTimeoutMs);
    std::lock_guard guard(m_lock);
    if (sqlite3_exec(m_handle, readOnly ? readOnlyOpenScript : openScript, nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        SQLiteError error = connectionError(m_handle);
        sqlite3_close(m_handle);
        throw error;
    }
    // In place of SQLite's automatic checkpoint (a read-only connection
    // commits nothing).
    if (!readOnly) sqlite3_wal_hook(m_handle, &SQLiteDB::onWalCommit, this);
}

SQLiteDB::~SQLiteDB() {
    // Its connection goes first, so that closing this one, the last, copies
    // what is left of the log and removes it.
    m_checkpointer.reset();
    for (auto &entry : m_cache)
        sqlite3_finalize(entry.second.stmt);
    sqlite3_close(m_handle);
}

namespace {
// The page cache of a burst: room for the pages that a page of a thousand
// changes rewrites on a mirror of a million items.
constexpr const char *burstCacheSize = "PRAGMA cache_size=-32768"; // KiB
} // namespace

SQLiteDB::WriteBurst::WriteBurst(SQLiteDB &db)
    : m_db(db) {
    std::lock_guard guard(m_db.m_lock);
    if (m_db.m_bursts == 0) {
        m_db.m_usualCacheSize = m_db.scalar("PRAGMA cache_size").intValue().value_or(-2000);
        // A cache that cannot grow only leaves the pages where they are.
        sqlite3_exec(m_db.m_handle, burstCacheSize, nullptr, nullptr, nullptr);
        m_db.m_inBurst = true;
    }
    ++m_db.m_bursts;
}

SQLiteDB::WriteBurst::~WriteBurst() {
    std::lock_guard guard(m_db.m_lock);
    if (--m_db.m_bursts > 0) return;
    m_db.m_inBurst = false;
    // Shrinking the cache frees the pages beyond its usual size.
    const std::string usual = "PRAGMA cache_size=" + std::to_string(m_db.m_usualCacheSize);
    sqlite3_exec(m_db.m_handle, usual.c_str(), nullptr, nullptr, nullptr);
    if (m_db.m_checkpointer) m_db.m_checkpointer->request();
}

void SQLiteDB::fail() const {
    throw connectionError(m_handle);
}

SQLiteDB::Statement &SQLiteDB::prepare(std::string_view sql) {
    if (auto found = m_cache.find(sql); found != m_cache.end()) {
        sqlite3_reset(found->second.stmt);
        sqlite3_clear_bindings(found->second.stmt);
        return found->second;
    }
    // SQLite reads the text up to its first NUL, like a C string.
    const std::string text(sql);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_handle, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK || !stmt) fail();
    auto inserted = m_cache.emplace(text, Statement{stmt, columnsOf(stmt)});
    return inserted.first->second;
}

void SQLiteDB::refreshColumns(Statement &statement) {
    // A schema change makes SQLite prepare the statement again during its
    // first step, and "SELECT *" may then stand for other columns.
    const int reprepared = sqlite3_stmt_status(statement.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (reprepared == statement.reprepared) return;
    statement.reprepared = reprepared;
    statement.columns = columnsOf(statement.stmt);
}

void SQLiteDB::bind(const Statement &statement, const SQLArgs &args) {
    sqlite3_stmt *stmt = statement.stmt;
    int index = 1;
    for (const SQLValue &arg : args) {
        int rc = SQLITE_OK;
        switch (arg.type()) {
        case SQLValue::Type::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case SQLValue::Type::Int:
            rc = sqlite3_bind_int64(stmt, index, std::get<qint64>(arg.m_value));
            break;
        case SQLValue::Type::Double:
            rc = sqlite3_bind_double(stmt, index, std::get<double>(arg.m_value));
            break;
        case SQLValue::Type::Text: {
            // With its byte length: a NUL inside stays part of the text.
            const QByteArray utf8 = std::get<QString>(arg.m_value).toUtf8();
            rc = sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case SQLValue::Type::Blob: {
            const QByteArray &bytes = std::get<QByteArray>(arg.m_value);
            // A zero-length blob, not NULL, even for an empty byte string.
            rc = bytes.isEmpty()
                     ? sqlite3_bind_zeroblob(stmt, index, 0)
                     : sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) fail();
        ++index;
    }
}

void SQLiteDB::exec(const SQLText &sql) {
    std::lock_guard guard(m_lock);
    const std::string text(sql.view());
    if (sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void SQLiteDB::execSpillingSorts(const SQLText &script) {
    std::lock_guard guard(m_lock);
    // Switching where temporary data goes fails only once the connection
    // holds temporary tables, which nothing here creates; the sorts then
    // stay in memory.
    sqlite3_exec(m_handle, "PRAGMA temp_store=FILE; PRAGMA threads=4", nullptr, nullptr, nullptr);
    const std::string text(script.view());
    std::optional<SQLiteError> error;
    if (sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        error = connectionError(m_handle);
    sqlite3_exec(m_handle, sortsInMemory, nullptr, nullptr, nullptr);
    if (error) throw *error;
}

int SQLiteDB::run(const SQLText &sql, const SQLArgs &args) {
    std::lock_guard guard(m_lock);
    Statement &statement = prepare(sql.view());
    bind(statement, args);
    const int rc = sqlite3_step(statement.stmt);
    if (rc != SQLITE_DONE) {
        SQLiteError error = connectionError(m_handle);
        sqlite3_reset(statement.stmt);
        throw error;
    }
    const int changes = sqlite3_changes(m_handle);
    sqlite3_reset(statement.stmt);
    return changes;
}

void SQLiteDB::forEachRow(const SQLText &sql, const SQLArgs &args,
                          const std::function<void(const SQLRowView &)> &onRow) {
    std::lock_guard guard(m_lock);
    Statement &statement = prepare(sql.view());
    bind(statement, args);
    sqlite3_stmt *stmt = statement.stmt;
    const SQLRowView row(stmt, statement.columns);
    int rc;
    try {
        rc = sqlite3_step(stmt);
        refreshColumns(statement);
        for (; rc == SQLITE_ROW; rc = sqlite3_step(stmt))
            onRow(row);
    } catch (...) {
        // Reset so that no read stays open behind the failure.
        sqlite3_reset(stmt);
        throw;
    }
    if (rc != SQLITE_DONE) {
        SQLiteError error = connectionError(m_handle);
        sqlite3_reset(stmt);
        throw error;
    }
    sqlite3_reset(stmt);
}

SQLRows SQLiteDB::query(const SQLText &sql, const SQLArgs &args) {
    SQLRows rows;
    forEachRow(sql, args, [&](const SQLRowView &row) { rows.push_back(row.toRow()); });
    return rows;
}

SQLValue SQLiteDB::scalar(const SQLText &sql, const SQLArgs &args) {
    std::lock_guard guard(m_lock);
    // Only the first column of the first row is kept, but the statement runs
    // to its end like a query: a failure in a later row fails it too.
    Statement &statement = prepare(sql.view());
    bind(statement, args);
    sqlite3_stmt *stmt = statement.stmt;
    SQLValue value;
    int rc = sqlite3_step(stmt);
    refreshColumns(statement);
    if (rc == SQLITE_ROW) value = SQLRowView(stmt, statement.columns)[0].value();
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        SQLiteError error = connectionError(m_handle);
        sqlite3_reset(stmt);
        throw error;
    }
    sqlite3_reset(stmt);
    return value;
}

namespace {
int stopRequested(void *stop) {
    return static_cast<const std::atomic<bool> *>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}
} // namespace

void SQLiteDB::stopWhen(const std::atomic<bool> *stop) {
    std::lock_guard guard(m_lock);
    // SQLite hands the pointer back as it was given; the callback only reads.
    sqlite3_progress_handler(m_handle, stop ? 1000 : 0, stop ? &stopRequested : nullptr,
                             const_cast<std::atomic<bool> *>(stop));
}

bool SQLiteDB::beginUnlessOpen(const char *begin) {
    if (sqlite3_get_autocommit(m_handle) == 0) return false;
    if (sqlite3_exec(m_handle, begin, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    return true;
}

void SQLiteDB::commit() {
    if (sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void SQLiteDB::rollbackQuietly() {
    // A failed rollback has nothing left to undo that we could act on.
    sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace nubo
