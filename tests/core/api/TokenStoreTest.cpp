#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace nubo;

namespace {

// A keychain item of its own for each test, removed afterwards.
class KeychainTokenStoreTest : public ::testing::Test {
protected:
    void TearDown() override {
        try {
            store.deleteToken();
        } catch (...) {
        }
    }
    KeychainTokenStore store{QStringLiteral("org.nubo.test.") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces),
                             QStringLiteral("device-session")};
};

} // namespace

// Runs against the session's Secret Service; without one it fails, on purpose.
TEST_F(KeychainTokenStoreTest, EmptyItemReadsAbsentAndDeletes) {
    EXPECT_EQ(store.readToken(), std::nullopt);
    EXPECT_NO_THROW(store.deleteToken());
}

TEST_F(KeychainTokenStoreTest, WriteReplacesAndDeleteRemoves) {
    store.writeToken(QStringLiteral("first"));
    store.writeToken(QStringLiteral("sécond-é"));
    EXPECT_EQ(store.readToken(), QStringLiteral("sécond-é"));

    // A second store naming the same item sees the same token (the other executable).
    KeychainTokenStore other(store.service(), store.account(), QStringLiteral("group.shared"));
    EXPECT_EQ(other.readToken(), QStringLiteral("sécond-é"));

    store.deleteToken();
    EXPECT_EQ(other.readToken(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, EmptyTokenReadsBackEmptyNotAbsent) {
    store.writeToken(QString());
    const std::optional<QString> token = store.readToken();
    ASSERT_TRUE(token.has_value());
    EXPECT_TRUE(token->isEmpty());
}

TEST_F(KeychainTokenStoreTest, BytesThatAreNotUtf8ReadAbsent) {
    store.writeBytes(QByteArray("\xff\xfe\x00x", 4));
    EXPECT_EQ(store.readToken(), std::nullopt);
}

TEST_F(KeychainTokenStoreTest, ReadsFromManyThreadsAtOnce) {
    store.writeToken(QStringLiteral("shared"));
    std::vector<std::thread> threads;
    std::atomic<int> matches = 0;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (store.readToken() == QStringLiteral("shared")) ++matches;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(matches, 8);
}

TEST(MemoryTokenStore, ReadsWritesAndDeletes) {
    MemoryTokenStore store(QStringLiteral("initial"));
    EXPECT_EQ(store.readToken(), QStringLiteral("initial"));
    store.writeToken(QString());
    EXPECT_EQ(store.readToken(), QString());
    store.deleteToken();
    EXPECT_EQ(store.readToken(), std::nullopt);
    EXPECT_EQ(MemoryTokenStore().readToken(), std::nullopt);
}
