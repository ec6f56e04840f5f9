#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace nubo::testserver {

// `bytes` random bytes in URL-safe Base64 without padding (tokens, codes, challenges).
QString randomText(int bytes);

// The in-memory drive. Hold `mutex` around every read and write.
struct DriveState {
    std::mutex mutex;
    QHash<QString, QString> tokens;       // bearer token -> account id
    QHash<QString, QJsonObject> accounts; // account id -> account record
    QHash<QString, QJsonObject> items;    // item id -> item record
    qint64 nextId = 1;

    // Both: the caller holds `mutex`.
    QString newId(const QString &prefix);
    QString issueToken(const QString &accountId); // a fresh random bearer token
};

class DriveServer;
class ContentStore;
struct RequestBody;

// One request on its way through a route. The require* checks answer the
// refusal themselves and return false; the handler then just returns.
struct Call {
    DriveServer &server;
    const httplib::Request &request;
    httplib::Response &response;
    QHash<QString, QString> params; // path parameters, percent-decoded
    QString accountId;              // set by requireToken()
    QJsonObject json;               // set by requireJsonObject()

    QString param(const QString &name) const { return params.value(name); }
    QString query(const QString &name) const; // decoded query parameter

    // The token of "Authorization: Bearer <token>"; empty without one.
    QString bearerToken() const;
    // "Authorization: Bearer <token>" naming an issued token, else 401 unauthenticated.
    bool requireToken();
    // "X-NBO-CSRF: 1" on a state-changing request (not GET, HEAD, OPTIONS), else 403 csrf.
    bool requireCsrf();
    // A body holding a JSON object, else 400 bad_request.
    bool requireJsonObject();

    void send(int status, const QJsonObject &body);
    void sendError(int status, const QString &code, const QString &message);

    // The body of a route that takes it as a stream (DriveServer::Body::stream),
    // handed to `receiver` in the pieces in which it arrives (a route that takes
    // it whole finds it in `request.body`, and gets it here in one piece). The
    // lock the route holds (`heldLock`) is let go meanwhile, so that other calls
    // go on while a large body arrives. False when the connection failed before
    // the end of the body. A body that the route leaves unread is read and
    // dropped before the answer goes out.
    using BodyReceiver = std::function<void(const char *data, size_t size)>;
    bool receiveBody(const BodyReceiver &receiver);

    std::unique_lock<std::mutex> *heldLock = nullptr; // set by a route that holds its state's lock
    RequestBody *body = nullptr;
};

// A strict in-memory drive server on 127.0.0.1, served by cpp-httplib from its
// own threads. Routes match on the raw request target, so an encoded "/" stays
// inside its segment.
class DriveServer {
public:
    // The name of the threads that serve requests (at most 15 bytes).
    static constexpr const char *serverThreadName = "drive-server";

    using Handler = std::function<void(Call &)>;

    // The two REST families share a few paths with different answers; a core
    // call carries "X-NBO-CSRF", a call of the second family never does.
    enum class Family { any, core, next };

    // Seeds one account with one bearer token: `devToken`, or a random one.
    explicit DriveServer(const QString &devToken = {});
    ~DriveServer();
    DriveServer(const DriveServer &) = delete;
    DriveServer &operator=(const DriveServer &) = delete;

    void start(quint16 port = 0); // 0: an ephemeral port; throws std::runtime_error
    void stop();
    bool stopping() const { return m_stopping; } // long-running answers end when true

    quint16 port() const { return m_port; }
    QUrl baseUrl() const; // "http://127.0.0.1:<port>/"
    QString devToken() const { return m_devToken; }
    QString devAccountId() const { return m_devAccountId; }
    DriveState &state() { return m_state; }

    // A failure served in place of a route's answer (tests of fault tolerance):
    // an error status with a JSON body, or a connection cut in the middle of the
    // body, before the route runs or after it has applied the request.
    struct Fault {
        enum class Kind { none, status, dropBeforeApply, dropAfterApply };
        Kind kind = Kind::none;
        int status = 0;
        QJsonObject body;
    };
    // Asked for every request before it is routed, from the server's threads.
    using FaultPlan = std::function<Fault(const httplib::Request &)>;
    void setFaultPlan(FaultPlan plan);

    // How a route takes its request body: read whole into `request.body` before
    // the route runs (and before the fault plan sees the request), or streamed
    // through Call::receiveBody by the route itself.
    enum class Body { whole, stream };

    // Registers `handler` for `method` and `pattern`, such as "/api/v1/files/{id}";
    // a "{name}" segment matches one decoded segment of the path. A route of a
    // family only sees the calls of that family.
    void route(const QByteArray &method, const QString &pattern, Handler handler, Family family = Family::any,
               Body body = Body::whole);

    // Where the drive keeps file contents, shared by every family's routes.
    const std::shared_ptr<ContentStore> &contents() const { return m_contents; }

    // Holds every transfer to `bytesPerSecond` from its first byte on, as a
    // slow link would: the answers streamed from stored contents and the
    // bodies that routes read as a stream (upload chunks). JSON answers and
    // bodies read whole keep their pace. 0 (the default): as fast as they go.
    void setTransferRate(qint64 bytesPerSecond) { m_transferRate = bytesPerSecond; }
    qint64 transferRate() const { return m_transferRate; }

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        Handler handler;
        Family family = Family::any;
        Body body = Body::whole;
    };
    // The route a request goes to, or why none does.
    struct Match {
        Handler handler;
        QHash<QString, QString> params;
        Body body = Body::whole;
        QByteArrayList allowed; // the methods of the path, when none is the request's
    };

    void dispatch(const httplib::Request &request, httplib::Response &response,
                  const httplib::ContentReader *reader);
    Match match(const httplib::Request &request);

    std::shared_ptr<ContentStore> m_contents; // outlives the routes, which hold contents
    httplib::Server m_http;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_listenEnded = false; // the serving thread has left httplib's loop
    std::atomic<qint64> m_transferRate = 0;
    quint16 m_port = 0;
    QString m_devToken;
    QString m_devAccountId;
    DriveState m_state;
    std::mutex m_routesMutex;
    std::vector<Route> m_routes;
    FaultPlan m_faultPlan; // under m_routesMutex
};

} // namespace nubo::testserver
