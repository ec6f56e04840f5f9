#include "testserver/DriveServer.h"

#include "testserver/ContentStore.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace nubo::testserver {

namespace {

// The raw path of a request target (query left out), split at "/" before any
// percent-decoding, each segment then decoded.
QStringList decodedSegments(const std::string &target) {
    QByteArray path = QByteArray::fromStdString(target);
    const qsizetype query = path.indexOf('?');
    if (query >= 0) path.truncate(query);
    QStringList segments;
    for (const QByteArray &segment : path.split('/'))
        segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(segment)));
    return segments;
}

void sendJson(httplib::Response &response, int status, const QJsonObject &body) {
    response.status = status;
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

// The error body of every refusal: {"error": code, "message": message}.
void sendJsonError(httplib::Response &response, int status, const QString &code, const QString &message) {
    sendJson(response, status, {{QStringLiteral("error"), code}, {QStringLiteral("message"), message}});
}

// Sends the status line, the headers and half of the body, then cuts the
// connection: the client sees a transport failure after the server's answer.
void cutMidBody(httplib::Response &response) {
    if (response.content_provider_ && response.content_length_ > 0) {
        // A body read as it goes out: stop it halfway.
        const size_t half = std::max<size_t>(1, response.content_length_ / 2);
        response.content_provider_ = [provider = std::move(response.content_provider_),
                                      half](size_t offset, size_t, httplib::DataSink &sink) {
            return offset < half && provider(offset, half - offset, sink);
        };
        return;
    }
    std::string body = response.body.empty() ? std::string(64, ' ') : std::move(response.body);
    response.body.clear();
    const std::string type = response.get_header_value("Content-Type");
    const size_t length = body.size();
    response.set_content_provider(length, type.empty() ? "application/json" : type.c_str(),
                                  [body = std::move(body)](size_t, size_t, httplib::DataSink &sink) {
                                      sink.write(body.data(), std::max<size_t>(1, body.size() / 2));
                                      return false;
                                  });
}

bool isParameter(const QString &segment) {
    return segment.startsWith(u'{') && segment.endsWith(u'}');
}

int portOf(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The socket of the connection that `request` came on, found by its two
// ports among the process's open files; -1 when none is found.
int connectionSocket(const httplib::Request &request) {
    const auto isIt = [&request](int fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        return ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0 &&
               ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0 &&
               portOf(local) == request.local_port && portOf(peer) == request.remote_port;
    };
    // A connection's requests are served on one thread: its socket is usually the last one found.
    thread_local int last = -1;
    if (last >= 0 && isIt(last)) return last;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        if (isIt(int(fd))) {
            found = int(fd);
            break;
        }
    }
    ::closedir(folder);
    last = found;
    return found;
}

// Reads `length` bytes from `fd` in large blocks, handing each to
// `receiver`; false when the connection fails or stays silent for as long as
// httplib would wait.
bool readSocket(int fd, qint64 length, const std::function<void(const char *, size_t)> &receiver) {
    constexpr size_t block = 1 << 20;
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique<char[]>(block);
    while (length > 0) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, CPPHTTPLIB_READ_TIMEOUT_SECOND * 1000);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        const ssize_t n = ::recv(fd, buffer.get(), size_t(std::min<qint64>(length, qint64(block))), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        receiver(buffer.get(), size_t(n));
        length -= n;
    }
    return true;
}

// Holds one body to a rate from its first byte on: reach(n) returns once n
// bytes are due, or at once when the server stops.
class Pace {
public:
    Pace(qint64 bytesPerSecond, const DriveServer &server)
        : m_rate(double(bytesPerSecond))
        , m_server(server)
        , m_start(std::chrono::steady_clock::now()) {}

    void reach(qint64 bytes) const {
        using namespace std::chrono;
        const auto due = m_start + duration_cast<steady_clock::duration>(duration<double>(double(bytes) / m_rate));
        // In short naps, so that a stopping server is not held up.
        for (auto now = steady_clock::now(); now < due && !m_server.stopping(); now = steady_clock::now())
            std::this_thread::sleep_for(std::min<steady_clock::duration>(due - now, milliseconds(50)));
    }

    // A streamed answer handed out in pieces of this size, so that it flows
    // evenly instead of a large block a second.
    static constexpr size_t piece = 64 * 1024;

private:
    double m_rate;
    const DriveServer &m_server;
    std::chrono::steady_clock::time_point m_start;
};

