#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace nubo::testserver {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One piece of a streamed body: wait `delayMs`, then send `bytes`.
struct BodyChunk {
    int delayMs = 0;
    QByteArray bytes;
};

// A reply that a test queues for a route.
struct ScriptedReply {
    int status = 200;
    QByteArray reason;  // empty: the standard phrase of the status
    HeaderList headers; // sent in this order; Content-Length is added unless present or streamed
    QByteArray body;
    int delayMs = 0; // wait before the status line

    // Streamed body: `body` goes first, then each chunk after its delay. Sent with
    // chunked transfer encoding, or without a length and closed at the end.
    QList<BodyChunk> chunks;
    bool chunkedEncoding = true;

    // >= 0: close the connection once that many body bytes have been sent. A Qt
    // client sends a request again (even a POST) when the connection closes
    // before any byte of the answer, so drop after part of the body to have the
    // client see a transport error.
    qint64 dropAfterBodyBytes = -1;
    // Answer with "Connection: close" and close the connection afterwards.
    bool closeConnection = false;

    static ScriptedReply json(int status, const QByteArray &body);
    ScriptedReply &header(const QByteArray &name, const QByteArray &value);
    bool streamed() const { return !chunks.isEmpty(); }
};

// A request exactly as the server read it off the wire.
struct RecordedRequest {
    QByteArray requestLine; // without CRLF
    QByteArray method;      // as sent, case kept
    QByteArray target;      // raw: percent escapes and query kept
    QByteArray version;
    HeaderList headers; // in order, names with their original case
    QByteArray body;    // decoded when it came chunked
    int connection = 0; // serial number of the connection it came on (from 1)

    QByteArray path() const;                         // target without the query
    QByteArray header(const QByteArray &name) const; // first value, name compared without case
};

// An HTTP/1.1 server on 127.0.0.1 that answers with replies queued by the test
// and records every request. It serves from its own threads.
class ScriptedServer {
public:
    ScriptedServer() = default;
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    void start(); // listens on an ephemeral port; throws std::runtime_error on failure
    void stop();  // closes every connection and joins every thread

    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>/"

    // Queues `reply` for `method` and `path`, answered `times` times (-1: forever).
    // `path` is compared with the raw path of the request (query left out); a path
    // ending in "*" matches every path that starts with the rest. `method` "*"
    // matches every method. Exact routes win over prefixes, longer prefixes over
    // shorter ones. Without a match the answer is 404 with a JSON error body.
    void enqueue(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply, int times = 1);

    QList<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false on timeout.
    bool waitForRequests(int count, int timeoutMs) const;
    int connectionCount() const;
    void clearRequests();

private:
    struct Route {
        QByteArray method;
        QByteArray path;
        bool prefix = false;
        ScriptedReply reply;
        int remaining = 1;
    };

    void acceptLoop();
    void serve(int fd, int connection);
    ScriptedReply takeReply(const RecordedRequest &request);
    bool sendReply(int fd, const ScriptedReply &reply, bool close, bool headOnly);
    bool pause(int ms); // false when the server stops meanwhile
    void record(const RecordedRequest &request);
    void closeConnection(int fd);

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<std::thread> m_connectionThreads;
    std::set<int> m_openFds;
    int m_connections = 0;
    std::deque<Route> m_routes;
    QList<RecordedRequest> m_requests;
};

} // namespace nubo::testserver
