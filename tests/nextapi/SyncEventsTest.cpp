/*
 * Opens sync event streams against a local test server and checks which server-sent events come
 * out typed, how a stream ends, and what giving one up does to its connection. The fixture starts
 * the server and hands its token to the transport. A test then scripts the feed or publishes into
 * it through the routes, opens a stream, and reads it one event at a time with blockOn or to its
 * end with drain. A script is installed before the stream that is to receive it is opened.
 */
#include "tests/nextapi/NextTestSupport.h"
#include "testserver/NextRoutes.h"

using namespace nubo;
using nubo::test::drain;
using nubo::test::Drained;
using nubo::test::TestTransport;
using nubo::testserver::DriveServer;
using nubo::testserver::NextRoutes;
using nubo::testserver::ScriptedServer;
using nubo::testserver::StreamScript;
using nubo::testserver::StreamStep;

namespace {

class SyncEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        transport.token = server.devToken();
    }
    NextClient client() const { return transport.client(server.baseUrl()); }

    DriveServer server;
    // Built from server, so it has to be declared after it: members are constructed in declaration
    // order.
    NextRoutes routes{server};
    TestTransport transport;
};

// Ten events go out and four come back. A change without a head or with the string "44", a notify
// without a kind, broken JSON and the wrongly cased "Hello" are dropped without an error, and 45
// at the end shows that the stream goes on after them.
TEST_F(SyncEventsTest, TypesKnownEventsAndSkipsEverythingElse) {
    StreamScript script;
    script.steps = {
        StreamStep::event("hello", R"({"head":42})"),
        StreamStep::event("change", R"({"head":43,"by":"someone"})"),
        StreamStep::event("change", R"({})"),
        StreamStep::event("change", R"({"head":"44"})"),
        StreamStep::send("data: {\"head\":1}\n\n"), // no event line: "message"
        StreamStep::event("Hello", R"({"head":1})"),
        StreamStep::event("notify", R"({"kind":"shares"})"),
        StreamStep::event("notify", R"({"head":3})"),
        StreamStep::event("change", "not json"),
        StreamStep::event("change", R"({"head":45})"),
        StreamStep::end(),
    };
    routes.scriptSyncEvents(script);
    NextStream<SyncEvent> events = client().syncEvents(60);
    const Drained<SyncEvent> drained = drain(events);
    EXPECT_EQ(drained.values, QList<SyncEvent>({SyncEvent::hello(42), SyncEvent::change(43),
                                                SyncEvent::notify("shares"), SyncEvent::change(45)}));
    EXPECT_TRUE(drained.ended);
    EXPECT_EQ(drained.error, nullptr); // the server closed: a normal end
}

TEST_F(SyncEventsTest, FollowsTheFeedLive) {
    NextStream<SyncEvent> events = client().syncEvents(60);
    // Without a script the feed opens with a hello at head 0. Reading it first makes sure the
    // stream is connected before anything is published.
    EXPECT_EQ(blockOn(events.next()), SyncEvent::hello(0));
    routes.publishChange(7);
    EXPECT_EQ(blockOn(events.next()), SyncEvent::change(7));
    routes.broadcast("event: notify\ndata: {\"kind\":\"notifications\"}\n\n");
    EXPECT_EQ(blockOn(events.next()), SyncEvent::notify("notifications"));
}

TEST_F(SyncEventsTest, ServerRefusalsAndSilenceEndTheStreamAsNextErrors) {
    transport.token = QStringLiteral("not-issued");
    NextStream<SyncEvent> refused = client().syncEvents(60);
    EXPECT_EQ(drain(refused).nextError(), NextError::unauthenticated());

    transport.token = server.devToken();
    routes.scriptSyncEvents(StreamScript{503, R"({"error":"maintenance"})", {}});
    NextStream<SyncEvent> busy = client().syncEvents(60);
    const std::optional<NextError> error = drain(busy).nextError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QStringLiteral("maintenance"));
    EXPECT_TRUE(error->isBusy());

    test::ManualTime time;
    NextStream<SyncEvent> silent = client().syncEvents(60);
    EXPECT_EQ(blockOn(silent.next()), SyncEvent::hello(0));
    // The stream must already be waiting on the virtual clock; moving time before that would not
    // count towards its silence.
    ASSERT_TRUE(time->waitForSleepers(1));
    // 65 is past the 60 given to syncEvents, so the silence is noticed without waiting in real
    // time.
    time->advance(65);
    EXPECT_EQ(drain(silent).nextError(), NextError::offline("event stream silent"));
}

TEST_F(SyncEventsTest, AbandoningTheStreamClosesTheConnection) {
    {
        // The inner block destroys the stream while the feed is still open. The server sees the
        // close a little later, hence the polling below.
        NextStream<SyncEvent> events = client().syncEvents(60);
        EXPECT_EQ(blockOn(events.next()), SyncEvent::hello(0));
    }
    EXPECT_TRUE(test::waitUntil([&] { return routes.closedByClient() == 1; }));
}

TEST(SyncEventsTokenTest, WithoutATokenNothingIsSent) {
    ScriptedServer server;
    server.start();
    TestTransport transport;
    transport.token.reset();
    NextStream<SyncEvent> events = transport.client(server.baseUrl()).syncEvents(60);
    // The same error as for a token the server refuses, but raised before a request goes out.
    EXPECT_EQ(drain(events).nextError(), NextError::unauthenticated());
    EXPECT_EQ(server.requests().size(), 0);
}

} // namespace