// Paces the answer's streamed body, when it has one of a known length.
void paceAnswer(httplib::Response &response, qint64 bytesPerSecond, const DriveServer &server) {
    if (bytesPerSecond <= 0 || !response.content_provider_ || response.content_length_ == 0) return;
    auto pace = std::make_shared<Pace>(bytesPerSecond, server);
    response.content_provider_ = [provider = std::move(response.content_provider_),
                                  pace](size_t offset, size_t length, httplib::DataSink &sink) {
        pace->reach(qint64(offset));
        return provider(offset, std::min(length, Pace::piece), sink);
    };
}

} // namespace

// The body of one request, as httplib hands it over: already read (a request
// without a body, or a route that takes it whole), or still to be read once
// through `reader`.
//
// httplib reads a body 4 KiB at a time, with a wait on the socket before each
// read, which caps what a client can send to far below what the machine
// moves. So once the first piece of a large body has come through httplib
// (after which httplib holds nothing more of it: its own buffer never reaches
// beyond the piece it hands over), the rest is read from the connection's
// socket in large blocks, and httplib is told to stop; the connection then
// stands at the next request, as it would after httplib's own reading.
struct RequestBody {
    const httplib::Request &request;
    httplib::Response &response;
    const httplib::ContentReader *reader = nullptr;
    bool taken = false;
    bool ok = true;

    // Hands the body to `receiver`; false when the connection failed first.
    bool read(const std::function<void(const char *, size_t)> &receiver) {
        if (!reader || taken) return ok;
        taken = true;
        // Only a plain body of a known length is read past httplib.
        const bool plain =
            !request.has_header("Transfer-Encoding") && !request.has_header("Content-Encoding");
        const qint64 length = plain ? qint64(request.get_header_value<uint64_t>("Content-Length")) : 0;
        qint64 seen = 0;
        std::optional<bool> direct; // the rest read from the socket, and how that went
        const int status = response.status;
        const bool read = (*reader)([&](const char *data, size_t size) {
            receiver(data, size);
            seen += qint64(size);
            if (length - seen < largeRest) return true;
            const int fd = connectionSocket(request);
            if (fd < 0) return true;
            direct = readSocket(fd, length - seen, receiver);
            return false;
        });
        // Stopped on purpose, httplib has marked the request as failed.
        if (direct.value_or(false)) response.status = status;
        ok = direct.value_or(read);
        return ok;
    }
    void drain() {
        read([](const char *, size_t) {});
    }

    // Rests shorter than this are left to httplib.
    static constexpr qint64 largeRest = 64 * 1024;
};

QString randomText(int bytes) {
    QByteArray random(bytes, Qt::Uninitialized);
    for (char &c : random)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString DriveState::newId(const QString &prefix) {
    return prefix + QString::number(nextId++);
}

QString DriveState::issueToken(const QString &accountId) {
    const QString token = randomText(32);
    tokens.insert(token, accountId);
    return token;
}

QString Call::query(const QString &name) const {
    return QString::fromStdString(request.get_param_value(name.toStdString()));
}

QString Call::bearerToken() const {
    static const std::string scheme = "Bearer ";
    const std::string header = request.get_header_value("Authorization");
    return header.rfind(scheme, 0) == 0 ? QString::fromStdString(header.substr(scheme.size())) : QString();
}

bool Call::requireToken() {
    const QString token = bearerToken();
    if (!token.isEmpty()) {
        DriveState &state = server.state();
        std::lock_guard lock(state.mutex);
        accountId = state.tokens.value(token);
    }
    if (!accountId.isEmpty()) return true;
    sendError(401, QStringLiteral("unauthenticated"), QStringLiteral("missing or unknown bearer token"));
    return false;
}

bool Call::requireCsrf() {
    const std::string &method = request.method;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return true;
    if (request.get_header_value("X-NBO-CSRF") == "1") return true;
    sendError(403, QStringLiteral("csrf"), QStringLiteral("missing X-NBO-CSRF header"));
    return false;
}

bool Call::requireJsonObject() {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        json = document.object();
        return true;
    }
    sendError(400, QStringLiteral("bad_request"), QStringLiteral("body must be a JSON object"));
    return false;
}

void Call::send(int status, const QJsonObject &body) {
    sendJson(response, status, body);
}

void Call::sendError(int status, const QString &code, const QString &message) {
    sendJsonError(response, status, code, message);
}

