// Requests with a large body leave Qt's manager for BodySender: the same
// requests through both must put the same head on the wire and give the same
// Result, and the sender's own parts (kept connections, the one retry,
// cancellation, time-outs) must hold.

#include "core/api/NetworkSession.h"
#include "core/model/DriveError.h"
#include "tests/core/api/ClientTestSupport.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>

namespace nubo::test {

namespace {

// The tests move the threshold instead of the body size. The fixture passes -1 for the session
// that stays with Qt's manager and 0 for the one that uses BodySender, so a body of a few bytes is
// enough to compare the two.
SessionConfiguration largeBodiesFrom(qint64 bytes) {
    SessionConfiguration configuration = APIClient::defaultConfiguration();
    configuration.largeBody = bytes;
    return configuration;
}

// A POST such as APIClient builds, with a body the test names.
HTTPRequest postTo(const QUrl &url, const QByteArray &body) {
    HTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("User-Agent", "Nubo-test/1.0");
    request.setHeader("Accept", "application/json");
    request.setHeader("X-NBO-CSRF", "1");
    request.setHeader("Authorization", "Bearer tok-1");
    request.setHeader("Content-Type", "application/octet-stream");
    request.body = body;
    return request;
}

// What a recorded request shows of the client, but for the content codings it
// accepts (Qt names those it decodes; BodySender asks for none).
std::string wireHead(const RecordedRequest &request) {
    // Headers keep their recorded order, so a different order counts as a difference too. Only the
    // value of Accept-Encoding is masked: its name and place must still match.
    QByteArrayList lines{request.requestLine};
    for (const auto &[name, value] : request.headers)
        lines.append(name + ": " + (name.compare("accept-encoding", Qt::CaseInsensitive) == 0 ? "…" : value));
    return lines.join('\n').toStdString();
}

// Repeated names stay on separate lines, so an answer whose equal headers were merged or reordered
// gives a different text.
std::string lines(const HeaderList &headers) {
    QByteArrayList result;
    for (const auto &[name, value] : headers)
        result.append(name + ": " + value);
    return result.join('\n').toStdString();
}

// Runs the task to its end and hands back what it threw, or null when it succeeded; the result
// itself is dropped. Callers test the pointer or pass it to driveErrorIn().
std::exception_ptr errorOf(QCoro::Task<NetworkSession::Result> task) {
    try {
        blockOn(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A server on the test's thread that answers the requests of each connection
// as its script says, one step per request: an answer (closing the
// connection after it or not), a close without an answer, or nothing.
class RawServer {
public:
    struct Step {
        QByteArray answer;
        bool close = false;
    };
    // An answer; with `close`, one that says so and closes the connection.
    static Step answer(const QByteArray &body, bool close = false) {
        // The length is computed from the body: "{}" announces 2 bytes. Without `close` there is
        // no Connection header, so under HTTP/1.1 the client may keep the connection for its next
        // request.
        return {"HTTP/1.1 200 OK\r\n" + QByteArray(close ? "Connection: close\r\n" : "") +
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                close};
    }
    static Step closes() { return {{}, true}; }
    static Step silent() { return {}; }

    // How the server takes a connection: it reads requests and follows its
    // script; it reads nothing at all; it answers the first step at once.
    enum class Mode { requests, stall, greet };

    // Connection i follows scripts[i], later ones the last script.
    explicit RawServer(QList<QList<Step>> scripts, Mode mode = Mode::requests)
        : m_scripts(std::move(scripts))
        , m_mode(mode) {
        // No port is given, so the system picks a free one and url() reads it back. Each RawServer
        // alive at the same time therefore has an address of its own.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    // The scheme is only text in the address: the server speaks plain TCP even when the address
    // says https, which the TLS case relies on.
    QUrl url(const QString &scheme = QStringLiteral("http")) const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/up").arg(scheme).arg(m_server.serverPort()));
    }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }
    qint64 received() const { return m_received; }
    int closedByClient() const { return int(m_closed.size()); }
    // A stalled server reads again, up to the end of each connection.
    void resume() {
        for (auto &[socket, peer] : m_peers) {
            // Zero lifts the limit set in accept(). The direct readAll() below is needed as well,
            // because bytes that are already buffered need not raise another readyRead.
            socket->setReadBufferSize(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            socket->readAll();
        }
    }

private:
    struct Peer {
        QList<Step> steps;
        QByteArray buffer;
    };

    void accept() {
        // One newConnection signal may stand for several waiting connections, so the queue is
        // emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(&m_server);
            Peer &peer = m_peers[socket];
            // Must come before the count goes up. With two scripts, the third connection sees
            // m_connections == 2 and takes index min(2, 1) = 1, the last script.
            peer.steps = m_scripts.at(std::min<qsizetype>(m_connections, m_scripts.size() - 1));
            ++m_connections;
            if (m_mode == Mode::greet) {
                m_closing.insert(socket);
                // Sent without waiting for a request. disconnectFromHost() still writes out what
                // is pending before it closes.
                socket->write(peer.steps.first().answer);
                socket->disconnectFromHost();
            } else if (m_mode == Mode::stall) {
                // With a full read buffer Qt stops taking bytes from the system, so TCP's flow
                // control in the end holds up the client's writing.
                socket->setReadBufferSize(64 * 1024);
                // Reads the first bytes only, then lets the kernel's buffers fill.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // In this mode m_received is at most 1024. It shows that a request has begun
                    // to arrive, not how much was sent.
                    if (m_received == 0) m_received = socket->read(1024).size();
                });
            } else {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
            // One lost connection can raise both errorOccurred and disconnected; the set counts it
            // once. Sockets in m_closing are left out because the server itself ended them, so
            // closedByClient() counts only the others.
            const auto closed = [this, socket] {
                if (!m_closing.contains(socket) && !m_closed.contains(socket)) m_closed.insert(socket);
            };
            QObject::connect(socket, &QTcpSocket::disconnected, socket, closed);
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, closed);
        }
    }

    // A readyRead may bring part of a request or more than one. Bytes are therefore collected per
    // connection, and the loop takes out each complete request until the rest is too short.
    void read(QTcpSocket *socket) {
        Peer &peer = m_peers[socket];
        const QByteArray bytes = socket->readAll();
        m_received += bytes.size();
        peer.buffer += bytes;
        for (;;) {
            const qsizetype end = peer.buffer.indexOf("\r\n\r\n");
            if (end < 0) return;
            qint64 length = 0;
            // Only the head is searched, so a body holding the same words cannot change the
            // length. The name with its colon is 15 characters, and trimmed() drops the "\r" that
            // splitting at "\n" leaves behind. Without the header the length stays 0.
            for (const QByteArray &line : peer.buffer.left(end).split('\n')) {
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a body of 4
            // bytes, the request is complete at 108 bytes.
            if (peer.buffer.size() < end + 4 + length) return;
            peer.buffer.remove(0, end + 4 + length);
            ++m_requests;
            // A connection that has used up its script stays open and gets no further answer,
            // though its requests are still counted.
            const Step step = peer.steps.isEmpty() ? silent() : peer.steps.takeFirst();
            if (!step.answer.isEmpty()) socket->write(step.answer);
            if (step.close) {
                // Marked before closing, because disconnected can be emitted from within
                // disconnectFromHost() and would then count as a close by the client.
                m_closing.insert(socket);
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QList<QList<Step>> m_scripts;
    Mode m_mode;
    // A std::map keeps references to its entries valid while others are added, so a `Peer &`
    // survives further connections.
    std::map<QTcpSocket *, Peer> m_peers;
    QSet<QTcpSocket *> m_closing;
    int m_connections = 0;
    int m_requests = 0;
    qint64 m_received = 0;
    QSet<QTcpSocket *> m_closed;
    QTcpServer m_server; // last: its connections go first, while what they count still lives
};

// Each test gets fresh sessions and a fresh server, so no kept connection passes from one test to
// the next. Within a test the sessions are shared by all cases.
class BodySenderTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    ScriptedServer server;
    NetworkSession qt{largeBodiesFrom(-1)};
    NetworkSession sender{largeBodiesFrom(0)};
};

} // namespace

TEST_F(BodySenderTest, SendsWhatQtSendsAndReadsAnswersAsQtDoes) {
    // The last three bytes differ from the rest, so a lost or shifted end shows when the bodies
    // are compared.
    const QByteArray payload = QByteArray(3000, 'p') + "end";
    struct Case {
        const char *name;
        QList<std::pair<QByteArray, ScriptedReply>> replies; // by path, in the order they are asked for
    };
    ScriptedReply twice = ScriptedReply::json(201, R"({"ok":true})");
    // The two X-Twice headers are kept apart by another one, so both their number and their place
    // are checked.
    twice.header("X-Twice", "a").header("X-Other", "b").header("X-Twice", "c");
    ScriptedReply chunked = ScriptedReply::json(200, "first ");
    chunked.chunks = {{0, "second "}, {20, "third"}};
    ScriptedReply toClose = chunked;
    toClose.chunkedEncoding = false;
    const ScriptedReply moved = ScriptedReply::json(200, R"({"moved":true})");
    const auto redirect = [](int status) {
        ScriptedReply reply = ScriptedReply::json(status, "{}");
        // The address is relative: the client has to resolve it against the request's own before
        // it can go on.
        reply.header("Location", "/moved?x=1");
        return reply;
    };
    const std::vector<Case> cases{
        {"repeated headers", {{"/up", twice}}},
        {"an error status", {{"/up", ScriptedReply::json(409, R"({"error":"conflict"})")}}},
        {"a chunked body", {{"/up", chunked}}},
        {"a body up to the close", {{"/up", toClose}}},
        {"303 goes on as a GET", {{"/up", redirect(303)}, {"/moved", moved}}},
    };
    for (const Case &c : cases) {
        std::vector<NetworkSession::Result> results;
        std::vector<QList<RecordedRequest>> recorded;
        // Qt goes first, so results[0] and recorded[0] are the reference. Replies are queued anew
        // and the record is cleared for each session, so neither sees the other's requests.
        for (const NetworkSession *session : {&qt, &sender}) {
            server.clearRequests();
            for (const auto &[path, reply] : c.replies)
                server.enqueue("*", path, reply);
            results.push_back(blockOn(session->send(postTo(server.baseUrl().resolved(QUrl("up")), payload))));
            recorded.push_back(server.requests());
        }
        const NetworkSession::Result &want = results[0];
        const NetworkSession::Result &got = results[1];
        EXPECT_EQ(got.response.statusCode, want.response.statusCode) << c.name;
        EXPECT_EQ(got.response.url, want.response.url) << c.name;
        EXPECT_EQ(lines(got.response.headers), lines(want.response.headers)) << c.name;
        EXPECT_EQ(got.body, want.body) << c.name;
        // Fatal, because the loop below uses the same index in both lists.
        ASSERT_EQ(recorded[1].size(), recorded[0].size()) << c.name;
        for (qsizetype i = 0; i < recorded[0].size(); ++i) {
            EXPECT_EQ(wireHead(recorded[1][i]), wireHead(recorded[0][i])) << c.name;
            EXPECT_EQ(recorded[1][i].body, recorded[0][i].body) << c.name;
        }
    }

    // A 307 sends the same request again at the new address. (Qt's manager
    // sometimes sends it twice to the old one, and fails.)
    server.clearRequests();
    server.enqueue("*", "/up", redirect(307));
    server.enqueue("*", "/moved", moved);
    const NetworkSession::Result result = blockOn(sender.send(postTo(server.baseUrl().resolved(QUrl("up")), payload)));
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.response.url, server.baseUrl().resolved(QUrl("moved?x=1")));
    EXPECT_EQ(result.body, R"({"moved":true})");
    const QList<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].requestLine, "POST /moved?x=1 HTTP/1.1");
    // The whole list is compared, so Authorization and Content-Type must survive a redirect within
    // the same origin.
    EXPECT_EQ(sent[1].headers, sent[0].headers);
    EXPECT_EQ(sent[1].body, payload);
    // The answer is asked for without a content coding.
    EXPECT_TRUE(sent[0].headers.contains(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity"))));
}

TEST_F(BodySenderTest, FailuresOfTheConnectionAreOfflineAsWithQt) {
    ScriptedReply cut = ScriptedReply::json(200, QByteArray(4000, 'x'));
    cut.dropAfterBodyBytes = 100;
    // A second server has another port and so is another origin. The check at the end of the test
    // makes sure that neither the body nor the token reached it.
    ScriptedServer elsewhere;
    elsewhere.start();
    ScriptedReply away = ScriptedReply::json(307, "{}");
    away.header("Location", elsewhere.baseUrl().resolved(QUrl("up")).toEncoded());
    RawServer nonsense({{{"NONSENSE\r\n\r\n", true}}});
    // A TLS client opens with a handshake, not with an HTTP head. A server waiting for a request
    // would stay silent, so this one speaks first.
    RawServer greeting({{{"NONSENSE\r\n\r\n", true}}}, RawServer::Mode::greet);
    RawServer badLength({{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", true}}});
    QUrl refused;
    {
        // Closed at the end of the block, which leaves a port that was free a moment ago and that
        // nobody is expected to listen on.
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        refused = QUrl(QStringLiteral("http://127.0.0.1:%1/up").arg(closed.serverPort()));
    }
    struct Case {
        const char *name;
        QUrl url;
        std::optional<ScriptedReply> reply;
        bool qtToo = true; // Qt takes two different lengths for one
    };
    const QUrl up = server.baseUrl().resolved(QUrl("up"));
    const std::vector<Case> cases{
        {"a body cut short", up, cut},
        {"a redirect to another origin", up, away},
        {"no HTTP answer", nonsense.url(), std::nullopt},
        {"two lengths", badLength.url(), std::nullopt, false},
        {"nobody listening", refused, std::nullopt},
        {"no TLS where TLS is asked for", greeting.url(QStringLiteral("https")), std::nullopt},
    };
    for (const Case &c : cases) {
        for (const NetworkSession *session : {&qt, &sender}) {
            if (session == &qt && !c.qtToo) continue;
            if (c.reply) server.enqueue("POST", "/up", *c.reply);
            const DriveError error = driveErrorIn(errorOf(session->send(postTo(c.url, "body"))));
            EXPECT_EQ(error.kind(), DriveError::Kind::offline)
                << c.name << (session == &qt ? " (Qt)" : " (sender)");
        }
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(BodySenderTest, KeepsConnectionsAndRetriesAClosedOneOnce) {
    using Step = RawServer::Step;
    const Step ok = RawServer::answer("{}");
    // `connections` is what pins the number of attempts. In the third case the first connection
    // closes on "two" and so does the second: a further retry would make it 3 instead of 2.
    struct Case {
        const char *name;
        QList<QList<Step>> scripts;
        bool secondSucceeds;
        int connections;
    };
    const std::vector<Case> cases{
        {"kept and reused", {{ok, ok}}, true, 1},
        {"closed meanwhile: sent again on a new one", {{ok, RawServer::closes()}, {ok}}, true, 2},
        {"sent again once only", {{ok, RawServer::closes()}, {RawServer::closes()}}, false, 2},
        {"closed by the answer: not kept", {{RawServer::answer("{}", true)}, {ok}}, true, 2},
    };
    for (const Case &c : cases) {
        // A new server per case means a new address, so the sender cannot reuse a connection kept
        // from the case before.
        RawServer raw(c.scripts);
        EXPECT_EQ(blockOn(sender.send(postTo(raw.url(), "one"))).response.statusCode, 200) << c.name;
        ASSERT_TRUE(waitUntil([&] { return raw.connections() == 1 && raw.requests() == 1; })) << c.name;
        // Gives a close by the first answer time to reach the sender before the second request
        // starts.
        settle();
        const std::exception_ptr second = errorOf(sender.send(postTo(raw.url(), "two")));
        if (c.secondSucceeds)
            EXPECT_FALSE(second) << c.name;
        else
            EXPECT_EQ(driveErrorIn(second).kind(), DriveError::Kind::offline) << c.name;
        // An attempt too many could still be arriving, so events run before the connections are
        // counted.
        settle();
        EXPECT_EQ(raw.connections(), c.connections) << c.name;
    }
}

TEST_F(BodySenderTest, CancellingMidBodyEndsAsCancelledAndClosesTheConnection) {
    RawServer stalled({{RawServer::silent()}}, RawServer::Mode::stall);
    CancellationToken token;
    auto outcome = std::make_shared<Outcome<NetworkSession::Result>>();
    // 64 MiB is far more than the server's 64 KiB buffer, so the body is still being written when
    // the token is cancelled.
    auto running = capture(sender.send(postTo(stalled.url(), QByteArray(64 << 20, 'b')), token), outcome);
    ASSERT_TRUE(waitUntil([&] { return stalled.received() > 0; }));
    EXPECT_FALSE(outcome->done);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    // The session lets CancelledError itself through. APIClient's callers get a DriveError of kind
    // cancelled instead.
    EXPECT_THROW(std::rethrow_exception(outcome->error), CancelledError);
    // The server notices the end of the connection only after reading the bytes queued before it.
    stalled.resume();
    EXPECT_TRUE(waitUntil([&] { return stalled.closedByClient() == 1; }));
}

TEST_F(BodySenderTest, TimesOut) {
    // Without any transfer for the request's time-out (real time, as Qt's).
    RawServer silent({{RawServer::silent()}});
    HTTPRequest quiet = postTo(silent.url(), "body");
    quiet.timeout = 0.3;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(driveErrorIn(errorOf(sender.send(quiet))).kind(), DriveError::Kind::offline);
    // 50 ms of slack allow for a coarse timer. There is no upper limit, so a slow machine does not
    // fail the test.
    EXPECT_GE(clock.elapsed(), 250);

    // The whole exchange, on the program's clock.
    ManualTime time;
    SessionConfiguration configuration = largeBodiesFrom(0);
    configuration.resourceTimeout = 50;
    NetworkSession bounded(configuration);
    auto outcome = std::make_shared<Outcome<NetworkSession::Result>>();
    auto running = capture(bounded.send(postTo(silent.url(), "body")), outcome);
    // The time-out must already be waiting on the clock, or the seconds advanced below would not
    // count towards it.
    ASSERT_TRUE(time->waitForSleepers(1, 20000));
    // The count includes the request from the first half of the test, which went to the same
    // server.
    ASSERT_TRUE(waitUntil([&] { return silent.requests() == 2; }));
    // One second short of the limit of 50 nothing may end; the next second must end it.
    time->advance(49);
    settle();
    EXPECT_FALSE(outcome->done);
    time->advance(1);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(driveErrorOf(*outcome).kind(), DriveError::Kind::offline);
}

} // namespace nubo::test
