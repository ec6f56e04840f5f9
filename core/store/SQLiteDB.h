#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace nubo {

// A value bound to a statement or read from a column: null, integer, real,
// text or blob.
class SQLValue {
public:
    enum class Type { Null, Int, Double, Text, Blob };

    SQLValue() = default;
    SQLValue(std::nullptr_t) {}
    SQLValue(std::nullopt_t) {}
    // Integers of every width, and bool as 1 or 0.
    template <std::integral I>
    SQLValue(I value)
        : m_value(static_cast<qint64>(value)) {}
    template <std::floating_point F>
    SQLValue(F value)
        : m_value(static_cast<double>(value)) {}
    SQLValue(const QString &text)
        : m_value(text) {}
    SQLValue(QString &&text)
        : m_value(std::move(text)) {}
    SQLValue(const char *text)
        : m_value(QString::fromUtf8(text)) {}
    // Bytes are a blob, never text.
    SQLValue(const QByteArray &bytes)
        : m_value(bytes) {}
    // A time is stored as REAL seconds since 1970.
    SQLValue(Date date)
        : m_value(date.secondsSince1970) {}
    // An absent value binds NULL.
    template <class T> SQLValue(const std::optional<T> &value) {
        if (value) *this = SQLValue(*value);
    }

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // The text of a text value; absent for every other type.
    std::optional<QString> text() const;
    // The integer of an integer value; absent otherwise (a real is not converted).
    std::optional<qint64> intValue() const;
    // A real, or an integer converted to floating point; absent otherwise.
    std::optional<double> doubleValue() const;
    // True only for an integer other than 0.
    bool boolValue() const;
    // The bytes of a blob; absent otherwise.
    std::optional<QByteArray> blob() const;

    // Same type and equal payload; texts under canonical equivalence, and a
    // NaN equals nothing.
    friend bool operator==(const SQLValue &a, const SQLValue &b);

    // Readable form for test output and logs.
    QString debugString() const;

private:
    friend class SQLiteDB;
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_value;
};

using SQLArgs = std::vector<SQLValue>;

namespace detail {
// A value a coroutine can co_await (a QCoro task, for one).
template <class T>
concept Awaitable = requires(T &value) {
    value.operator co_await();
}
|| requires(T &value) {
    value.await_ready();
};
} // namespace detail

// SQLite's result code and message, as the connection reported them.
class SQLiteError : public std::runtime_error {
public:
    SQLiteError(int code, const QString &message);

    int code() const { return m_code; }
    QString message() const { return m_message; }
    // "SQLite 19: UNIQUE constraint failed"
    QString description() const;

private:
    int m_code;
    QString m_message;
};

// The column names of one result, shared by all its rows.
class SQLColumns {
public:
    explicit SQLColumns(QStringList names)
        : m_names(std::move(names)) {}
    const QStringList &names() const { return m_names; }
    int count() const { return int(m_names.size()); }
    // The index of the last column with this name (a later column of the
    // same name hides an earlier one); -1 when there is none.
    int indexOf(QStringView name) const;

private:
    QStringList m_names;
};

// One row of a query result, readable by column index and by column name.
class SQLRow {
public:
    SQLRow(std::shared_ptr<const SQLColumns> columns, std::vector<SQLValue> values)
        : m_columns(std::move(columns))
        , m_values(std::move(values)) {}

    int size() const { return int(m_values.size()); }
    const SQLColumns &columns() const { return *m_columns; }
    // The value of a column; null when the index is out of range.
    const SQLValue &operator[](int index) const;
    // The value of the named column; null when there is no such column.
    const SQLValue &operator[](QStringView name) const;
    const SQLValue &operator[](const char *name) const { return (*this)[QString::fromUtf8(name)]; }
    bool contains(QStringView name) const { return m_columns->indexOf(name) >= 0; }

private:
    std::shared_ptr<const SQLColumns> m_columns;
    std::vector<SQLValue> m_values;
};

using SQLRows = std::vector<SQLRow>;

// One column of the row a statement stands on, read in place with the same
// accessors as SQLValue and the same results. Valid only while that row is.
class SQLCell {
public:
    SQLValue::Type type() const;
    bool isNull() const { return type() == SQLValue::Type::Null; }
    std::optional<QString> text() const;
    // The UTF-8 form of a text as the statement holds it, valid until the
    // statement moves on; none when the value is not a text.
    std::optional<QByteArrayView> utf8() const;
    std::optional<qint64> intValue() const;
    std::optional<double> doubleValue() const;
    bool boolValue() const;
    std::optional<QByteArray> blob() const;
    // A copy that outlives the row.
    SQLValue value() const;

private:
    friend class SQLRowView;
    explicit SQLCell(sqlite3_value *value)
        : m_value(value) {}

