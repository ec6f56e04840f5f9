// The limit on a whole transfer runs on the program's clock: requests, downloads
// into a file and event streams fail past it in virtual time, and a transfer
// that has ended leaves nothing waiting on the clock.

#include "tests/nextapi/NextTestSupport.h"

#include "nextapi/NextDownloads.h"

#include <QElapsedTimer>

using namespace nubo;
using nubo::test::nextErrorOf;
using nubo::test::TestTransport;
using nubo::testserver::BodyChunk;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

constexpr double oneDay = 86'400;
const QByteArray route = "/api/v1/transfer";

// Each way of starting a transfer, all on "/transfer".
QCoro::Task<void> fetch(NextClient client, QString, CancellationToken token) {
    NextRequest request = co_await client.request("GET", "/transfer");
    co_await client.data(std::move(request), std::move(token));
}

QCoro::Task<void> fetchInto(NextClient client, QString destination, CancellationToken token) {
    NextRequest request = co_await client.request("GET", "/transfer");
    co_await next::download(std::move(client), std::move(request), std::move(destination), std::nullopt,
                            std::move(token));
}

// Follows an event stream (without an idle time) to its end.
QCoro::Task<void> follow(NextClient client, QString, CancellationToken) {
    NextRequest request = co_await client.request("GET", "/transfer");
    NextStream<SSEMessage> stream = client.events(std::move(request), std::nullopt);
    while (co_await stream.next()) {
    }
}

using Operation = QCoro::Task<void> (*)(NextClient, QString, CancellationToken);

// How a transfer ended, seen while the test moves the clock.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

QCoro::Task<void> track(QCoro::Task<void> transfer, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(transfer);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// An event-stream answer whose first piece comes at once and whose rest is a
// minute of real time away: far beyond the test, which never waits for it.
ScriptedReply heldReply() {
    ScriptedReply reply;
    reply.header("Content-Type", "text/event-stream");
    reply.chunks = {BodyChunk{0, "data: 1\n\n"}, BodyChunk{60'000, "data: 2\n\n"}};
    return reply;
}

class TransferLimitTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    NextClient client() const { return transport.client(server.baseUrl()); }

    ScriptedServer server;
    TestTransport transport; // the default session: one day for a whole transfer
    test::TempDir folder;
};

TEST_F(TransferLimitTest, ATransferStillRunningAfterTheLimitFailsAsTakingTooLong) {
    const struct {
        const char *name;
        Operation operation;
    } cases[] = {{"request", fetch}, {"download", fetchInto}, {"event stream", follow}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualTime time;
        server.enqueue("GET", route, heldReply());
        QElapsedTimer real;
        real.start();
        auto outcome = std::make_shared<Outcome>();
        QCoro::Task<void> tracker =
            track(c.operation(client(), folder.file("held"), CancellationToken::none()), outcome);
        ASSERT_TRUE(time->waitForSleepers(1));
        ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));

        time->advance(oneDay - 1);
        test::waitUntil([] { return false; }, 100);
        EXPECT_FALSE(outcome->done) << "ended before the limit";
        time->advance(1);
        ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));

        EXPECT_EQ(nextErrorOf(outcome->error), NextError::offline("The transfer took too long."));
        EXPECT_EQ(time->sleeperCount(), 0);
        EXPECT_LT(real.elapsed(), 20'000) << "the server holds the answer for a minute";
        blockOn(std::move(tracker));
        server.clearRequests();
    }
}

TEST_F(TransferLimitTest, AnEndedTransferLeavesNothingOnTheClock) {
    ScriptedReply answered = ScriptedReply::json(200, "{}");
    answered.delayMs = 200; // the limit is seen armed meanwhile
    ScriptedReply refused = ScriptedReply::json(503, R"({"error":"maintenance"})");
    refused.delayMs = 200;
    ScriptedReply events;
    events.header("Content-Type", "text/event-stream");
    events.chunks = {BodyChunk{200, "data: 1\n\n"}};
    const struct {
        const char *name;
        Operation operation;
        ScriptedReply reply;
        bool cancel; // cancelled while the reply is held
    } cases[] = {
        {"answered request", fetch, answered, false},         {"refused request", fetch, refused, false},
        {"cancelled request", fetch, heldReply(), true},      {"download", fetchInto, answered, false},
        {"cancelled download", fetchInto, heldReply(), true}, {"ended event stream", follow, events, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualTime time;
        server.enqueue("GET", route, c.reply);
        const CancellationToken token;
        auto outcome = std::make_shared<Outcome>();
        QCoro::Task<void> tracker = track(c.operation(client(), folder.file("answer"), token), outcome);
        ASSERT_TRUE(time->waitForSleepers(1));
        EXPECT_EQ(time->sleeperCount(), 1);
        if (c.cancel) {
            ASSERT_TRUE(test::waitUntil([&] { return server.requests().size() == 1; }));
            token.cancel();
        }
        blockOn(std::move(tracker));

        // Checked the moment the call has ended, without running the event loop.
        EXPECT_EQ(time->sleeperCount(), 0);
        if (c.cancel) {
            EXPECT_EQ(nextErrorOf(outcome->error), NextError::cancelled());
        }
        server.clearRequests();
    }
}

} // namespace
