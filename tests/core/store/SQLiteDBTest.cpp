#include "core/store/SQLiteDB.h"
#include "tests/support/TestSupport.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <tuple>

using namespace nubo;
using nubo::test::TempDir;

namespace {

class SQLiteDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<SQLiteDB>(dir.file("db.sqlite"));
        db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
    }
    qint64 rowCount() { return db->scalar("SELECT COUNT(*) FROM t").intValue().value_or(-1); }

    TempDir dir;
    std::unique_ptr<SQLiteDB> db;
};

TEST_F(SQLiteDBTest, OpensNewFileInWalModeAndFailsInMissingFolder) {
    EXPECT_EQ(db->scalar("PRAGMA journal_mode").text(), QStringLiteral("wal"));
    EXPECT_EQ(db->scalar("PRAGMA foreign_keys").intValue(), 1);
    EXPECT_EQ(db->scalar("PRAGMA synchronous").intValue(), 1); // NORMAL
    EXPECT_EQ(db->scalar("PRAGMA temp_store").intValue(), 2);  // MEMORY
    EXPECT_EQ(db->path(), dir.file("db.sqlite"));
    try {
        SQLiteDB missing(dir.file("no/such/folder/db.sqlite"));
        FAIL() << "opened a file in a missing folder";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 14); // SQLITE_CANTOPEN
    }
}

TEST_F(SQLiteDBTest, NonDatabaseFileFailsToOpenWithSQLiteError) {
    const QString path = dir.file("garbage.sqlite");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8192, 'x'));
    file.close();
    try {
        SQLiteDB garbage(path);
        FAIL() << "opened a file that is not a database";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 26); // SQLITE_NOTADB
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("SQLite 26: ")));
    }
}

TEST_F(SQLiteDBTest, RunReturnsChangeCountAndRefusesRows) {
    EXPECT_EQ(db->run("INSERT INTO t (id, v) VALUES (?, ?)", {1, "a"}), 1);
    EXPECT_EQ(db->run("UPDATE t SET v = ? WHERE id = ?", {"b", 99}), 0);
    EXPECT_THROW(db->run("SELECT * FROM t"), SQLiteError);
    // The failed statement was reset: the table is not left locked by a read.
    EXPECT_EQ(db->run("DELETE FROM t"), 1);
}

TEST_F(SQLiteDBTest, ValuesRoundTripByStorageClassPerValue) {
    db->run("INSERT INTO t (id, v) VALUES (1, ?)", {qint64(42)});
    db->run("INSERT INTO t (id, v) VALUES (2, ?)", {2.5});
    db->run("INSERT INTO t (id, v) VALUES (3, ?)", {nullptr});
    db->run("INSERT INTO t (id, v) VALUES (4, ?)", {QByteArray()});
    db->run("INSERT INTO t (id, v) VALUES (5, ?)", {QByteArray("\x00\x01", 2)});
    db->run("INSERT INTO t (id, v) VALUES (6, ?)", {QStringLiteral("héllo")});
    const SQLRows rows = db->query("SELECT v FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["v"], SQLValue(42));
    EXPECT_EQ(rows[1]["v"], SQLValue(2.5));
    EXPECT_TRUE(rows[2]["v"].isNull());
    EXPECT_EQ(rows[3]["v"].type(), SQLValue::Type::Blob); // a zero-length blob, not NULL
    EXPECT_EQ(rows[3]["v"].blob(), QByteArray());
    EXPECT_EQ(rows[4]["v"].blob(), QByteArray("\x00\x01", 2));
    EXPECT_EQ(rows[5][0].text(), QStringLiteral("héllo"));
    EXPECT_TRUE(db->query("SELECT v FROM t WHERE id > 100").empty());
}

TEST_F(SQLiteDBTest, TextKeepsItsNulBothWays) {
    const QString text = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    db->run("INSERT INTO t (id, v) VALUES (1, ?)", {text});
    EXPECT_EQ(db->scalar("SELECT length(CAST(v AS BLOB)) FROM t WHERE id = 1"), SQLValue(5));
    EXPECT_EQ(db->scalar("SELECT v FROM t WHERE id = 1").text(), text);
    EXPECT_EQ(db->scalar("SELECT id FROM t WHERE v = ?", {text}), SQLValue(1));
    EXPECT_TRUE(db->scalar("SELECT id FROM t WHERE v = 'ab'").isNull());
    // A stored text holding a NUL reads back whole.
    db->run("INSERT INTO t (id, v) VALUES (2, CAST(X'61620063' AS TEXT))");
    EXPECT_EQ(db->scalar("SELECT v FROM t WHERE id = 2").text(), QStringLiteral("ab") + QChar(0) + u'c');
}

TEST_F(SQLiteDBTest, ScalarReadsFirstColumnOrNull) {
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), SQLValue(0));
    EXPECT_TRUE(db->scalar("SELECT v FROM t").isNull());
}