bool Call::receiveBody(const BodyReceiver &receiver) {
    if (!body || !body->reader) {
        // Read whole before the route ran.
        if (!request.body.empty()) receiver(request.body.data(), request.body.size());
        return true;
    }
    if (body->taken) return false;
    // The lock is taken again on every way out, an exception included.
    struct Released {
        std::unique_lock<std::mutex> *lock;
        explicit Released(std::unique_lock<std::mutex> *held)
            : lock(held && held->owns_lock() ? held : nullptr) {
            if (lock) lock->unlock();
        }
        ~Released() {
            if (lock) lock->lock();
        }
    } released(heldLock);
    const qint64 rate = server.transferRate();
    if (rate <= 0) return body->read(receiver);
    const Pace pace(rate, server);
    qint64 received = 0;
    return body->read([&](const char *data, size_t size) {
        receiver(data, size);
        received += qint64(size);
        pace.reach(received);
    });
}

DriveServer::DriveServer(const QString &devToken)
    : m_contents(std::make_shared<ContentStore>())
    , m_devToken(devToken.isEmpty() ? randomText(32) : devToken)
    , m_devAccountId(QStringLiteral("acct-dev")) {
    m_state.accounts.insert(m_devAccountId, QJsonObject{
                                                {QStringLiteral("id"), m_devAccountId},
                                                {QStringLiteral("email"), QStringLiteral("dev@nubo.test")},
                                                {QStringLiteral("display_name"), QStringLiteral("Dev")},
                                                {QStringLiteral("role"), QStringLiteral("user")},
                                                {QStringLiteral("locale"), QStringLiteral("fr")},
                                            });
    m_state.tokens.insert(m_devToken, m_devAccountId);

    route("GET", QStringLiteral("/api/v1/health"), [](Call &call) { call.send(200, {{"ok", true}}); });

    // Every request goes through dispatch(): httplib's own routing sees only the
    // decoded path, where an encoded "/" can no longer be told apart.
    const auto all = [this](const httplib::Request &request, httplib::Response &response) {
        dispatch(request, response, nullptr);
    };
    m_http.Get(".*", all).Post(".*", all).Put(".*", all).Patch(".*", all).Delete(".*", all);
    m_http.Options(".*", all);
    // A request with a body comes with its reader, so that a route can stream
    // the body instead of holding it whole in memory.
    const auto withBody = [this](const httplib::Request &request, httplib::Response &response,
                                 const httplib::ContentReader &reader) {
        dispatch(request, response, &reader);
    };
    m_http.Post(".*", withBody).Put(".*", withBody).Patch(".*", withBody).Delete(".*", withBody);
    // Refusals that httplib makes itself (a malformed request, a POST without a
    // length) get the same JSON error body as the routes' own.
    using Outcome = httplib::Server::HandlerResponse;
    m_http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
            if (!response.body.empty()) return Outcome::Unhandled;
            sendJsonError(response, response.status, response.status == 400 ? "bad_request" : "http_error",
                          QStringLiteral("HTTP %1").arg(response.status));
            return Outcome::Handled;
        }));
    m_http.set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, std::exception_ptr ep) {
            QString message = QStringLiteral("unknown error");
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &error) {
                message = QString::fromUtf8(error.what());
            } catch (...) {
            }
            sendJsonError(response, 500, QStringLiteral("internal"), message);
        });
    // Idle keep-alive connections hold a worker; a short timeout keeps stop() quick.
    m_http.set_keep_alive_timeout(1);
    m_http.set_keep_alive_max_count(100);
    m_http.set_tcp_nodelay(true);
}

DriveServer::~DriveServer() {
    stop();
}

void DriveServer::start(quint16 port) {
    if (m_thread.joinable()) return;
    m_stopping = false;
    // httplib also sets SO_REUSEPORT, with which a second server on the same
    // fixed port would share it with the first (each answering a part of the
    // connections) instead of failing: only SO_REUSEADDR here.
    m_http.set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
        const int bound = m_http.bind_to_any_port("127.0.0.1");
        if (bound <= 0) throw std::runtime_error("drive server: cannot listen on 127.0.0.1");
        m_port = quint16(bound);
    } else {
        if (!m_http.bind_to_port("127.0.0.1", port))
            throw std::runtime_error("drive server: cannot listen on 127.0.0.1:" + std::to_string(port));
        m_port = port;
    }
    // The socket listens already; connections wait in the backlog until the loop runs.
    m_listenEnded = false;
    m_thread = std::thread([this] {
        // The loop's workers are made on this thread and take its name, so
        // that a profile or a benchmark in the same process tells them apart.
        pthread_setname_np(pthread_self(), serverThreadName);
        m_http.listen_after_bind();
        m_listenEnded = true;
    });
    // httplib's stop() does nothing until the loop runs: wait for it, so that a
    // stop() right after start() cannot leave the thread blocked in accept().
    while (!m_http.is_running() && !m_listenEnded)
        std::this_thread::yield();
}

