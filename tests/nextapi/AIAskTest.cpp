/*
 * Checks how a question to the AI is encoded, sent and answered as a stream of events. Most tests
 * script the drive server's answer, let the client ask, and compare the events that come out with
 * the list expected; the drained result keeps the delivered events apart from the error that ended
 * the stream. The last test uses a scripted server instead, which records the request line,
 * headers and body as sent. A script has to be in place before the question goes out.
 */
#include "tests/nextapi/NextTestSupport.h"
#include "testserver/NextRoutes.h"

#include <QJsonDocument>

using namespace nubo;
using nubo::test::drain;
using nubo::test::Drained;
using nubo::test::TestTransport;
using nubo::testserver::DriveServer;
using nubo::testserver::NextRoutes;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;
using nubo::testserver::StreamScript;
using nubo::testserver::StreamStep;

namespace {

// Texts are compared byte for byte, so the order of the keys counts too. An empty history is left
// out just like an absent one, whereas an empty file list is still written as [].
TEST(AIAskRequestTest, WritesOneScopeKeyAndOnlyTheFieldsGiven) {
    const std::vector<AITurn> twoTurns = {{"user", "Q1"}, {"assistant", "A1"}};
    const struct {
        const char *name;
        AIAskRequest request;
        QByteArray json;
    } cases[] = {
        {"everything, nothing else",
         {AIScope::all(), "q", std::nullopt, std::nullopt, std::vector<AITurn>()},
         R"({"scope":{"all":true},"question":"q"})"},
        {"no files still writes the list",
         {AIScope::files({}), "q", std::nullopt, std::nullopt, std::nullopt},
         R"({"scope":{"fileIds":[]},"question":"q"})"},
        {"folder, provider, model and history",
         {AIScope::folder("d1"), "q", QString("local"), QString("m"), twoTurns},
         R"({"scope":{"folderId":"d1"},"question":"q","provider":"local","model":"m",)"
         R"("history":[{"role":"user","content":"Q1"},{"role":"assistant","content":"A1"}]})"},
        {"files",
         {AIScope::files({"f1", "f2"}), "q", std::nullopt, QString("m"), std::nullopt},
         R"({"scope":{"fileIds":["f1","f2"]},"question":"q","model":"m"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NextClient::encode(c.request), c.json) << c.name;
}

// Runs questions against the drive server. The routes are built from the server, so the server has
// to be declared before them, and it outlives them on destruction.
class AIAskTest : public ::testing::Test {
protected:
    // The drive server accepts the token it issued itself, so the transport's default token is
    // replaced before a client is made.
    void SetUp() override {
        server.start();
        transport.token = server.devToken();
    }
    NextClient client() const { return transport.client(server.baseUrl()); }
    // Plays the steps as the answer to one question and collects what the client delivers. The end
    // step is added here because drain() reads until the stream ends, and a script without one
    // leaves the connection open.
    Drained<AIEvent> answer(QList<StreamStep> steps) {
        steps.append(StreamStep::end());
        routes.scriptAsk(StreamScript{200, {}, steps});
        NextStream<AIEvent> events = client().aiAsk(question);
        return drain(events);
    }

    DriveServer server;
    NextRoutes routes{server};
    TestTransport transport;
    AIAskRequest question{AIScope::folder("d1"), "Quoi ?", std::nullopt, std::nullopt, std::nullopt};
};

TEST_F(AIAskTest, DeliversTheAnswerInOrderAndEndsWhenTheServerCloses) {
    const Drained<AIEvent> drained = answer({
        StreamStep::event("notice",
                          R"({"unindexed":[{"fileId":"f9","name":"Scan.pdf","status":"pending"}]})"),
        StreamStep::event("sources",
                          R"([{"n":1,"fileId":"f1","name":"Notes.txt","page":3,"text":"Bonjour."}])"),
        StreamStep::event("delta", R"({"text":"Hel"})"),
        StreamStep::event("delta", R"({"text":"lo"})"),
        StreamStep::event("done", R"({"empty":false,"usage":{"inputTokens":12},"stopReason":"end"})"),
    });
    // Fields missing from the JSON come back as std::nullopt: the usage has 12 input tokens and no
    // second number, and the two fields before it are unset.
    const QList<AIEvent> expected = {
        AIEvent::notice({{"f9", "Scan.pdf", "pending"}}),
        AIEvent::sourcesEvent({{1, "f1", "Notes.txt", 3, "Bonjour."}}),
        AIEvent::delta("Hel"),
        AIEvent::delta("lo"),
        AIEvent::doneEvent(
            {false, std::nullopt, std::nullopt, AIDone::Usage{12, std::nullopt}, QString("end")}),
    };
    EXPECT_EQ(drained.values, expected);
    EXPECT_EQ(drained.error, nullptr);

    // What the server received is the encoded question.
    ASSERT_EQ(routes.questions().size(), 1);
    // Qt's JSON objects sort their keys, so "question" precedes "scope" here although the client
    // writes the scope first. The exact bytes are checked in AIAskTransportTest.
    EXPECT_EQ(QJsonDocument(routes.questions().first()).toJson(QJsonDocument::Compact),
              R"({"question":"Quoi ?","scope":{"folderId":"d1"}})");
}

// An error event is a value like the others: it arrives in the list and leaves drained.error null.
// Only the server's closing ends the stream, so the deltas after "done" and "error" must still
// come through.
TEST_F(AIAskTest, DoneAndErrorAreNoEndOfTheStream) {
    const Drained<AIEvent> drained = answer({
        StreamStep::event("done", "{}"),
        StreamStep::event("delta", R"({"text":"encore"})"),
        StreamStep::event("error", R"({"code":"quota"})"),
        StreamStep::event("delta", R"({"text":" et encore"})"),
    });
    EXPECT_EQ(drained.values, QList<AIEvent>({AIEvent::doneEvent({}), AIEvent::delta("encore"),
                                              AIEvent::error("quota", ""), AIEvent::delta(" et encore")}));
    EXPECT_EQ(drained.error, nullptr);
}

// Three outcomes are possible. A bad "done" becomes an empty one, a bad "sources" an empty list,
// and an "error" without a usable code becomes "provider_error", losing even a valid message. A
// bad "notice" or "delta" gives nothing. Names are matched with their case, so "Delta" is unknown,
// and data without an event line is no delta either.
TEST_F(AIAskTest, BadlyFormedEventsAreDroppedOrFallBack) {
    const struct {
        const char *name;
        StreamStep step;
        std::optional<AIEvent> expected;
    } cases[] = {
        {"done not JSON", StreamStep::event("done", "oops"), AIEvent::doneEvent({})},
        {"error with a message", StreamStep::event("error", R"({"code":"c","message":"m"})"),
         AIEvent::error("c", "m")},
        {"error not JSON", StreamStep::event("error", "oops"), AIEvent::error("provider_error", "")},
        {"error without code", StreamStep::event("error", R"({"message":"m"})"),
         AIEvent::error("provider_error", "")},
        {"a source without n", StreamStep::event("sources", R"([{"fileId":"f","name":"n","text":"t"}])"),
         AIEvent::sourcesEvent({})},
        {"notice without unindexed", StreamStep::event("notice", "{}"), std::nullopt},
        {"notice with a bad element", StreamStep::event("notice", R"({"unindexed":[{"fileId":"f"}]})"),
         std::nullopt},
        {"delta without text", StreamStep::event("delta", "{}"), std::nullopt},
        {"Delta", StreamStep::event("Delta", R"({"text":"x"})"), std::nullopt},
        {"no event line", StreamStep::send("data: {\"text\":\"x\"}\n\n"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A marker after each case shows that the stream went on.
        const Drained<AIEvent> drained = answer({c.step, StreamStep::event("delta", R"({"text":"after"})")});
        // A dropped event leaves the marker alone in the list; one that falls back gives two
        // entries.
        QList<AIEvent> expected;
        if (c.expected) expected.append(*c.expected);
        expected.append(AIEvent::delta("after"));
        EXPECT_EQ(drained.values, expected);
    }
}

// A refusal has no events to deliver, so the list stays empty and the status and body become the
// stream's error. A token the server never issued gives unauthenticated.
TEST_F(AIAskTest, RefusalsEndTheStreamBeforeAnyEvent) {
    routes.scriptAsk(StreamScript{503, R"({"error":"busy"})", {}});
    NextStream<AIEvent> busy = client().aiAsk(question);
    const Drained<AIEvent> refused = drain(busy);
    EXPECT_TRUE(refused.values.isEmpty());
    EXPECT_EQ(refused.nextError(), NextError::server(503, "busy", ""));

    transport.token = QStringLiteral("not-issued");
    NextStream<AIEvent> unknown = client().aiAsk(question);
    EXPECT_EQ(drain(unknown).nextError(), NextError::unauthenticated());
}

// The script has no end step, so the connection can close only from the client's side, when the
// stream object goes out of scope. The server learns of that a little later, hence the wait.
TEST_F(AIAskTest, StoppingAfterTheFirstEventClosesTheConnection) {
    routes.scriptAsk(
        StreamScript{200, {}, {StreamStep::event("delta", R"({"text":"a"})")}}); // then stays open
    {
        NextStream<AIEvent> events = client().aiAsk(question);
        EXPECT_EQ(blockOn(events.next()), AIEvent::delta("a"));
    }
    EXPECT_TRUE(test::waitUntil([&] { return routes.closedByClient() == 1; }));
    EXPECT_EQ(routes.questions().size(), 1); // no further request
}

// The transport keeps its default token here, which is where "tok-1" in the Authorization header
// comes from.
TEST(AIAskTransportTest, SendsTheQuestionAsAnAuthenticatedEventStreamRequest) {
    ScriptedServer server;
    server.start();
    ScriptedReply reply;
    reply.header("Content-Type", "text/event-stream");
    reply.body = "event: delta\ndata: {\"text\":\"ok\"}\n\n";
    server.enqueue("POST", "/api/v1/ai/ask", reply);
    TestTransport transport;
    NextStream<AIEvent> events = transport.client(server.baseUrl())
                                     .aiAsk({AIScope::all(), "q", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(drain(events).values, QList<AIEvent>({AIEvent::delta("ok")}));
    const auto request = server.requests().first();
    EXPECT_EQ(request.requestLine, "POST /api/v1/ai/ask HTTP/1.1");
    EXPECT_EQ(request.body, R"({"scope":{"all":true},"question":"q"})");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");

    // Without a token the client fails the call by itself: no second reply is queued, and the
    // server's request count stays at 1.
    transport.token.reset();
    NextStream<AIEvent> refused = transport.client(server.baseUrl())
                                      .aiAsk({AIScope::all(), "q", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(drain(refused).nextError(), NextError::unauthenticated());
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