TEST_F(SQLiteDBTest, ScalarRunsTheWholeStatement) {
    // The second row overflows: the statement fails, even though the first
    // row already holds the value.
    db->run("INSERT INTO t (id, v) VALUES (1, 5), (2, -9223372036854775808)");
    try {
        db->scalar("SELECT abs(v) FROM t ORDER BY id");
        FAIL() << "a failing statement gave a value";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 1); // SQLITE_ERROR
        EXPECT_TRUE(error.message().contains(QStringLiteral("integer overflow")));
    }
    EXPECT_EQ(db->scalar("SELECT abs(v) FROM t WHERE id = 1"), SQLValue(5));
}

TEST_F(SQLiteDBTest, CachedStatementReadsTheColumnsOfASchemaChange) {
    // SQLite prepares a cached statement again after the schema changed;
    // "*" then stands for other columns.
    db->run("INSERT INTO t (id, v) VALUES (1, 'a')");
    const char *all = "SELECT * FROM t";
    EXPECT_EQ(db->query(all).front().size(), 2);
    EXPECT_EQ(db->scalar(all), SQLValue(1));
    db->exec("ALTER TABLE t ADD COLUMN w DEFAULT 'new'");
    const SQLRows widened = db->query(all);
    ASSERT_EQ(widened.size(), 1u);
    EXPECT_EQ(widened[0].size(), 3);
    EXPECT_EQ(widened[0]["w"], SQLValue("new"));
    db->exec("ALTER TABLE t RENAME COLUMN v TO renamed");
    const SQLRows renamed = db->query(all, {}, [](const SQLRowView &row) { return row.toRow(); });
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0]["renamed"], SQLValue("a"));
    EXPECT_TRUE(renamed[0]["v"].isNull());
    db->exec("ALTER TABLE t DROP COLUMN w");
    EXPECT_EQ(db->query(all).front().size(), 2);
}

TEST_F(SQLiteDBTest, RowsByNameKeepTheLaterColumnOfTheSameName) {
    const SQLRows rows = db->query("SELECT 1 AS x, 2 AS x, 3 AS y");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["x"], SQLValue(2));
    EXPECT_EQ(rows[0][0], SQLValue(1));
    EXPECT_TRUE(rows[0]["missing"].isNull());
    EXPECT_TRUE(rows[0][7].isNull());
}

// Every accessor's answer, for a stored value and for a column read in place.
template <class Value> auto readings(const Value &value) {
    return std::tuple(value.type(), value.text(), value.intValue(), value.doubleValue(), value.boolValue(),
                      value.blob());
}

