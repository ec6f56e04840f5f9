/*
 * Runs a small HTTP/1.x server on the loopback interface that answers from a table of prepared
 * replies and keeps the requests it reads. One thread accepts connections and starts a thread for
 * each; that thread reads a request, records it, picks a reply and sends it, until either side
 * wants to close. The route table, the recorded requests and the set of open sockets are guarded
 * by m_mutex, while m_changed wakes those who wait for a request or sit out a delay. stop() shuts
 * the sockets down to unblock the threads, joins them, and only then closes the listening socket.
 */
#include "testserver/ScriptedServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace nubo::testserver {

namespace {

// Buffered reading of one connection.
class Reader {
public:
    // Keep one Reader for the whole connection: bytes received past the end of one request stay in
    // its buffer and begin the next. The descriptor is borrowed, not closed here.
    explicit Reader(int fd)
        : m_fd(fd) {}

    // One line without its CRLF (a bare LF is accepted too); false at end of stream.
    bool readLine(QByteArray &line) {
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) < 0) {
            if (!fill()) return false;
        }
        line = m_buffer.left(end);
        if (line.endsWith('\r')) line.chop(1);
        m_buffer.remove(0, end + 1);
        return true;
    }

    // `out` is set only on success; a size of 0 succeeds without touching the socket.
    bool readExact(qint64 size, QByteArray &out) {
        while (m_buffer.size() < size) {
            if (!fill()) return false;
        }
        out = m_buffer.left(size);
        m_buffer.remove(0, size);
        return true;
    }

private:
    bool fill() {
        char chunk[16384];
        for (;;) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // A signal merely interrupts the call, so it is retried. A result of 0 is the end of
            // the stream, which is also what a shutdown() from stop() produces.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_buffer.append(chunk, n);
            return true;
        }
    }

    int m_fd;
    QByteArray m_buffer;
};

