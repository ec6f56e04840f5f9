#include "nextapi/NextEndpoint.h"

namespace nubo::next::detail {

QCoro::Task<void> acknowledged(QCoro::Task<NextClient::OK> reply) {
    co_await std::move(reply);
}

QCoro::Task<NextRequest> contentRequest(NextClient client, QString path, NextQuery query,
                                        NextHeaders headers) {
    NextRequest request = co_await client.request("GET", std::move(path), std::move(query), std::nullopt,
                                                  "application/json", std::move(headers));
    request.setHeader("Accept", "*/*");
    // The bytes as the server sent them: ranges and byte counts must match.
    request.setHeader("Accept-Encoding", "identity");
    co_return request;
}

} // namespace nubo::next::detail