    sqlite3_value *m_value; // null for a column the result does not have
};

// The row a statement stands on, read column by column without copying the
// row first; same lookups as SQLRow. Valid only inside the callback it is
// handed to.
class SQLRowView {
public:
    int size() const { return columns().count(); }
    const SQLColumns &columns() const { return **m_columns; }
    // The column; null when the index is out of range.
    SQLCell operator[](int index) const;
    // The named column; null when there is no such column.
    SQLCell operator[](QStringView name) const { return (*this)[columns().indexOf(name)]; }
    SQLCell operator[](const char *name) const { return (*this)[QString::fromUtf8(name)]; }
    bool contains(QStringView name) const { return columns().indexOf(name) >= 0; }
    // A copy of the row that outlives the statement's step.
    SQLRow toRow() const;

private:
    friend class SQLiteDB;
    SQLRowView(sqlite3_stmt *stmt, const std::shared_ptr<const SQLColumns> &columns)
        : m_stmt(stmt)
        , m_columns(&columns) {}

    sqlite3_stmt *m_stmt;
    const std::shared_ptr<const SQLColumns> *m_columns;
};

// The text of a statement: a literal, a std::string or a QString. Literals
// are not copied.
class SQLText {
public:
    SQLText(const char *text)
        : m_view(text) {}
    SQLText(std::string_view text)
        : m_view(text) {}
    SQLText(const std::string &text)
        : m_view(text) {}
    SQLText(const QString &text)
        : m_owned(text.toStdString())
        , m_view(m_owned) {}
    SQLText(const QByteArray &utf8)
        : m_owned(utf8.toStdString())
        , m_view(m_owned) {}
    SQLText(const SQLText &) = delete;
    SQLText &operator=(const SQLText &) = delete;

    std::string_view view() const { return m_view; }

private:
    std::string m_owned;
    std::string_view m_view;
};

// One SQLite connection. Every operation holds the connection's recursive
// lock; a transaction holds it from BEGIN IMMEDIATE to COMMIT or ROLLBACK,
// body included, so other threads wait while the owning thread may call
// anything again, nested transactions included. Prepared statements are
// cached by their exact text for the life of the connection. Two processes
// may open the same file: WAL and a busy timeout of 8 s arbitrate. A second
// connection of the same process to the same file, opened read-only, reads
// beside the first one's write transactions instead of waiting for them: it
// sees every transaction committed before each of its statements or read
// transactions begins.
class SQLiteDB {
public:
    static constexpr int busyTimeoutMs = 8000;

    enum class Access { ReadWrite, ReadOnly };

