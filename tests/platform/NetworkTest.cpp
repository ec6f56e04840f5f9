/*
 * Drives the HTTP functions in nubo::net against a scripted server. A test enqueues replies for a
 * method and path, then get() resolves the path against the server and blocks on the exchange
 * coroutine. That coroutine sends through the pool's manager, puts a time limit on the transfer,
 * waits for the end and gathers the outcome in an Exchange. Tests that must act in the middle of a
 * transfer start the reply themselves and wait on it with net::finished.
 */
#include "platform/Network.h"

#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace nubo;
using nubo::test::blockOn;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// What a caller of the plumbing sees of one exchange.
struct Exchange {
    // Empty when no response arrived, as when nobody listens. A status does not prove success: a
    // 200 whose body is cut off comes with transportFailure set.
    std::optional<int> status;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool transportFailure = false;
    bool timedOut = false;
    QByteArray body;
};

// The address, headers, policy and token are taken by value, so the coroutine holds its own copies
// while it is suspended. The pool is only pointed to and must outlive the task.
QCoro::Task<Exchange> exchange(const net::ManagerPool *pool, QUrl url, Headers headers,
                               net::RequestPolicy policy, CancellationToken token) {
    net::ReplyGuard reply(
        net::start(pool->manager(), net::request(url, headers, policy), "GET", std::nullopt));
    // Started before the wait below, so that the limit of 10 seconds runs beside the transfer.
    QCoro::Task<void> watchdog = net::watchTransfer(reply.get(), 10);
    co_await net::finished(reply.get(), token);
    // Waiting for the watchdog as well means that nothing of this exchange still sleeps on the
    // clock when the result is returned; the time limit test counts sleepers to check this.
    co_await std::move(watchdog);
    co_return Exchange{net::status(reply.get()), reply->error(), net::isTransportFailure(reply.get()),
                       net::timedOut(reply.get()), reply->readAll()};
}

class NetworkTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so scripted replies, recorded requests and
    // managers do not carry over.
    void SetUp() override { server.start(); }

    Exchange get(const QByteArray &path, Headers headers = {}, net::RequestPolicy policy = {},
                 CancellationToken token = CancellationToken::none()) {
        // A path with a leading slash, such as "/here", replaces the whole path of the base
        // address.
        const QUrl url = server.baseUrl().resolved(QUrl(QString::fromLatin1(path)));
        return blockOn(exchange(&pool, url, std::move(headers), policy, std::move(token)));
    }

    // Declared before pool and therefore destroyed after it, so the managers go while the server
    // still exists.
    ScriptedServer server;
    net::ManagerPool pool;
};

TEST_F(NetworkTest, RedirectsAreFollowedWithinTheOriginOnly) {
    ScriptedServer elsewhere;
    elsewhere.start();
    const Headers secret{{"Authorization", "Bearer tok"}};
    server.enqueue("GET", "/here",
                   ScriptedReply::json(307, "{}").header("Location", server.baseUrl().toEncoded() + "there"),
                   -1); // Qt may send the first request twice on a reused connection
    server.enqueue("GET", "/there", ScriptedReply::json(200, "arrived"));
    const Exchange followed = get("/here", secret);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "arrived");
    // The last request is the one for /there, so the header must survive a redirect within the
    // same origin.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer tok");

    server.enqueue("GET", "/away",
                   ScriptedReply::json(302, "{}").header("Location", elsewhere.baseUrl().toEncoded() + "x"));
    const Exchange refused = get("/away", secret);
    // The refused redirect shows as an error on the reply and not as an exception.
    EXPECT_NE(refused.error, QNetworkReply::NoError);
    EXPECT_NE(refused.status, 200);
    EXPECT_TRUE(elsewhere.requests().isEmpty()); // the token never left for the other origin
}

TEST_F(NetworkTest, CookiesAreNeitherKeptNorSent) {
    // Even a request that asks for cookies gets none: the managers' jar keeps nothing.
    for (const bool cookies : {false, true}) {
        // Drops the requests of the first round, or the count of 2 below would fail in the second.
        server.clearRequests();
        server.enqueue("GET", "/a",
                       ScriptedReply::json(200, "{}").header("Set-Cookie", "session=secret; Path=/"));
        server.enqueue("GET", "/b", ScriptedReply::json(200, "{}"));
        net::RequestPolicy policy;
        policy.cookies = cookies;
        get("/a", {}, policy);
        get("/b", {}, policy);
        ASSERT_EQ(server.requests().size(), 2);
        // This is the request for /b, which would carry session=secret if the cookie set by /a had
        // been kept.
        EXPECT_EQ(server.requests().last().header("Cookie"), "") << cookies;
    }
}

TEST_F(NetworkTest, CancellingAbortsTheReplyInFlight) {
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("GET", "/slow", slow, -1);
    const QUrl url = server.baseUrl().resolved(QUrl("slow"));
    // The token is cancelled either before the wait begins or 50 ms into it, and both must end the
    // same way.
    for (const bool whileWaiting : {false, true}) {
        net::ReplyGuard reply(net::start(pool.manager(), net::request(url, {}), "GET", std::nullopt));
        CancellationToken token;
        // The lambda cancels its own copy of the token, so copies must share one state for the
        // waiting side to notice.
        if (whileWaiting)
            QTimer::singleShot(50, [token] { token.cancel(); });
        else
            token.cancel();
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_THROW(blockOn(net::finished(reply.get(), token)), CancelledError) << whileWaiting;
        EXPECT_LT(elapsed.elapsed(), 60'000) << whileWaiting; // far below the server's delay
        // When the exception reaches the caller the reply has already ended; it is not left
        // running in the background.
        EXPECT_TRUE(reply->isFinished()) << whileWaiting;
        EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError) << whileWaiting;
    }
}