TEST_F(SQLiteDBTest, RowViewReadsEachStorageClassLikeAStoredValue) {
    struct Case {
        const char *expression;
        SQLValue expected;
    };
    const Case cases[] = {
        {"42", SQLValue(42)},
        {"0", SQLValue(0)},
        {"1.0", SQLValue(1.0)}, // a real is not true and has no integer
        {"-2.5", SQLValue(-2.5)},
        {"NULL", SQLValue()},
        {"'h\u00e9llo'", SQLValue(QStringLiteral("h\u00e9llo"))},
        {"CAST(X'61620063' AS TEXT)", SQLValue(QStringLiteral("ab") + QChar(0) + u'c')}, // NUL kept
        {"X''", SQLValue(QByteArray())}, // a zero-length blob, not NULL
        {"X'0001'", SQLValue(QByteArray("\x00\x01", 2))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        const QString sql = QStringLiteral("SELECT 7 AS v, %1 AS v").arg(QString::fromUtf8(c.expression));
        const auto rows = db->query(sql, {}, [&](const SQLRowView &row) {
            EXPECT_EQ(readings(row["v"]), readings(c.expected)); // the later column of the name
            EXPECT_EQ(readings(row[1]), readings(c.expected));
            EXPECT_TRUE(row[2].isNull());
            EXPECT_TRUE(row[-1].isNull());
            EXPECT_TRUE(row["missing"].isNull());
            return row.toRow();
        });
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][1], c.expected) << rows[0][1].debugString().toStdString();
    }
}

TEST_F(SQLiteDBTest, FailingRowCallbackEndsTheStatement) {
    db->run("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b')");
    int seen = 0;
    EXPECT_THROW(db->forEachRow("SELECT v FROM t", {},
                                [&](const SQLRowView &) {
                                    ++seen;
                                    throw std::runtime_error("stop");
                                }),
                 std::runtime_error);
    EXPECT_EQ(seen, 1);
    // A statement left standing on a row would keep the table locked.
    db->exec("DROP TABLE t");
}

TEST_F(SQLiteDBTest, SyntaxErrorFailsAtPreparationAndLaterCallsWork) {
    try {
        db->query("SELEC nonsense");
        FAIL();
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_TRUE(error.message().contains(QStringLiteral("syntax error")));
    }
    EXPECT_EQ(db->scalar("SELECT 7"), SQLValue(7));
    // A text holding no statement fails too, and nothing is cached.
    EXPECT_THROW(db->query("  -- nothing here"), SQLiteError);
    EXPECT_THROW(db->run(""), SQLiteError);
}

TEST_F(SQLiteDBTest, SpilledSortsBuildTheIndexAndPutTheConnectionsSettingsBack) {
    for (int id = 1; id <= 2000; ++id)
        db->run("INSERT INTO t (id, v) VALUES (?, ?)", {id, (id * 7919) % 2003});
    const auto settingsAreTheOpeningOnes = [&] {
        EXPECT_EQ(db->scalar("PRAGMA temp_store").intValue(), 2); // MEMORY
        EXPECT_EQ(db->scalar("PRAGMA threads").intValue(), 0);
    };
    db->execSpillingSorts("CREATE INDEX t_v ON t (v DESC)");
    settingsAreTheOpeningOnes();
    const SQLRows plan = db->query("EXPLAIN QUERY PLAN SELECT id FROM t ORDER BY v DESC");
    ASSERT_FALSE(plan.empty());
    EXPECT_TRUE(plan.back()[3].text().value_or(QString()).contains(QStringLiteral("t_v")));
    qint64 last = std::numeric_limits<qint64>::max();
    int rows = 0;
    db->forEachRow("SELECT v FROM t INDEXED BY t_v ORDER BY v DESC", {}, [&](const SQLRowView &row) {
        EXPECT_LE(row[0].intValue().value_or(-1), last);
        last = row[0].intValue().value_or(-1);
        ++rows;
    });
    EXPECT_EQ(rows, 2000);
    EXPECT_EQ(db->scalar("PRAGMA integrity_check").text(), QStringLiteral("ok"));

    // A failing script reports its own error and leaves the settings as they were.
    try {
        db->execSpillingSorts("CREATE INDEX t_v ON t (v)");
        FAIL() << "created an index twice";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_TRUE(error.message().contains(QStringLiteral("already exists")));
    }
    settingsAreTheOpeningOnes();
    // Inside a transaction it is part of it.
    EXPECT_THROW(db->transaction([&] {
        db->execSpillingSorts("CREATE INDEX t_v2 ON t (v, id)");
        throw std::runtime_error("rolled back");
    }),
                 std::runtime_error);
    settingsAreTheOpeningOnes();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 't_v2'").intValue(), 0);
}