    // Opens or creates the database file; throws SQLiteError. A read-only
    // connection opens an existing file, which a read-write one has put in
    // write-ahead-log mode, and never writes.
    explicit SQLiteDB(const QString &path, Access access = Access::ReadWrite);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB &) = delete;
    SQLiteDB &operator=(const SQLiteDB &) = delete;

    QString path() const { return m_path; }

    // Runs a script of statements without values or results.
    void exec(const SQLText &sql);
    // Runs `script` with SQLite's sorts spilled to temporary files: for
    // statements that sort a whole large table, such as an index built
    // anew. Otherwise this connection sorts in memory, where SQLite sorts
    // everything in one piece, a list of one allocation per entry as long as
    // the table, whose merging misses the processor's caches. Spilled, it
    // sorts runs of the page cache's size on worker threads and merges them
    // from the files: on a million rows, half the time and a tenth of the
    // memory.
    void execSpillingSorts(const SQLText &script);
    // Runs one statement that yields no row; returns the change count.
    int run(const SQLText &sql, const SQLArgs &args = {});
    // Runs one statement and returns all its rows.
    SQLRows query(const SQLText &sql, const SQLArgs &args = {});
    // Runs one statement and returns what `map` makes of each row, in order;
    // the rows are read in place, never copied.
    template <class Map>
    auto query(const SQLText &sql, const SQLArgs &args, Map &&map)
        -> std::vector<std::invoke_result_t<Map &, const SQLRowView &>> {
        std::vector<std::invoke_result_t<Map &, const SQLRowView &>> results;
        forEachRow(sql, args, [&](const SQLRowView &row) { results.push_back(map(row)); });
        return results;
    }
    // Runs one statement and hands each row to `onRow` as the statement
    // stands on it. The lock is held throughout: `onRow` must not run
    // statements on this connection. A failure of `onRow` ends the statement
    // and reaches the caller.
    void forEachRow(const SQLText &sql, const SQLArgs &args,
                    const std::function<void(const SQLRowView &)> &onRow);
    // The first column of the first row; null without a row.
    SQLValue scalar(const SQLText &sql, const SQLArgs &args = {});
    // From now on, a statement of this connection that runs while `*stop`
    // reads true (set from any thread) ends early with SQLiteError
    // (SQLITE_INTERRUPT); SQLite looks at it every thousand of its steps.
    // `stop` outlives the connection; null removes the check.
    void stopWhen(const std::atomic<bool> *stop);

    // Runs `body` in one transaction and returns what it returns. Inside an
    // open transaction, `body` simply runs and its failure reaches the
    // enclosing one. The body is synchronous: it must not suspend while the
    // lock is held, so a coroutine task is refused at compile time.
    template <class Body> auto transaction(Body &&body) -> std::invoke_result_t<Body &> {
        return inTransaction("BEGIN IMMEDIATE", std::forward<Body>(body));
    }

    // Runs `body`, which only reads, in one read transaction: its statements
    // see one state of the database and take the file's locks once instead
    // of once each. Inside an open transaction, `body` simply runs.
    template <class Body> auto reading(Body &&body) -> std::invoke_result_t<Body &> {
        return inTransaction("BEGIN", std::forward<Body>(body));
    }

    // For the life of a burst, write transactions that follow one another
    // and each touch pages all over the file (pages of the change feed, each
    // change moving index entries at random places) run with a larger page
    // cache and leave the copying of the log to the checkpointer's thread
    // up to a longer log (see onWalCommit). With the usual cache, such a
    // transaction outgrows it: SQLite writes pages to the log before the
    // commit and reads them back from it, and then writes them again. The
    // connection's own checkpoint inside a commit copies and syncs what the
    // last commits wrote. Both return to their usual values when the last
    // burst ends, which asks the checkpointer's thread to copy the log.
    class WriteBurst {
    public:
        explicit WriteBurst(SQLiteDB &db);
        ~WriteBurst();
        WriteBurst(const WriteBurst &) = delete;
        WriteBurst &operator=(const WriteBurst &) = delete;

    private:
        SQLiteDB &m_db;
    };

    // True while the calling thread runs the body of a transaction (or of a
    // read transaction) of this connection.
    bool inTransactionOnThisThread() const {
        return m_transactionThread.load() == std::this_thread::get_id();
    }

private:
    // Runs `body` in a transaction begun with `begin`, unless one is open.
    template <class Body> auto inTransaction(const char *begin, Body &&body) -> std::invoke_result_t<Body &> {
        using Result = std::invoke_result_t<Body &>;
        static_assert(!detail::Awaitable<Result>, "a transaction body must be synchronous");
        std::lock_guard guard(m_lock);
        if (!beginUnlessOpen(begin)) return body();
        const ThreadMark mark(m_transactionThread);
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                commit();
            } else {
                Result result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // Marks the calling thread as the one whose transaction is open, for the
    // life of the mark.
    struct ThreadMark {
        explicit ThreadMark(std::atomic<std::thread::id> &thread)
            : m_thread(thread) {
            m_thread.store(std::this_thread::get_id());
        }
        ~ThreadMark() { m_thread.store(std::thread::id()); }
        ThreadMark(const ThreadMark &) = delete;
        ThreadMark &operator=(const ThreadMark &) = delete;
        std::atomic<std::thread::id> &m_thread;
    };

    struct Statement {
        sqlite3_stmt *stmt = nullptr;
        std::shared_ptr<const SQLColumns> columns;
        int reprepared = 0; // SQLite's count of preparations after schema changes
    };
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    class Checkpointer;
    // SQLite's hook after each commit in write-ahead-log mode: hands the
    // copying of a long log back into the database to the checkpointer.
    static int onWalCommit(void *self, sqlite3 *handle, const char *schema, int frames);

    [[noreturn]] void fail() const;
    Statement &prepare(std::string_view sql);
    // After a step: the columns again when SQLite prepared the statement anew.
    static void refreshColumns(Statement &statement);
    void bind(const Statement &statement, const SQLArgs &args);
    // Begins a transaction unless one is open; true when it began one.
    bool beginUnlessOpen(const char *begin);
    void commit();
    void rollbackQuietly();

    QString m_path;
    sqlite3 *m_handle = nullptr;
    std::recursive_mutex m_lock;
    std::atomic<std::thread::id> m_transactionThread; // none while no transaction is open
    std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> m_cache;
    std::unique_ptr<Checkpointer> m_checkpointer; // made when the log first grows long
    // Under m_lock: the bursts under way, and the page cache's size before
    // the first of them (SQLite's cache_size, in pages or, negative, KiB).
    int m_bursts = 0;
    qint64 m_usualCacheSize = 0;
    std::atomic<bool> m_inBurst = false; // read by onWalCommit
};

} // namespace nubo