bool writeAll(int fd, const QByteArray &bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return where SIGPIPE would otherwise end the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

bool sameName(const QByteArray &a, const QByteArray &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Joins the chunks into `body`: "5;x=1", "hello", "0" and an empty line give "hello". The size is
// hexadecimal, and anything after a semicolon is ignored.
bool readChunkedBody(Reader &reader, QByteArray &body) {
    for (;;) {
        QByteArray sizeLine;
        if (!reader.readLine(sizeLine)) return false;
        const qsizetype extension = sizeLine.indexOf(';');
        if (extension >= 0) sizeLine.truncate(extension);
        bool ok = false;
        const qint64 size = sizeLine.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return false;
        if (size == 0) break;
        QByteArray data;
        QByteArray lineEnd;
        // The data is followed by its own line end, which must be consumed or it would be read as
        // the next size line.
        if (!reader.readExact(size, data) || !reader.readLine(lineEnd)) return false;
        body += data;
    }
    QByteArray trailer; // trailer fields are read and dropped
    do {
        if (!reader.readLine(trailer)) return false;
    } while (!trailer.isEmpty());
    return true;
}

// Reads one request; false when the connection ends or the request is malformed.
bool readRequest(Reader &reader, int fd, RecordedRequest &request) {
    // Empty lines before the request line are skipped, such as a stray line end left after the
    // previous body.
    do {
        if (!reader.readLine(request.requestLine)) return false;
    } while (request.requestLine.isEmpty());
    const QList<QByteArray> parts = request.requestLine.split(' ');
    // Exactly three parts separated by single spaces are accepted, as in "GET /a HTTP/1.1"; a
    // doubled space gives a fourth, empty part and fails.
    if (parts.size() != 3) return false;
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];

    for (;;) {
        QByteArray line;
        if (!reader.readLine(line)) return false;
        if (line.isEmpty()) break;
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon (-1) as well as one with an empty name (0).
        if (colon <= 0) return false;
        request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    // A client that sent this header may hold its body back until it sees the interim answer, so
    // it must go out before the body is read.
    if (sameName(request.header("Expect"), "100-continue") && !writeAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    // Chunked encoding is checked first, so a Content-Length beside it is ignored.
    if (request.header("Transfer-Encoding").toLower().contains("chunked"))
        return readChunkedBody(reader, request.body);
    const QByteArray length = request.header("Content-Length");
    // With neither header the request has no body; reading on would block or eat into the next
    // request.
    if (length.isEmpty()) return true;
    bool ok = false;
    const qint64 size = length.toLongLong(&ok);
    return ok && size >= 0 && reader.readExact(size, request.body);
}

// HTTP/1.0 closes unless keep-alive is asked for; other versions stay open unless close is asked
// for.
bool wantsClose(const RecordedRequest &request) {
    const QByteArray connection = request.header("Connection").toLower();
    if (request.version == "HTTP/1.0") return !connection.contains("keep-alive");
    return connection.contains("close");
}

// Used when a reply brings no reason of its own; a status not listed gets the neutral "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace

ScriptedReply ScriptedReply::json(int status, const QByteArray &body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return reply;
}

// Appends without replacing, so the same name given twice is sent twice. Returning the reply lets
// calls be chained.
ScriptedReply &ScriptedReply::header(const QByteArray &name, const QByteArray &value) {
    headers.append({name, value});
    return *this;
}

QByteArray RecordedRequest::path() const {
    // Routes are matched without the query: "/a?x=1" gives "/a", while `target` keeps the whole
    // text.
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray RecordedRequest::header(const QByteArray &name) const {
    // The first header of that name wins; a missing header and an empty value both give an empty
    // array.
    for (const auto &[key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return {};
}

ScriptedServer::~ScriptedServer() {
    stop();
}

void ScriptedServer::start() {
    // A second call while running does nothing. After stop() the server can start again, usually
    // on another port, with its routes and recorded requests kept.
    if (m_listenFd >= 0) return;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("scripted server: socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one, for
    // baseUrl().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
    }
    m_listenFd = fd;
    m_port = ntohs(address.sin_port);
    m_stopping = false;
    // The thread comes last because acceptLoop reads the descriptor and the stopping flag set
    // above.
    m_acceptThread = std::thread(&ScriptedServer::acceptLoop, this);
}

void ScriptedServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_listenFd < 0) return;
        // Set under the lock together with the shutdowns, so a connection being accepted is either
        // already in m_openFds or meets this flag in acceptLoop.
        m_stopping = true;
        for (int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        ::shutdown(m_listenFd, SHUT_RDWR); // wakes the blocked accept()
    }
    // Wakes the replies waiting in pause(), which would otherwise sit out their delay before the
    // join.
    m_changed.notify_all();
    // Joined without the lock, since the accept and connection threads need it to finish.
    m_acceptThread.join();
    // The accept thread is gone: no connection thread can be added any more.
    for (std::thread &thread : m_connectionThreads)
        thread.join();
    m_connectionThreads.clear();
    ::close(m_listenFd);
    m_listenFd = -1;
}

QUrl ScriptedServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

void ScriptedServer::enqueue(const QByteArray &method, const QByteArray &path, const ScriptedReply &reply,
                             int times) {
    Route route{method, path, path.endsWith('*'), reply, times};
    if (route.prefix) route.path.chop(1);
    std::lock_guard lock(m_mutex);
    m_routes.push_back(std::move(route));
}

QList<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedServer::waitForRequests(int count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    // Counts the requests held since the last clearRequests(), including those that came before
    // this call; gives false if the time runs out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

int ScriptedServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void ScriptedServer::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void ScriptedServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Taken after accept4() returns, so a blocked accept does not hold the lock that the other
        // threads need.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) {
            // These errors concern one call or one connection, so accepting goes on; any other
            // error ends the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        const int on = 1; // streamed pieces leave at once
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Registered before its thread starts, so stop() can shut the socket down from the first
        // read on.
        m_openFds.insert(fd);
        m_connectionThreads.emplace_back(&ScriptedServer::serve, this, fd, ++m_connections);
    }
}

void ScriptedServer::serve(int fd, int connection) {
    Reader reader(fd);
    for (;;) {
        RecordedRequest request;
        // A malformed request ends the connection with no answer and is not recorded.
        if (!readRequest(reader, fd, request)) break;
        request.connection = connection;
        // Recorded before the reply is chosen and delayed, so waitForRequests() can return while
        // the client still waits.
        record(request);
        const ScriptedReply reply = takeReply(request);
        const bool close = reply.closeConnection || wantsClose(request);
        if (!sendReply(fd, reply, close, request.method == "HEAD") || close) break;
    }
    closeConnection(fd);
}

void ScriptedServer::record(const RecordedRequest &request) {
    {
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
    }
    m_changed.notify_all();
}

// The first exact path in order of enqueueing wins; failing that, the longest prefix. For
// "/files/a/b", "/files/a/" (9 characters) beats "/files/" (7).
ScriptedReply ScriptedServer::takeReply(const RecordedRequest &request) {
    const QByteArray path = request.path();
    std::lock_guard lock(m_mutex);
    auto best = m_routes.end();
    for (auto it = m_routes.begin(); it != m_routes.end(); ++it) {
        if (it->method != "*" && it->method != request.method) continue;
        const bool exact = !it->prefix && it->path == path;
        if (!exact && !(it->prefix && path.startsWith(it->path))) continue;
        if (exact) {
            best = it;
            break;
        }
        // The strict comparison leaves the earlier of two equally long prefixes in place.
        if (best == m_routes.end() || it->path.size() > best->path.size()) best = it;
    }
    if (best == m_routes.end())
        return ScriptedReply::json(404, R"({"error":"not_found","message":"no scripted reply"})");
    // Copied first, because the erase below destroys the route. Once a route is used up the next
    // one for the same path takes over, so replies enqueued with `times` 1 are served in turn.
    ScriptedReply reply = best->reply;
    if (best->remaining > 0 && --best->remaining == 0) m_routes.erase(best);
    return reply;
}

bool ScriptedServer::pause(int ms) {
    if (ms <= 0) return true;
    std::unique_lock lock(m_mutex);
    // The predicate gives true only when the server stops, so the negation reads as "the delay
    // passed undisturbed".
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stopping; });
}

// Sends `reply` (only its head for a HEAD request, whose answer has no body);
// returns whether the connection can serve another request.
bool ScriptedServer::sendReply(int fd, const ScriptedReply &reply, bool close, bool headOnly) {
    if (!pause(reply.delayMs)) return false;
    // The body is framed in one of three ways: chunked, by length, or, for a streamed reply
    // without chunked encoding, by the end of the connection.
    const bool chunked = reply.streamed() && reply.chunkedEncoding;
    const bool unframed = reply.streamed() && !reply.chunkedEncoding;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                      (reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason) + "\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        // A Content-Length among the reply's own headers suppresses the computed one, so a reply
        // can announce a size that differs from its body.
        hasLength = hasLength || sameName(name, "Content-Length");
    }
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!unframed && !hasLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (close || unframed) head += "Connection: close\r\n";
    head += "\r\n";
    if (!writeAll(fd, head)) return false;
    if (headOnly) return !unframed;

    qint64 budget = reply.dropAfterBodyBytes; // body bytes left before the drop; < 0: no drop
    // With a budget of 0 the client gets the complete head and then the end of the connection.
    if (budget == 0) return false;
    // Sends one piece of the body; false when the connection must end here.
    const auto sendPiece = [&](const QByteArray &bytes) {
        // An empty piece must be skipped: as a chunk its size would be 0, which marks the end of a
        // chunked body.
        if (bytes.isEmpty()) return true;
        // With a budget of 5 and pieces of 3 and 4 bytes, the first leaves 2 and the second is cut
        // to 2 bytes and ends the connection. A piece that exactly uses up the budget ends it too.
        const bool drop = budget >= 0 && bytes.size() >= budget;
        const QByteArray part = drop ? bytes.left(budget) : bytes;
        if (budget >= 0) budget -= part.size();
        QByteArray framed = part;
        if (chunked) {
            // The announced size is that of the whole piece, even when it is cut: 2 bytes out of 4
            // go out after "4", so the client sees a broken chunk and not a shorter valid one.
            framed.prepend(QByteArray::number(bytes.size(), 16) + "\r\n");
            if (!drop) framed += "\r\n";
        }
        return writeAll(fd, framed) && !drop;
    };
    if (!sendPiece(reply.body)) return false;
    for (const BodyChunk &chunk : reply.chunks) {
        if (!pause(chunk.delayMs) || !sendPiece(chunk.bytes)) return false;
    }
    if (chunked && !writeAll(fd, "0\r\n\r\n")) return false;
    // An unframed body is finished only by closing, so the connection cannot be used again.
    return !unframed;
}

void ScriptedServer::closeConnection(int fd) {
    std::lock_guard lock(m_mutex);
    // Removed under the same lock as the close, so stop() cannot shut down a descriptor number
    // that the system has since given to something else.
    m_openFds.erase(fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace nubo::testserver
