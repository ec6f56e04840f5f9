#pragma once

// What the endpoint operations of the second family share. The operations are free
// functions in nubo::next that take the client by value (copies share its transport),
// so each area of the family lives in a file of its own beside NextClient.

#include "nextapi/NextClient.h"

namespace nubo::next {

using Token = CancellationToken;

// One identifier as one path segment.
inline QString seg(const QString &identifier) {
    return NextClient::segment(identifier);
}

inline QString decimal(qint64 number) {
    return QString::number(number);
}

namespace detail {

// Builds the request, performs it and decodes the answer as T.
template <class T>
QCoro::Task<T> call(NextClient client, QByteArray method, QString path, NextQuery query,
                    std::optional<QByteArray> body, QByteArray contentType, NextHeaders headers,
                    Token token) {
    NextRequest request =
        co_await client.request(std::move(method), std::move(path), std::move(query), std::move(body),
                                std::move(contentType), std::move(headers));
    const NextResponse response = co_await client.data(std::move(request), std::move(token));
    co_return NextClient::decode<T>(response.body);
}

// A JSON body sent with `method`; the answer decoded as T.
template <class T>
QCoro::Task<T> callJson(NextClient client, QByteArray method, QString path, QByteArray body, Token token) {
    return call<T>(std::move(client), std::move(method), std::move(path), {}, std::move(body),
                   "application/json", {}, std::move(token));
}

// Awaits an acknowledgement (a JSON object, whatever its "ok") and drops it.
QCoro::Task<void> acknowledged(QCoro::Task<NextClient::OK> reply);

// A request for content: built like any other, then "Accept: */*" and
// "Accept-Encoding: identity", so that nothing is decompressed on the way.
QCoro::Task<NextRequest> contentRequest(NextClient client, QString path, NextQuery query,
                                        NextHeaders headers);

} // namespace detail

} // namespace nubo::next
