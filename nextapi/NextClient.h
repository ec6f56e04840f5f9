#pragma once

#include "nextapi/AIAsk.h"
#include "nextapi/NextError.h"
#include "nextapi/NextRequest.h"
#include "nextapi/NextStream.h"
#include "nextapi/NextTransport.h"
#include "nextapi/ServerMeta.h"
#include "nextapi/ServerSentEvents.h"
#include "nextapi/SyncEvent.h"
#include "platform/Date.h"
#include "platform/Json.h"

#include <QCoroTask>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace nubo {

// The client of the second REST family: one operation per endpoint, each
// giving its decoded record or failing with a NextError. It holds nothing but
// its transport; copies share it, and any number of calls may run at once.
//
// An endpoint is usually one line over get() or send():
//     return get<FolderMembers>("/folders/" + segment(id) + "/members", {}, true, token);
// Identifiers always go through segment(). Streams build on eventStream().
class NextClient {
public:
    explicit NextClient(std::shared_ptr<NextTransport> transport);

    const std::shared_ptr<NextTransport> &transport() const { return m_transport; }

    // ---- Requests ----

    // The request for `method` and `path` (which begins with "/"): the base
    // address, "api/v1" and the path; the query's present entries sorted by
    // name; "Accept: application/json", "X-NBO-Client", the bearer token when
    // `authenticated`; the body with `contentType`; then `headers` over all of
    // these. Fails with `unauthenticated` (nothing sent) without a token, with
    // `invalidResponse` "bad URL" when no URL can be formed, and with the
    // token source's own error when it fails.
    QCoro::Task<NextRequest> request(QByteArray method, QString path, NextQuery query = {},
                                     std::optional<QByteArray> body = std::nullopt,
                                     QByteArray contentType = "application/json", NextHeaders headers = {},
                                     bool authenticated = true) const;

    // Performs `request` with the transport's session and gives the answer
    // once it passed check(). Transport failures become `offline`, `token`
    // cancellation `cancelled`.
    QCoro::Task<NextResponse> data(NextRequest request,
                                   CancellationToken token = CancellationToken::none()) const;

    // GET `path` and decode the answer as T.
    template <class T>
    QCoro::Task<T> get(QString path, NextQuery query = {}, bool authenticated = true,
                       CancellationToken token = CancellationToken::none()) const {
        return perform<T>(*this, "GET", std::move(path), std::move(query), std::nullopt, authenticated,
                          std::move(token));
    }

    // An authenticated call without a body of its own: none for "GET" and
    // "DELETE" (exactly these spellings), "{}" for every other method.
    template <class T>
    QCoro::Task<T> send(QByteArray method, QString path, NextQuery query = {},
                        CancellationToken token = CancellationToken::none()) const {
        std::optional<QByteArray> body;
        if (method != "GET" && method != "DELETE") body = QByteArray("{}");
        return perform<T>(*this, std::move(method), std::move(path), std::move(query), std::move(body), true,
                          std::move(token));
    }

    // An authenticated call with `body` encoded as JSON. A body that cannot be
    // encoded fails with the encoder's own error and nothing is sent.
    template <class T, class Body>
    requires(!std::same_as<std::decay_t<Body>, CancellationToken>) QCoro::Task<T> send(
        QByteArray method, QString path, NextQuery query, Body body,
        CancellationToken token = CancellationToken::none())
    const {
        return sendEncoded<T, Body>(*this, std::move(method), std::move(path), std::move(query),
                                    std::move(body), std::move(token));
    }

    // One identifier as one path segment, percent-encoded ("a/b" gives a%2Fb).
    static QString segment(const QString &identifier);

    // ---- Responses ----

    // The body of a 2xx answer; otherwise the failure the answer stands for:
    // `unauthenticated` for 401, `server` with the error body's "error",
    // "message" and the other members, `invalidResponse` without HTTP status.
    static QByteArray check(const NextResponse &response);

