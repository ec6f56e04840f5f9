/*
 * Fetches the upload history and returns its list without the wrapping record.
 */
#include "nextapi/NextUploads.h"

namespace nubo::next {

QCoro::Task<std::vector<NextUpload>> uploadHistory(NextClient client, QString state, qint64 limit,
                                                   Token token) {
    NextQuery query{{"state", std::move(state)}, {"limit", decimal(limit)}};
    // Awaited here, because the list can only be taken out once decoded.
    const UploadHistory history = co_await client.get<UploadHistory>(
        QStringLiteral("/uploads"), std::move(query), true, std::move(token));
    co_return history.uploads;
}

} // namespace nubo::next