TEST_F(NetworkTest, ConnectionFailuresAreTransportFailuresEvenWithAStatus) {
    // Only 100 of the 4000 bytes are sent, so the head with its status arrives but the body never
    // completes.
    ScriptedReply cut = ScriptedReply::json(200, QByteArray(4000, 'x'));
    cut.dropAfterBodyBytes = 100;
    server.enqueue("GET", "/cut", cut);
    server.enqueue("GET", "/missing", ScriptedReply::json(404, "{}"));
    server.enqueue("GET", "/broken", ScriptedReply::json(500, "{}"));
    struct Case {
        const char *path;
        std::optional<int> status;
        bool transportFailure;
    };
    const Case cases[] = {
        {"/cut", 200, true},      // the body was cut off after its head
        {"/missing", 404, false}, // answers: the status tells
        {"/broken", 500, false},
    };
    for (const Case &c : cases) {
        const Exchange e = get(c.path);
        EXPECT_EQ(e.status, c.status) << c.path;
        EXPECT_EQ(e.transportFailure, c.transportFailure) << c.path;
        // All three cases carry an error, so the error alone cannot tell an answer such as 404
        // from a broken connection; transportFailure does.
        EXPECT_NE(e.error, QNetworkReply::NoError) << c.path;
    }
    server.stop(); // nobody listening: no status at all
    const Exchange refused = get("/x");
    EXPECT_EQ(refused.status, std::nullopt);
    EXPECT_TRUE(refused.transportFailure);

    EXPECT_FALSE(net::isConnectionError(QNetworkReply::NoError));
    // Cancelling and timing out count as connection errors as well, whereas HTTP error answers and
    // a refusing proxy, listed below, do not.
    for (const auto code : {QNetworkReply::ConnectionRefusedError, QNetworkReply::RemoteHostClosedError,
                            QNetworkReply::OperationCanceledError, QNetworkReply::TimeoutError})
        EXPECT_TRUE(net::isConnectionError(code)) << code;
    for (const auto code : {QNetworkReply::ContentNotFoundError, QNetworkReply::InternalServerError,
                            QNetworkReply::ProxyConnectionRefusedError})
        EXPECT_FALSE(net::isConnectionError(code)) << code;
}

TEST_F(NetworkTest, TheWholeTransferEndsOnTheProgramsClock) {
    // Time on this clock moves by advance(), so the limit of 10 seconds is reached without a real
    // wait.
    test::ManualTime time;
    ScriptedReply slow = ScriptedReply::json(200, "{}");
    slow.chunks = {{600'000, "late"}}; // not while the test runs
    server.enqueue("GET", "/slow", slow);
    server.enqueue("GET", "/quick", ScriptedReply::json(200, "{}"));
    const QUrl url = server.baseUrl().resolved(QUrl("slow"));
    net::ReplyGuard reply(net::start(pool.manager(), net::request(url, {}), "GET", std::nullopt));
    QCoro::Task<void> watchdog = net::watchTransfer(reply.get(), 10);
    // The watchdog must be asleep before the clock moves; an earlier advance would not count
    // towards its limit.
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(9.9);
    EXPECT_FALSE(reply->isFinished());
    // Brings the total to 10 seconds, exactly the limit; at 9.9 the reply was still running.
    time->advance(0.1);
    // Returns without throwing: a timeout is reported through the reply, unlike cancelling, which
    // raises CancelledError.
    blockOn(net::finished(reply.get(), CancellationToken::none()));
    blockOn(std::move(watchdog));
    EXPECT_TRUE(net::timedOut(reply.get()));
    EXPECT_TRUE(net::isTransportFailure(reply.get()));

    // A transfer that ends leaves nothing waiting on the clock.
    const Exchange quick = get("/quick");
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(time->sleeperCount(), 0);
}

// A manager belongs to one thread: each thread gets its own, and keeps it.
TEST_F(NetworkTest, EachThreadSendsThroughItsOwnManager) {
    server.enqueue("GET", "/x", ScriptedReply::json(200, "{}"), -1);
    QNetworkAccessManager *mine = pool.manager();
    EXPECT_EQ(pool.manager(), mine);
    // Both flags are atomic because the worker writes them and the test's thread reads them.
    std::atomic<int> answered = 0;
    std::atomic<bool> ownManager = true;
    QThread *worker = QThread::create([&] {
        if (pool.manager() == mine) ownManager = false;
        const QUrl url = server.baseUrl().resolved(QUrl("x"));
        const net::RequestPolicy policy;
        if (blockOn(exchange(&pool, url, {}, policy, CancellationToken::none())).status == 200) ++answered;
    });
    worker->start();
    // Sends from this thread while the worker may be sending too, each through its own manager.
    EXPECT_EQ(get("/x").status, 200);
    EXPECT_TRUE(worker->wait(10000));
    // The caller owns a thread made by QThread::create, and Qt requires it to have finished before
    // it is deleted.
    delete worker;
    EXPECT_TRUE(ownManager);
    EXPECT_EQ(answered, 1);
}

} // namespace