    // The body decoded as T with the family's date rules; a body that does not
    // fit fails with `invalidResponse` "<TypeName>: <why>".
    template <class T> static T decode(const QByteArray &body) {
        try {
            return json::decode<T>(body, json::DateProfile::Next);
        } catch (const json::DecodingError &error) {
            throw NextError::invalidResponse(error.message());
        }
    }
    // Compact JSON of `value`; dates in UTC with milliseconds. Throws
    // json::EncodingError for a value without JSON form.
    template <class T> static QByteArray encode(const T &value) { return json::encode(value); }

    // An ISO 8601 date with or without fraction, or a bare calendar date.
    static std::optional<Date> parseDate(const QString &text);
    static QString isoString(Date date);

    // The acknowledgement of endpoints that return no data.
    struct OK {
        std::optional<bool> ok;

        static constexpr const char *typeName = "OK";
        static OK decode(const json::Reader &reader);
        void encode(json::Writer &writer) const;
        bool operator==(const OK &) const = default;
    };

    // ---- Server-sent events ----

    // Opens `request` as an event stream (sent at once, "Accept:
    // text/event-stream"). With an idle time, a stream without a complete line
    // for longer than that ends with `offline` "event stream silent"; an idle
    // time of zero or less is no idle time.
    NextStream<SSEMessage> events(NextRequest request, std::optional<double> idleTimeout) const;

    // Builds the request, opens it as an event stream and delivers what
    // `convert` makes of each message (nothing: the message is skipped).
    // Failures end the stream as NextErrors.
    template <class T>
    NextStream<T> eventStream(QByteArray method, QString path, std::optional<QByteArray> body,
                              std::optional<double> idleTimeout,
                              std::function<std::optional<T>(const SSEMessage &)> convert) const {
        auto [stream, producer] = NextStream<T>::make();
        forwardEvents<T>(*this, std::move(method), std::move(path), std::move(body), idleTimeout,
                         std::move(convert), std::move(producer));
        return std::move(stream);
    }

    // ---- Endpoints ----

    // Server features: "/meta", without authentication; a server without it
    // (404) is ServerMeta::v1().
    QCoro::Task<ServerMeta> meta(CancellationToken token = CancellationToken::none()) const;

    // Live sync events: "/sync/events", ended as silent after `idleTimeout`
    // seconds without a line.
    NextStream<SyncEvent> syncEvents(double idleTimeout) const;

    // Questions to the language model: the streamed answer of "/ai/ask".
    NextStream<AIEvent> aiAsk(AIAskRequest request) const;

private:
    template <class T>
    static QCoro::Task<T> perform(NextClient client, QByteArray method, QString path, NextQuery query,
                                  std::optional<QByteArray> body, bool authenticated,
                                  CancellationToken token) {
        NextRequest built = co_await client.request(std::move(method), std::move(path), std::move(query),
                                                    std::move(body), "application/json", {}, authenticated);
        const NextResponse response = co_await client.data(std::move(built), std::move(token));
        co_return decode<T>(response.body);
    }

    template <class T, class Body>
    static QCoro::Task<T> sendEncoded(NextClient client, QByteArray method, QString path, NextQuery query,
                                      Body body, CancellationToken token) {
        QByteArray bytes = encode(body);
        co_return co_await perform<T>(std::move(client), std::move(method), std::move(path), std::move(query),
                                      std::move(bytes), true, std::move(token));
    }

    template <class T>
    static QCoro::Task<void> forwardEvents(NextClient client, QByteArray method, QString path,
                                           std::optional<QByteArray> body, std::optional<double> idleTimeout,
                                           std::function<std::optional<T>(const SSEMessage &)> convert,
                                           typename NextStream<T>::Producer out) {
        try {
            NextRequest built =
                co_await client.request(std::move(method), std::move(path), {}, std::move(body));
            out.token.throwIfCancelled(); // the consumer left while the token was fetched
            NextStream<SSEMessage> messages = client.events(std::move(built), idleTimeout);
            while (const std::optional<SSEMessage> message = co_await messages.next(out.token)) {
                if (std::optional<T> event = convert(*message)) out.stream->yield(*event);
            }
            out.stream->finish();
        } catch (...) {
            out.stream->fail(std::make_exception_ptr(NextError::wrap(std::current_exception())));
        }
    }

    std::shared_ptr<NextTransport> m_transport;
};

} // namespace nubo
