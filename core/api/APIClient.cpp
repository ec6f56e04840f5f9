/*
 * Turns calls on a REST server into HTTP requests, and the answers into checked bodies or
 * DriveErrors. request() settles the URL, headers and token; data() sends the result through the
 * shared session in a retry loop and passes what comes back to check(), whose exceptions decide
 * whether another attempt follows. Decoding happens after that loop, so an answer that does not
 * decode is not requested again. streamFolder() has its own version of the loop, because it parses
 * the listing while it is still arriving.
 */
#include "core/api/APIClient.h"

#include "platform/Clock.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace nubo {

namespace {

constexpr double firstPause = 0.4;
constexpr double pauseGrowth = 3;

// Only printable ASCII goes into a header value.
QString printableAscii(const QString &text) {
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        // Dropping CR and LF keeps the text on one header line. Characters beyond ASCII vanish
        // instead of being replaced: both halves of an emoji's surrogate pair fall outside the
        // range.
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7E) result.append(c);
    }
    return result;
}

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString &text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // toNextBoundary() gives -1 past the end, so a text shorter than `count` comes back whole.
    // `count` must be at least 1, as it is compared after the increment. Cutting at a grapheme
    // boundary keeps an accent with its letter.
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count) return text.left(finder.position());
    }
    return text;
}

// A query value or name with everything but the unreserved characters escaped,
// so that "&", "=", "#", "%" and "+" (as %2B) can never shape the query.
QByteArray queryComponent(const QString &text) {
    return QUrl::toPercentEncoding(text);
}

// The pause before the next attempt after `error`: the server's own
// "retryAfterS" when it names a number, else the current pause.
double pauseAfter(const DriveError &error, double pause) {
    // Only a server error is searched for the hint; an offline error, for example, waits the
    // caller's own pause.
    if (error.kind() != DriveError::Kind::server) return pause;
    const auto found = error.extra().find(QStringLiteral("retryAfterS"));
    if (found == error.extra().end()) return pause;
    const std::optional<double> seconds = found->second.numberValue();
    if (!seconds) return pause;
    // Whole seconds within bounds: 2.9 gives 2, 0 gives 1 and 120 gives 30.
    return std::clamp(std::trunc(*seconds), 1.0, 30.0);
}

} // namespace

QUrl absoluteURL(const json::Reader &r, const QString &key) {
    const QUrl url(r.required<QString>(key), QUrl::StrictMode);
    // A text such as "/s/abc" parses as a valid URL but has no scheme, hence the second test.
    if (!url.isValid() || url.isRelative()) r.fail(key, QStringLiteral("not a valid URL"));
    return url;
}

OK OK::decode(const json::Reader &r) {
    return OK{r.optional<bool>(QStringLiteral("ok"))};
}

// Both fields are optional, so an object naming neither still decodes; check() then fills in code
// and message from the status.
APIClient::Body APIClient::Body::decode(const json::Reader &r) {
    Body body;
    body.error = r.optional<QString>(QStringLiteral("error"));
    body.message = r.optional<QString>(QStringLiteral("message"));
    return body;
}

APIClient::APIClient(const ServerAddress &baseAddress, std::shared_ptr<TokenStore> tokens,
                     const QString &userAgent, std::optional<SessionConfiguration> configuration,
                     std::optional<QString> clientHeader)
    : m_baseURL(baseAddress.url)
    , m_tokens(std::move(tokens))
    , m_userAgent(printableAscii(userAgent))
    , m_clientHeader(std::move(clientHeader)) {
    const QString scheme = m_baseURL.scheme().toLower();
    // A bare host name typed without a scheme parses as a relative path, which leaves both scheme
    // and host empty.
    if (scheme.isEmpty() || m_baseURL.host().isEmpty())
        throw DriveError::local(QStringLiteral("adresse de serveur invalide"));
    // QUrl has lower-cased its host: the loopback hosts are matched as written.
    if (!(scheme == QLatin1String("https") || baseAddress.isLoopbackHttp()))
        throw DriveError::local(QStringLiteral("le serveur doit être joint en HTTPS"));
    // Created last, so a refused address never gets a session.
    m_session = std::make_shared<NetworkSession>(configuration.value_or(defaultConfiguration()));
}

SessionConfiguration APIClient::defaultConfiguration() {
    SessionConfiguration configuration;
    configuration.requestTimeout = 30;
    configuration.resourceTimeout = 3600;
    configuration.cookies = false;
    configuration.cache = false;
    return configuration;
}

