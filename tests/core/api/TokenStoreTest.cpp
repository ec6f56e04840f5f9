/*
 * Checks that token stores keep three outcomes apart: a token (possibly empty), no token, and a
 * failure of the store itself. The keychain tests write real items to the session's Secret
 * Service, each under a service name of its own. The failure test starts this same program again
 * with an unusable session bus, because the check needs a process without a working store. The
 * memory store is held to the same rules for empty and absent tokens.
 */
#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace nubo;

namespace {

// A keychain item of its own for each test, removed afterwards.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    // Runs after failed tests too. The exception is swallowed because a store that could not be
    // reached during the test would fail here again and hide the first cause.
    void TearDown() override {
        try {
            store.deleteToken();
        } catch (...) {
        }
    }
    // The random part keeps tests, parallel runs and leftovers of a killed run from sharing an
    // item.
    KeychainTokenStore store{QStringLiteral("org.nubo.test.") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces),
                             QStringLiteral("device-session")};
};

} // namespace

// Runs against the session's Secret Service; without one it fails, on purpose.
TEST_F(KeychainTokenStoreTest, EmptyItemReadsAbsentAndDeletes) {
    EXPECT_EQ(store.readToken(), std::nullopt);
    // Deleting what is not there is a success, which TearDown relies on after tests that already
    // deleted their item.
    EXPECT_NO_THROW(store.deleteToken());
}

TEST_F(KeychainTokenStoreTest, WriteReplacesAndDeleteRemoves) {
    store.writeToken(QStringLiteral("first"));
    // The accented letters also check that the text survives the trip through bytes.
    store.writeToken(QStringLiteral("sécond-é"));
    EXPECT_EQ(store.readToken(), QStringLiteral("sécond-é"));

    // A second store naming the same item sees the same token (the other executable).
    KeychainTokenStore other(store.service(), store.account(), QStringLiteral("group.shared"));
    // This store was given a third argument that the first was not, and still finds the item by
    // service and account.
    EXPECT_EQ(other.readToken(), QStringLiteral("sécond-é"));

    store.deleteToken();
    // The second store has already read this token once, so a value remembered from that read
    // would be caught here.
    EXPECT_EQ(other.readToken(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, EmptyTokenReadsBackEmptyNotAbsent) {
    // A null QString is written as an empty token; reading it back must give a value, not
    // std::nullopt.
    store.writeToken(QString());
    const std::optional<QString> token = store.readToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(token->isEmpty());
}

TEST_F(KeychainTokenStoreTest, BytesThatAreNotUtf8ReadAbsent) {
    // FF never occurs in UTF-8. The length of 4 is given because the zero byte would otherwise cut
    // the data short.
    store.writeBytes(QByteArray("\xff\xfe\x00x", 4));
    EXPECT_EQ(store.readToken(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, ReadsFromManyThreadsAtOnce) {
    store.writeToken(QStringLiteral("shared"));
    std::vector<std::thread> threads;
    std::atomic<int> matches = 0;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The threads only count; the comparison with 8 waits until all have been joined,
            // since they hold references to locals of this test.
            if (store.readToken() == QStringLiteral("shared")) ++matches;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(matches, 8);
}

// Without a reachable secret store every operation fails with its own text
// and the store's error number; a failed read is not mistaken for "nothing
// stored", nor a failed delete for success. The check runs in a child copy of
// this program whose session bus points nowhere.
TEST(KeychainTokenStoreFailure, EveryFailureCarriesItsTextAndNumber) {
    // The variable marks the child. Without this branch the child would start a child of its own,
    // and so on.
    if (qEnvironmentVariableIsSet("NUBO_TEST_UNREACHABLE_SECRET_STORE")) {
        KeychainTokenStore store(QStringLiteral("org.nubo.test.unreachable"),
                                 QStringLiteral("device-session"));
        const struct {
            const char *operation;
            std::function<void()> call;
        } cases[] = {
            {"lecture", [&] { (void)store.readToken(); }},
            {"écriture", [&] { store.writeToken(QStringLiteral("t")); }},
            {"suppression", [&] { store.deleteToken(); }},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.operation);
            // The anchors demand the whole text and the number may be negative, as in "trousseau :
            // lecture impossible (-1)".
            const QRegularExpression text(QStringLiteral("^trousseau : ") + QString::fromUtf8(c.operation) +
                                          QStringLiteral(" impossible \\(-?[0-9]+\\)$"));
            try {
                c.call();
                // Reached only when the call returns normally, which here would mean a failure was
                // taken for success.
                ADD_FAILURE() << "no failure";
            } catch (const DriveError &error) {
                EXPECT_EQ(error.kind(), DriveError::Kind::local);
                EXPECT_TRUE(text.match(error.detail()).hasMatch()) << error.detail().toStdString();
            }
        }
        return;
    }
    QProcess child;
    // The child inherits everything else, so that it can still find what the parent needed to run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NUBO_TEST_UNREACHABLE_SECRET_STORE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    child.setProcessEnvironment(environment);
    // One stream for both outputs, so a failing child's messages appear in the parent's report.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainTokenStoreFailure.*")});
    // The limit is in milliseconds, five minutes in all.
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.constData();
    // The exit code is not enough: a filter that matches no test also ends with 0.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

TEST(MemoryTokenStore, ReadsWritesAndDeletes) {
    MemoryTokenStore store(QStringLiteral("initial"));
    EXPECT_EQ(store.readToken(), QStringLiteral("initial"));
    store.writeToken(QString());
    // An empty token is a value: comparing std::nullopt with QString() would be false, so this
    // also shows that the token is not absent.
    EXPECT_EQ(store.readToken(), QString());
    store.deleteToken();
    EXPECT_EQ(store.readToken(), std::nullopt);
    EXPECT_EQ(MemoryTokenStore().readToken(), std::nullopt);
}