void DriveServer::stop() {
    if (!m_thread.joinable()) return;
    m_stopping = true;
    m_http.stop();
    m_thread.join();
}

QUrl DriveServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

void DriveServer::route(const QByteArray &method, const QString &pattern, Handler handler, Family family,
                        Body body) {
    std::lock_guard lock(m_routesMutex);
    m_routes.push_back({method, pattern.split(u'/'), std::move(handler), family, body});
}

void DriveServer::setFaultPlan(FaultPlan plan) {
    std::lock_guard lock(m_routesMutex);
    m_faultPlan = std::move(plan);
}

void DriveServer::dispatch(const httplib::Request &request, httplib::Response &response,
                           const httplib::ContentReader *reader) {
    // Answers go uncompressed: on the loopback, httplib's compression (brotli
    // at its slowest setting for JSON) costs far more than the bytes it saves.
    const_cast<httplib::Request &>(request).headers.erase("Accept-Encoding");
    Match found = match(request);
    RequestBody body{request, response, reader};
    if (reader && found.body == Body::whole) {
        // Read whole now, as the routes and the fault plan expect it.
        std::string whole;
        if (!body.read([&whole](const char *data, size_t size) { whole.append(data, size); }))
            return; // httplib has set the failure's status; its error handler answers
        const_cast<httplib::Request &>(request).body = std::move(whole);
    }

    FaultPlan plan;
    {
        std::lock_guard lock(m_routesMutex);
        plan = m_faultPlan;
    }
    const Fault fault = plan ? plan(request) : Fault{};
    switch (fault.kind) {
    case Fault::Kind::none:
    case Fault::Kind::dropAfterApply: {
        Call call{*this, request, response, std::move(found.params), {}, {}};
        call.body = &body;
        if (found.handler) {
            try {
                found.handler(call);
            } catch (...) {
                body.drain(); // the exception handler answers next
                throw;
            }
        } else if (!found.allowed.isEmpty()) {
            response.set_header("Allow", found.allowed.join(", ").toStdString());
            call.sendError(405, QStringLiteral("method_not_allowed"),
                           QStringLiteral("method not allowed here"));
        } else {
            call.sendError(404, QStringLiteral("not_found"), QStringLiteral("no such route"));
        }
        break;
    }
    case Fault::Kind::status:
        sendJson(response, fault.status, fault.body);
        break;
    case Fault::Kind::dropBeforeApply:
        sendJson(response, 200, {{QStringLiteral("ok"), true}});
        break;
    }
    // What the route left unread goes before the answer, so that the
    // connection stands at the next request.
    body.drain();
    paceAnswer(response, m_transferRate, *this);
    if (fault.kind == Fault::Kind::dropBeforeApply || fault.kind == Fault::Kind::dropAfterApply)
        cutMidBody(response);
}

DriveServer::Match DriveServer::match(const httplib::Request &request) {
    const QStringList segments = decodedSegments(request.target);
    const QByteArray method = request.method == "HEAD" ? "GET" : QByteArray::fromStdString(request.method);
    Match found;
    std::lock_guard lock(m_routesMutex);
    const Family family = request.has_header("X-NBO-CSRF") ? Family::core : Family::next;
    for (const Route &route : m_routes) {
        if (route.segments.size() != segments.size()) continue;
        if (route.family != Family::any && route.family != family) continue;
        QHash<QString, QString> params;
        bool matches = true;
        for (qsizetype i = 0; matches && i < segments.size(); ++i) {
            if (isParameter(route.segments[i])) {
                params.insert(route.segments[i].mid(1, route.segments[i].size() - 2), segments[i]);
                matches = !segments[i].isEmpty();
            } else {
                matches = route.segments[i] == segments[i];
            }
        }
        if (!matches) continue;
        if (route.method != method) {
            found.allowed.append(route.method);
            continue;
        }
        found.handler = route.handler;
        found.params = std::move(params);
        found.body = route.body;
        found.allowed.clear();
        break;
    }
    return found;
}

} // namespace nubo::testserver