TEST_F(SQLiteDBTest, CachedStatementClearsBindingsBetweenCalls) {
    const char *insert = "INSERT INTO t (id, v) VALUES (?, ?)";
    db->run(insert, {1, "first"});
    db->run(insert, {2}); // v was not reached: NULL, not "first"
    EXPECT_TRUE(db->scalar("SELECT v FROM t WHERE id = 2").isNull());
    // Too many values fail at the binding SQLite refuses (range error).
    try {
        db->run(insert, {3, "x", "extra"});
        FAIL();
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 25); // SQLITE_RANGE
    }
    EXPECT_EQ(db->run(insert, {3, "third"}), 1);
    EXPECT_EQ(rowCount(), 3);
}

TEST_F(SQLiteDBTest, FailingBodyRollsBackAndReportsItsError) {
    EXPECT_THROW(db->transaction([&] {
        db->run("INSERT INTO t (id, v) VALUES (1, 'a')");
        throw std::logic_error("body failed");
    }),
                 std::logic_error);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(db->transaction([&] { return db->run("INSERT INTO t (id, v) VALUES (1, 'a')"); }), 1);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(SQLiteDBTest, FailingCommitRollsBackAndReportsTheCommitError) {
    // A deferred foreign key is checked only at COMMIT.
    db->exec("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
             "CREATE TABLE child (id INTEGER PRIMARY KEY, p INTEGER REFERENCES parent (id) "
             "DEFERRABLE INITIALLY DEFERRED)");
    try {
        db->transaction([&] {
            db->run("INSERT INTO t (id) VALUES (1)");
            db->run("INSERT INTO child (id, p) VALUES (1, 42)");
            return 7;
        });
        FAIL() << "committed a broken foreign key";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 19); // SQLITE_CONSTRAINT
        EXPECT_TRUE(error.message().contains(QStringLiteral("FOREIGN KEY")));
    }
    EXPECT_EQ(rowCount(), 0);
    // No transaction is left open.
    EXPECT_EQ(db->transaction([&] { return db->run("INSERT INTO t (id) VALUES (2)"); }), 1);
}