QString APIClient::segment(const QString &identifier) {
    // Dots are unreserved and percent-encoding leaves them alone, so these two would otherwise act
    // as steps within the path.
    if (identifier == QLatin1String(".") || identifier == QLatin1String(".."))
        throw DriveError::local(QStringLiteral("adresse invalide"));
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

HTTPRequest APIClient::request(const QByteArray &method, const QString &path, const Query &query,
                               const std::optional<QByteArray> &body, const QByteArray &contentType,
                               const HeaderList &headers, bool authenticated) const {
    // The base path is taken encoded because `path` already is, and TolerantMode keeps existing
    // escapes: base "/cloud" with "/folders/a%2Fb" gives "/cloud/api/v1/folders/a%2Fb". Decoding
    // either part would turn %2F into a real separator. `path` has to start with "/".
    QString basePath = m_baseURL.path(QUrl::FullyEncoded);
    if (!basePath.endsWith(u'/')) basePath += u'/';
    QUrl url = m_baseURL;
    url.setPath(basePath + QStringLiteral("api/v1") + path, QUrl::TolerantMode);

    QByteArray encodedQuery;
    for (const auto &[name, value] : query) {
        // Absent and empty differ: an empty value is still sent, as "name=".
        if (!value) continue;
        if (!encodedQuery.isEmpty()) encodedQuery += '&';
        encodedQuery += queryComponent(name) + '=' + queryComponent(*value);
    }
    // `url` began as a copy of the base address; a null string removes a query it may carry,
    // including the "?". The same goes for the fragment below.
    if (encodedQuery.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    url.setFragment(QString());
    if (!url.isValid()) throw DriveError::local(QStringLiteral("adresse invalide"));

    HTTPRequest result;
    result.method = method;
    result.url = url;
    result.timeout = 60;
    result.setHeader("User-Agent", m_userAgent.toLatin1());
    result.setHeader("Accept", "application/json");
    if (m_clientHeader) {
        // An empty client header is still sent: Qt drops a header whose value is null.
        const QByteArray value = m_clientHeader->toUtf8();
        result.setHeader("X-NBO-Client", value.isNull() ? QByteArray("") : value);
    }
    result.setHeader("X-NBO-CSRF", "1");
    if (authenticated) {
        // Read while building, so a missing token fails before anything is sent. Retries in data()
        // reuse the built request and therefore this same token.
        const std::optional<QString> token = m_tokens->readToken();
        if (!token || token->isEmpty()) throw DriveError::unauthenticated();
        result.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
    if (body) {
        result.body = *body;
        result.setHeader("Content-Type", contentType);
    }
    for (const auto &[name, value] : headers)
        result.setHeader(name, value);
    return result;
}

QCoro::Task<QByteArray> APIClient::getBody(QString path, Query query, bool authenticated,
                                           CancellationToken token, Arrived onArrived) const {
    HTTPRequest built = request("GET", path, query, std::nullopt, "application/json", {}, authenticated);
    const Answer answer =
        co_await data(std::move(built), std::nullopt, std::move(token), std::move(onArrived));
    co_return answer.body;
}

QCoro::Task<APIClient::Answer> APIClient::data(HTTPRequest request, std::optional<int> retries,
                                               CancellationToken token, Arrived onArrived) const {
    // An empty method counts as GET. Other methods get no retry by default, since the server may
    // have carried out a request whose answer was lost.
    const bool idempotent = request.method.isEmpty() || request.method == "GET" || request.method == "HEAD";
    int budget = retries.value_or(idempotent ? 2 : 0);
    double pause = firstPause;
    // The session lives as long as the client; a reference keeps it across the awaits.
    const std::shared_ptr<NetworkSession> session = m_session;
    for (;;) {
        // Kept outside the try block because co_await is not allowed inside a catch handler; the
        // pause has to come after it.
        std::optional<DriveError> failure;
        try {
            // Inside the try, so a cancellation seen here is wrapped as a DriveError, while one
            // during the sleep below leaves unwrapped.
            token.throwIfCancelled();
            NetworkSession::Result result;
            if (onArrived) {
                onArrived({});
                // A new buffer for each attempt, so a retry does not append to the bytes of a
                // broken transfer.
                const auto soFar = std::make_shared<QByteArray>();
                const auto sink = [soFar, onArrived](QByteArrayView bytes) {
                    soFar->append(bytes);
                    onArrived(*soFar);
                };
                result = co_await session->receive(request, sink, {}, token);
                // A success's body went to the sink.
                if (result.body.isEmpty()) result.body = std::move(*soFar);
            } else {
                result = co_await session->send(request, token);
            }
            // Called for its exceptions; the returned body is not needed. It must run before the
            // moves on the next line empty `result`.
            check(result.body, result.response);
            Answer answer{std::move(result.body), std::move(result.response)};
            co_return answer;
        } catch (...) {
            failure = DriveError::wrap(std::current_exception());
        }
        // With a budget of 2, the first failure waits 0.4 s, the second 1.2 s, and the third is
        // thrown.
        if (budget <= 0 || !failure->isTransient()) throw *failure;
        // A pause named by the server replaces this one wait only; `pause` keeps growing from its
        // own value.
        co_await nubo::sleep(pauseAfter(*failure, pause), token);
        pause *= pauseGrowth;
        --budget;
    }
}

QCoro::Task<FolderListing> APIClient::streamFolder(QString folderID, FolderListingReader::OnChild onChild,
                                                   Token token) const {
    // Built once, outside the loop: a bad identifier or missing token fails at once, and all
    // attempts carry the same token.
    const HTTPRequest built = request("GET", QStringLiteral("/folders/") + segment(folderID));
    // The session lives as long as the client; a reference keeps it across the awaits.
    const std::shared_ptr<NetworkSession> session = m_session;
    // As data(): transient failures are tried again, here only while no
    // child was handed out.
    int budget = 2;
    double pause = firstPause;
    for (;;) {
        const auto handed = std::make_shared<qint64>(0);
        auto reader = std::make_shared<FolderListingReader>(json::DateProfile::Core, onChild);
        std::optional<DriveError> failure;
        try {
            token.throwIfCancelled();
            const auto sink = [reader](QByteArrayView bytes) { reader->feed(bytes); };
            const NetworkSession::Result result = co_await session->receive(built, sink, handed, token);
            check(result.body, result.response);
            co_return reader->finish();
        } catch (const json::DecodingError &error) {
            // Thrown from the handler, this leaves the loop directly: a malformed listing is not
            // requested again.
            throw invalidAnswer(error);
        } catch (...) {
            failure = DriveError::wrap(std::current_exception());
        }
        if (*handed > 0 || budget <= 0 || !failure->isTransient()) throw *failure;
        co_await nubo::sleep(pauseAfter(*failure, pause), token);
        pause *= pauseGrowth;
        --budget;
    }
}

QByteArray APIClient::check(const QByteArray &body, const HTTPResponse &response) {
    if (!response.isHTTP()) throw DriveError::invalidResponse(QStringLiteral("pas de réponse HTTP"));
    const int status = response.statusCode;
    if (status >= 200 && status <= 299) return body;

    // The body is decoded twice, independently, and failures are swallowed: an HTML page from a
    // proxy leaves both results empty, and the status alone then describes the error.
    std::optional<Body> record;
    try {
        record = json::decode<Body>(body);
    } catch (const std::exception &) {
    }
    JSONValue::Object extra;
    try {
        extra = json::decode<JSONValue::Object>(body);
    } catch (const std::exception &) {
    }
    // These two travel as code and message; what remains, such as "retryAfterS", goes with the
    // error for pauseAfter() to read.
    extra.erase(QStringLiteral("error"));
    extra.erase(QStringLiteral("message"));

    const std::optional<QString> serverCode = record ? record->error : std::nullopt;
    // The server's own code wins. Without one, 404 becomes "not_found" and 500 becomes "http_500".
    const QString code = serverCode      ? *serverCode
                         : status == 404 ? QStringLiteral("not_found")
                                         : QStringLiteral("http_") + QString::number(status);
    // A 401 with another code, or with none ("http_401"), stays an ordinary server error.
    if (status == 401 && code == QLatin1String("unauthenticated")) throw DriveError::unauthenticated();
    // Without a code from the server, these statuses are taken as a gateway's answer: a bare 503
    // means offline, while a 503 with a code is a server error and keeps its extra fields.
    if (!serverCode && (status == 502 || status == 503 || status == 504))
        throw DriveError::offline(QStringLiteral("passerelle ") + QString::number(status));
    const QString message =
        record && record->message ? *record->message : QStringLiteral("HTTP ") + QString::number(status);
    throw DriveError::server(status, code, message, std::move(extra));
}

DriveError APIClient::invalidAnswer(const std::exception &error) {
    // Used by both decode() and streamFolder(), so whole and streamed answers report malformed
    // content alike.
    return DriveError::invalidResponse(firstCharacters(QString::fromUtf8(error.what()), 200));
}

} // namespace nubo
