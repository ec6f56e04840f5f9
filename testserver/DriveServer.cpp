#include "testserver/DriveServer.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>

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

} // namespace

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

DriveServer::DriveServer(const QString &devToken)
    : m_devToken(devToken.isEmpty() ? randomText(32) : devToken)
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
        dispatch(request, response);
    };
    m_http.Get(".*", all).Post(".*", all).Put(".*", all).Patch(".*", all).Delete(".*", all);
    m_http.Options(".*", all);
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

void DriveServer::route(const QByteArray &method, const QString &pattern, Handler handler, Family family) {
    std::lock_guard lock(m_routesMutex);
    m_routes.push_back({method, pattern.split(u'/'), std::move(handler), family});
}

void DriveServer::setFaultPlan(FaultPlan plan) {
    std::lock_guard lock(m_routesMutex);
    m_faultPlan = std::move(plan);
}

void DriveServer::dispatch(const httplib::Request &request, httplib::Response &response) {
    FaultPlan plan;
    {
        std::lock_guard lock(m_routesMutex);
        plan = m_faultPlan;
    }
    const Fault fault = plan ? plan(request) : Fault{};
    switch (fault.kind) {
    case Fault::Kind::none:
    case Fault::Kind::dropAfterApply:
        break;
    case Fault::Kind::status:
        sendJson(response, fault.status, fault.body);
        return;
    case Fault::Kind::dropBeforeApply:
        sendJson(response, 200, {{QStringLiteral("ok"), true}});
        cutMidBody(response);
        return;
    }
    serve(request, response);
    if (fault.kind == Fault::Kind::dropAfterApply) cutMidBody(response);
}

void DriveServer::serve(const httplib::Request &request, httplib::Response &response) {
    const QStringList segments = decodedSegments(request.target);
    const QByteArray method = request.method == "HEAD" ? "GET" : QByteArray::fromStdString(request.method);
    Call call{*this, request, response, {}, {}, {}};
    Handler handler;
    QByteArrayList allowed;
    {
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
                allowed.append(route.method);
                continue;
            }
            handler = route.handler;
            call.params = std::move(params);
            break;
        }
    }
    if (handler) {
        handler(call);
    } else if (!allowed.isEmpty()) {
        response.set_header("Allow", allowed.join(", ").toStdString());
        call.sendError(405, QStringLiteral("method_not_allowed"), QStringLiteral("method not allowed here"));
    } else {
        call.sendError(404, QStringLiteral("not_found"), QStringLiteral("no such route"));
    }
}

} // namespace nubo::testserver