TEST_F(SQLiteDBTest, NestedTransactionsRunInsideTheOuterOne) {
    // An inner failure let through rolls back both.
    EXPECT_THROW(db->transaction([&] {
        db->run("INSERT INTO t (id) VALUES (1)");
        db->transaction([&] {
            db->run("INSERT INTO t (id) VALUES (2)");
            db->run("INSERT INTO t (id) VALUES (2)"); // UNIQUE constraint
        });
    }),
                 SQLiteError);
    EXPECT_EQ(rowCount(), 0);

    // An inner failure caught by the outer body leaves the inner writes.
    db->transaction([&] {
        db->run("INSERT INTO t (id) VALUES (1)");
        try {
            db->transaction([&] {
                db->run("INSERT INTO t (id) VALUES (2)");
                throw std::runtime_error("inner");
            });
        } catch (const std::runtime_error &) {
        }
        // Still inside the outer transaction: the inner one did not commit.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t").intValue(), 2);
    });
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(SQLiteDBTest, TransactionHoldsTheLockAgainstOtherThreads) {
    std::atomic<bool> inside{false};
    std::atomic<qint64> seenByOther{-1};
    std::thread other;
    db->transaction([&] {
        db->run("INSERT INTO t (id) VALUES (1)");
        other = std::thread([&] {
            inside = true;
            seenByOther = db->scalar("SELECT COUNT(*) FROM t").intValue().value_or(-1);
        });
        while (!inside)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        db->run("INSERT INTO t (id) VALUES (2)");
        EXPECT_EQ(seenByOther.load(), -1); // still waiting for the lock
    });
    other.join();
    EXPECT_EQ(seenByOther.load(), 2);
}

// The log is copied back into the database beside the writer, which then
// starts it over: written in 40 transactions of 1 MiB, with the pauses a
// first sync leaves between its pages, it never grows to the 32 MiB at which
// the writer would copy it itself. Closing copies the rest and removes it.
TEST_F(SQLiteDBTest, ALongLogIsCopiedBackBesideTheWriterAndRemovedAtClose) {
    const QString log = dir.file("db.sqlite-wal");
    const QByteArray mebibyte(1 << 20, 'x');
    qint64 longest = 0;
    for (int i = 0; i < 40; ++i) {
        db->run("INSERT INTO t (v) VALUES (?)", {mebibyte});
        longest = std::max(longest, QFileInfo(log).size());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(longest, 4 << 20);  // the log did grow past the threshold
    EXPECT_LT(longest, 16 << 20); // and was started over well before the writer's own copy
    db.reset();
    EXPECT_FALSE(QFileInfo::exists(log));
    SQLiteDB reopened(dir.file("db.sqlite"));
    EXPECT_EQ(reopened.scalar("SELECT COUNT(*) FROM t").intValue(), 40);
    EXPECT_EQ(reopened.scalar("SELECT SUM(length(v)) FROM t").intValue(), 40 << 20);
}

TEST_F(SQLiteDBTest, AWriteBurstWidensTheCacheUntilTheLastOneEndsAndItsWritesReachTheFile) {
    const auto cacheSize = [&] { return db->scalar("PRAGMA cache_size").intValue(); };
    db->exec("PRAGMA cache_size=-1234");
    const QByteArray mebibyte(1 << 20, 'x');
    {
        const SQLiteDB::WriteBurst outer(*db);
        const qint64 widened = cacheSize().value_or(0);
        EXPECT_LT(widened, -1234); // in KiB: larger
        {
            const SQLiteDB::WriteBurst inner(*db);
            EXPECT_EQ(cacheSize(), widened);
        }
        EXPECT_EQ(cacheSize(), widened); // the outer burst still runs
        // A log longer than the writer's usual bound (32 MiB).
        for (int i = 0; i < 40; ++i)
            db->transaction([&] { db->run("INSERT INTO t (v) VALUES (?)", {mebibyte}); });
    }
    EXPECT_EQ(cacheSize(), -1234);
    // Another connection reads every write, and the file stays whole.
    {
        SQLiteDB reader(dir.file("db.sqlite"), SQLiteDB::Access::ReadOnly);
        EXPECT_EQ(reader.scalar("SELECT SUM(length(v)) FROM t").intValue(), 40 << 20);
    }
    EXPECT_EQ(db->scalar("PRAGMA integrity_check").text(), QStringLiteral("ok"));
    db.reset();
    EXPECT_FALSE(QFileInfo::exists(dir.file("db.sqlite-wal")));
}

// The writes of the log are gathered before they reach the file (see
// JoinedLogWrites.h). Another connection, which reads the file and nothing
// of the writer's memory, sees each commit as soon as it returns, whatever
// the writes looked like: one row, pages in long runs (more than one
// gathering), rows spread over the table with a cache so small that the
// transaction writes pages to the log before its commit and reads them back,
// a transaction rolled back after such writes, and pages rewritten within
// one transaction.
TEST_F(SQLiteDBTest, EachCommitReachesTheFileBeforeItReturns) {
    db->exec("PRAGMA cache_size=10"); // pages
    SQLiteDB reader(dir.file("db.sqlite"), SQLiteDB::Access::ReadOnly);
    const auto sumOf = [](SQLiteDB &connection) {
        return connection
            .scalar("SELECT COUNT(*) || ':' || TOTAL(length(v)) || ':' || TOTAL(id * length(v)) FROM t")
            .text()
            .value_or(QString());
    };
    const QByteArray quarterMebibyte(1 << 18, 'q');
    struct Step {
        const char *what;
        std::function<void()> write;
    };
    const Step steps[] = {
        {"one row", [&] { db->run("INSERT INTO t (v) VALUES ('a')"); }},
        {"long runs of pages",
         [&] {
             db->transaction([&] {
                 for (int i = 0; i < 4; ++i)
                     db->run("INSERT INTO t (v) VALUES (?)", {quarterMebibyte});
             });
         }},
        {"many small rows",
         [&] {
             db->transaction([&] {
                 for (int i = 0; i < 3000; ++i)
                     db->run("INSERT INTO t (v) VALUES (?)", {QStringLiteral("row %1").arg(i)});
             });
         }},
        {"spread updates past the cache",
         [&] {
             db->transaction([&] {
                 for (int id = 3000; id > 5; id -= 7)
                     db->run("UPDATE t SET v = ? WHERE id = ?", {QStringLiteral("changed %1").arg(id), id});
             });
         }},
        {"rolled back after spilling",
         [&] {
             try {
                 db->transaction([&] {
                     for (int id = 6; id < 3000; id += 5)
                         db->run("UPDATE t SET v = ? WHERE id = ?", {QStringLiteral("lost %1").arg(id), id});
                     throw std::runtime_error("give up");
                 });
             } catch (const std::runtime_error &) {
             }
         }},
        {"the same pages rewritten",
         [&] {
             db->transaction([&] {
                 for (int round = 0; round < 3; ++round)
                     for (int id = 6; id < 3000; id += 11)
                         db->run("UPDATE t SET v = ? WHERE id = ?",
                                 {QStringLiteral("again %1 %2").arg(round).arg(id), id});
             });
         }},
        {"deletes", [&] { db->run("DELETE FROM t WHERE id % 3 = 0"); }},
    };
    for (const Step &step : steps) {
        step.write();
        EXPECT_EQ(sumOf(reader), sumOf(*db)) << step.what;
        EXPECT_EQ(reader.scalar("PRAGMA quick_check").text(), QStringLiteral("ok")) << step.what;
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t WHERE v LIKE 'lost%'").intValue(), 0);
    const QString before = sumOf(*db);
    db.reset();
    SQLiteDB reopened(dir.file("db.sqlite"));
    EXPECT_EQ(sumOf(reopened), before);
    EXPECT_EQ(reopened.scalar("PRAGMA integrity_check").text(), QStringLiteral("ok"));
}

// A transaction refuses a coroutine body at compile time.
static_assert(detail::Awaitable<QCoro::Task<int>>);
static_assert(detail::Awaitable<QCoro::Task<void>>);
static_assert(!detail::Awaitable<int>);
static_assert(!detail::Awaitable<void>);

TEST(SQLValueTest, AccessorsAndEquality) {
    EXPECT_FALSE(SQLValue(0).boolValue());
    EXPECT_TRUE(SQLValue(2).boolValue());
    EXPECT_FALSE(SQLValue(1.0).boolValue());
    EXPECT_EQ(SQLValue(3).doubleValue(), 3.0);
    EXPECT_EQ(SQLValue(3.0).intValue(), std::nullopt);
    EXPECT_EQ(SQLValue("x").intValue(), std::nullopt);
    EXPECT_EQ(SQLValue(QByteArray("x")).text(), std::nullopt);
    EXPECT_EQ(SQLValue(true), SQLValue(1));
    EXPECT_EQ(SQLValue(std::optional<QString>()), SQLValue());

    struct Case {
        SQLValue a, b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {SQLValue(1), SQLValue(1.0), false}, // different cases
        {SQLValue(nan), SQLValue(nan), false},
        {SQLValue(QStringLiteral("Caf\u00e9")), SQLValue(QStringLiteral("Cafe\u0301")),
         true}, // canonical equivalence
        {SQLValue("1"), SQLValue(QByteArray("1")), false},
        {SQLValue(), SQLValue(nullptr), true},
        {SQLValue(QByteArray()), SQLValue(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.a == c.b, c.equal)
            << c.a.debugString().toStdString() << " vs " << c.b.debugString().toStdString();
}

TEST(SQLiteErrorTest, Describes) {
    const SQLiteError error(19, QStringLiteral("UNIQUE constraint failed"));
    EXPECT_EQ(error.description(), QStringLiteral("SQLite 19: UNIQUE constraint failed"));
    EXPECT_STREQ(error.what(), "SQLite 19: UNIQUE constraint failed");
}

} // namespace
