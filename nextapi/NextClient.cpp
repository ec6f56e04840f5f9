/*
 * Builds the requests of the REST family, performs them and turns each answer into a body or a
 * NextError. request() leads through buildRequest() and buildUrl() to a finished NextRequest;
 * data() hands that to the session, with receiveResponse() reading the reply and check() judging
 * it. Paths are escaped in two steps: segment() first escapes single identifiers, then
 * encodePath() treats the whole path and keeps those escapes.
 */
#include "nextapi/NextClient.h"

#include "platform/IsoDate.h"

#include <QJsonDocument>
#include <QNetworkReply>

namespace nubo {

namespace {

QString badUrl() {
    return QStringLiteral("bad URL");
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Characters that stand in a URL path as they are (RFC 3986 pchar and "/").
bool standsInPath(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// The path text with every character that may not stand in a path encoded as
// its UTF-8 bytes; escapes already made (by NextClient::segment) are kept.
QByteArray encodePath(const QString &text) {
    // Works on bytes, not characters: "é" is two bytes in UTF-8 and becomes %C3%A9.
    const QByteArray utf8 = text.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // A "%" counts as an escape only before two hex digits: "a%2Fb" stays as it is, while
        // "100%" becomes "100%25".
        const bool escape =
            c == '%' && i + 2 < utf8.size() && isHexDigit(utf8[i + 1]) && isHexDigit(utf8[i + 2]);
        if (standsInPath(c) || escape) {
            encoded += c;
        } else {
            encoded += '%';
            // The cast keeps bytes above 0x7F from turning negative, and the padding gives small
            // ones two digits: byte 10 is "a", then "0a", then "%0A".
            encoded += QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        }
    }
    return encoded;
}

// A path whose segments would climb out of the family's prefix.
bool hasDotSegment(const QByteArray &encodedPath) {
    for (const QByteArray &segment : encodedPath.split('/')) {
        // Decoded first, so that "%2E%2E" is caught like "..". segment() leaves dots alone, so an
        // identifier ".." ends up here as well; "a..b" passes.
        const QByteArray decoded = QByteArray::fromPercentEncoding(segment);
        if (decoded == "." || decoded == "..") return true;
    }
    return false;
}

// Query items joined by hand: QUrlQuery would leave "+" bare, which servers
// read as a space.
QByteArray encodeQuery(const NextQuery &query) {
    QByteArrayList items;
    for (const auto &[name, value] : query) {
        // An absent value drops the whole item, a present but empty one gives "name=".
        if (value) items.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(*value));
    }
    return items.join('&');
}

QUrl buildUrl(const QUrl &base, const QString &path, const NextQuery &query) {
    if (!base.isValid() || base.isRelative()) throw NextError::invalidResponse(badUrl());
    const QByteArray encodedPath = encodePath(path);
    if (hasDotSegment(encodedPath)) throw NextError::invalidResponse(badUrl());
    // Trailing slashes go so that the join has exactly one: base path "/cloud/" and path
    // "/folders" give "/cloud/api/v1/folders".
    QByteArray basePath = base.path(QUrl::FullyEncoded).toUtf8();
    while (basePath.endsWith('/'))
        basePath.chop(1);

    QUrl url = base;
    // StrictMode takes the text as already encoded; the default mode would turn "%2F" into
    // "%252F".
    url.setPath(QString::fromUtf8(basePath + "/api/v1" + encodedPath), QUrl::StrictMode);
    const QByteArray encodedQuery = encodeQuery(query);
    // A null string removes the query altogether, including one carried by the base address; an
    // empty one would leave a bare "?".
    if (encodedQuery.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(QString::fromUtf8(encodedQuery), QUrl::StrictMode);
    url.setFragment(QString());
    if (!url.isValid()) throw NextError::invalidResponse(badUrl());
    return url;
}

QCoro::Task<NextRequest> buildRequest(NextClient client, QByteArray method, QString path, NextQuery query,
                                      std::optional<QByteArray> body, QByteArray contentType,
                                      NextHeaders headers, bool authenticated) {
    // The reference stays valid across the co_await below because `client` is held by value and
    // shares ownership of the transport.
    const NextTransport &transport = *client.transport();
    NextRequest request;
    // Built before the token is fetched, so a bad URL fails without asking the token source.
    request.url = buildUrl(transport.baseURL(), path, query);
    request.method = std::move(method);
    request.setHeader("Accept", "application/json");
    if (const std::optional<QString> clientHeader = transport.clientHeader())
        request.setHeader("X-NBO-Client", clientHeader->toUtf8());
    if (authenticated) {
        const std::optional<QString> token = co_await transport.bearerToken();
        // An empty token is treated like a missing one.
        if (!token || token->isEmpty()) throw NextError::unauthenticated();
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
    if (body) {
        request.body = std::move(body);
        request.setHeader("Content-Type", contentType);
    }
    // Set last so that the caller's headers win over the defaults above.
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);
    co_return request;
}

QCoro::Task<NextResponse> receiveResponse(QNetworkReply *reply, CancellationToken token) {
    try {
        co_await reply::finished(reply, token);
    } catch (const CancelledError &) {
        // Callers of data() see cancellation as a NextError, not as the platform's CancelledError.
        throw NextError::cancelled();
    }
    if (const auto failure = reply::transportFailure(reply)) throw *failure;
    NextResponse response{reply::status(reply), reply::headers(reply), reply->readAll()};
    // Called for its exceptions alone; the returned body is dropped because the response already
    // holds it.
    NextClient::check(response);
    co_return response;
}

QCoro::Task<NextResponse> performRequest(std::shared_ptr<NextSession> session, NextRequest request,
                                         CancellationToken token) {
    // A call cancelled beforehand never reaches the session.
    if (token.isCancelled()) throw NextError::cancelled();
    co_return co_await session->exchange(std::move(request), receiveResponse, std::move(token));
}

} // namespace

NextClient::NextClient(std::shared_ptr<NextTransport> transport)
    : m_transport(std::move(transport)) {}

QCoro::Task<NextRequest> NextClient::request(QByteArray method, QString path, NextQuery query,
                                             std::optional<QByteArray> body, QByteArray contentType,
                                             NextHeaders headers, bool authenticated) const {
    // Passes a copy of the client, so the running task does not depend on this object's lifetime.
    return buildRequest(*this, std::move(method), std::move(path), std::move(query), std::move(body),
                        std::move(contentType), std::move(headers), authenticated);
}

QCoro::Task<NextResponse> NextClient::data(NextRequest request, CancellationToken token) const {
    return performRequest(m_transport->session(), std::move(request), std::move(token));
}

QString NextClient::segment(const QString &identifier) {
    // Apply exactly once: "50%" gives "50%25", and a second pass would give "50%2525". The result
    // is pure ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QByteArray NextClient::check(const NextResponse &response) {
    if (!response.status) throw NextError::invalidResponse(QStringLiteral("no HTTP response"));
    const int status = *response.status;
    if (status >= 200 && status <= 299) return response.body;

    // Stays empty when the body is not a JSON object, so a 502 with an HTML page still fails with
    // code "http_502" and an empty message.
    NextJSON::Object members;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject())
        members = *NextJSON::fromJsonValue(document.object()).object();
    const QString code = members.value(QStringLiteral("error"))
                             .string()
                             .value_or(QStringLiteral("http_") + QString::number(status));
    // Comes before the server failure, so a 401 gives up any code and message in its body.
    if (status == 401) throw NextError::unauthenticated();
    const QString message = members.value(QStringLiteral("message")).string().value_or(QString());
    // Removed once read, so the error carries only the additional members: of "error", "message"
    // and "limit", "limit" remains.
    members.remove(QStringLiteral("error"));
    members.remove(QStringLiteral("message"));
    throw NextError::server(status, code, message, std::move(members));
}

std::optional<Date> NextClient::parseDate(const QString &text) {
    return parseIsoDate(text, json::DateProfile::Next);
}

QString NextClient::isoString(Date date) {
    // The qualification is needed: a bare isoString would find this member and call itself.
    return nubo::isoString(date);
}

NextClient::OK NextClient::OK::decode(const json::Reader &reader) {
    // A missing "ok" is accepted, and its value is passed on without being judged here.
    return OK{reader.optional<bool>(QStringLiteral("ok"))};
}

void NextClient::OK::encode(json::Writer &writer) const {
    writer.addOptional(QStringLiteral("ok"), ok);
}

} // namespace nubo
