#include "tests/core/store/StoreFixture.h"

#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <set>

using namespace nubo;
using namespace nubo::test;

namespace {

class TwoProcessTest : public StoreTest {
protected:
    QString path() const { return dir.file(QStringLiteral("account/mirror.sqlite")); }

    // Starts the helper and waits for its first line.
    void startHelper(QProcess &helper, const QStringList &args, const QByteArray &expectedLine) {
        helper.setProgram(QStringLiteral(NUBO_STORE_HELPER));
        helper.setArguments(args);
        helper.start();
        ASSERT_TRUE(helper.waitForStarted(20000));
        ASSERT_TRUE(waitUntil([&] { return helper.canReadLine(); }, 10000))
            << helper.readAllStandardError().toStdString();
        EXPECT_EQ(helper.readLine().trimmed(), expectedLine);
    }
};

// Waits for `helper` to end. A stalled test may have seen it end already,
// while it waited for something else: waitForFinished() is then false.
bool ended(QProcess &helper) {
    return helper.state() == QProcess::NotRunning || helper.waitForFinished(60000);
}

// Milliseconds of the steady clock, which both processes share.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST_F(TwoProcessTest, WriterWaitsForTheOtherProcessWriteLock) {
    addRoot();
    QProcess helper;
    startHelper(helper, {QStringLiteral("hold"), path(), QStringLiteral("1200")}, "locked");
    QElapsedTimer timer;
    timer.start();
    store->upsert({makeFile("a", "a", "root")}); // waits inside BEGIN IMMEDIATE
    const qint64 written = steadyMs();
    EXPECT_LT(timer.elapsed(), SQLiteDB::busyTimeoutMs);
    EXPECT_TRUE(store->item("a").has_value());
    ASSERT_TRUE(ended(helper));
    EXPECT_EQ(helper.exitCode(), 0);
    // The write ended only once the other process was letting its lock go,
    // however late this process came to it.
    const QByteArray releasing = helper.readLine().trimmed();
    ASSERT_TRUE(releasing.startsWith("releasing ")) << releasing.toStdString();
    EXPECT_GE(written, releasing.mid(10).toLongLong());
}

TEST_F(TwoProcessTest, BusyTimeoutEndsWithCode5BeforeTheBodyRuns) {
    addRoot();
    SQLiteDB other(path());
    other.exec("BEGIN IMMEDIATE");
    const qint64 before = store->seq();
    bool bodyRan = false;
    QElapsedTimer timer;
    timer.start();
    try {
        store->db()->transaction([&] { bodyRan = true; });
        FAIL() << "began a transaction while another connection held the write lock";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 5); // SQLITE_BUSY
    }
    EXPECT_GE(timer.elapsed(), SQLiteDB::busyTimeoutMs - 500);
    EXPECT_FALSE(bodyRan);
    other.exec("ROLLBACK");
    EXPECT_EQ(store->seq(), before);
    store->touch({"root"}); // the lock is free again
    EXPECT_EQ(store->seq(), before + 1);
}

TEST_F(TwoProcessTest, BothProcessesDrawStampsFromOneCounter) {
    constexpr int perProcess = 1000;
    QProcess helper;
    startHelper(helper, {QStringLiteral("stamp"), path(), QStringLiteral("h"), QString::number(perProcess)},
                "ready");
    helper.write("go\n");
    ASSERT_TRUE(helper.waitForBytesWritten(20000));
    // Start once the helper is writing, so that the two runs overlap.
    ASSERT_TRUE(waitUntil([&] { return store->seq() > 0; }, 10000));
    for (int i = 0; i < perProcess; ++i)
        store->remove({QStringLiteral("t%1").arg(i)});
    ASSERT_TRUE(ended(helper));
    ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();

    std::set<qint64> stamps;
    for (const SQLRow &row : db().query("SELECT seq FROM tombstones"))
        stamps.insert(*row[0].intValue());
    EXPECT_EQ(stamps.size(), size_t(2 * perProcess)); // none duplicated
    EXPECT_EQ(*stamps.begin(), 1);
    EXPECT_EQ(*stamps.rbegin(), 2 * perProcess); // none lost
    EXPECT_EQ(store->seq(), 2 * perProcess);

    // A follower reading both processes' writes sees each once, in order.
    const auto page = store->changes(0, 10 * perProcess);
    EXPECT_EQ(page.deleted.size(), 2 * perProcess);
    EXPECT_FALSE(page.more);
    int switches = 0;
    for (qsizetype i = 1; i < page.deleted.size(); ++i)
        switches += page.deleted[i].front() != page.deleted[i - 1].front();
    RecordProperty("switches", switches);
}

} // namespace
