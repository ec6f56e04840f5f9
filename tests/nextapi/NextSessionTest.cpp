/*
 * Checks what the network session does beneath a client: cookies, redirects and use from several
 * threads. Two scripted servers run side by side, so that the second is a separate origin. The
 * clients of a test share one transport's session, which is where state would carry over from one
 * call to the next.
 */
#include "tests/nextapi/NextTestSupport.h"

#include "platform/Actor.h"

#include <QThread>

using namespace nubo;
using nubo::test::failureOf;
using nubo::test::TestTransport;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

using OK = NextClient::OK;

class NextSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        other.start();
    }
    NextClient client() const { return transport.client(server.baseUrl()); }

    ScriptedServer server;
    ScriptedServer other; // another origin
    TestTransport transport;
};

TEST_F(NextSessionTest, CookiesAreNeitherKeptNorSent) {
    server.enqueue("GET", "/api/v1/a",
                   ScriptedReply::json(200, "{}").header("Set-Cookie", "session=secret; Path=/"));
    server.enqueue("GET", "/api/v1/b", ScriptedReply::json(200, "{}"));
    // Path=/ covers /api/v1/b, so a session with a cookie jar would send the cookie back on the
    // second call.
    blockOn(client().get<OK>("/a"));
    blockOn(client().get<OK>("/b"));
    EXPECT_EQ(server.requests().last().header("Cookie"), "");
}

TEST_F(NextSessionTest, FollowsRedirectsOnlyWithinTheOrigin) {
    server.enqueue("GET", "/api/v1/moved", ScriptedReply::json(302, "").header("Location", "/api/v1/here"));
    server.enqueue("GET", "/api/v1/here", ScriptedReply::json(200, R"({"ok":true})"));
    EXPECT_EQ(blockOn(client().get<OK>("/moved")).ok, true);

    const QByteArray away = other.baseUrl().toEncoded() + "api/v1/here";
    server.enqueue("GET", "/api/v1/away", ScriptedReply::json(302, "").header("Location", away));
    const NextError error = failureOf(client().get<OK>("/away"));
    // A refused redirect must reach the caller as a failure; cancelled would look like the
    // caller's own doing.
    EXPECT_NE(error.kind(), NextError::Kind::cancelled);
    EXPECT_EQ(other.requests().size(), 0); // the token never travels to another origin
}

// Qt's network manager belongs to one thread; the session keeps one per thread.
TEST_F(NextSessionTest, OneClientServesSeveralThreads) {
    server.enqueue("GET", "/api/v1/meta",
                   ScriptedReply::json(200, R"({"api":3,"version":"3","features":[]})"), -1);
    ActorThread worker(QStringLiteral("next-worker"));
    QObject *actor = new QObject;
    worker.adopt(actor);
    const NextClient shared = client();
    // The lambda runs on the actor's thread and starts its request there, through a copy of
    // shared.
    const ServerMeta there = blockOn(hop(actor, [shared] { return shared.meta(); }));
    const ServerMeta here = blockOn(shared.meta());
    EXPECT_EQ(there.api, 3);
    EXPECT_EQ(here, there);
    EXPECT_NE(QThread::currentThread(), worker.thread());
    // A QObject must be deleted on its own thread, so the deletion is posted to the worker.
    QMetaObject::invokeMethod(actor, &QObject::deleteLater);
}

} // namespace
