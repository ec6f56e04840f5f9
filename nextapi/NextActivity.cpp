/*
 * Reads the activity journals of a file, a folder, the account or a grant. The four public calls
 * differ only in their path; page() adds the shared query and sends the GET. To read on, pass the
 * id of the last event received as `before` for as long as the page says `more`.
 */
#include "nextapi/NextActivity.h"

namespace nubo::next {

namespace {

// An empty `before` stays in the query without a value and is left out of the URL, so the first
// page asks with "limit" alone.
QCoro::Task<ActivityPage> page(NextClient client, QString path, std::optional<QString> before, qint64 limit,
                               Token token) {
    return client.get<ActivityPage>(
        std::move(path), {{"before", std::move(before)}, {"limit", decimal(limit)}}, true, std::move(token));
}

} // namespace

QCoro::Task<ActivityPage> fileActivity(NextClient client, QString fileId, std::optional<QString> before,
                                       qint64 limit, Token token) {
    return page(std::move(client), "/files/" + seg(fileId) + "/activity", std::move(before), limit,
                std::move(token));
}

QCoro::Task<ActivityPage> folderActivity(NextClient client, QString folderId, std::optional<QString> before,
                                         qint64 limit, Token token) {
    return page(std::move(client), "/folders/" + seg(folderId) + "/activity", std::move(before), limit,
                std::move(token));
}

QCoro::Task<ActivityPage> accountActivity(NextClient client, std::optional<QString> before, qint64 limit,
                                          Token token) {
    return page(std::move(client), "/activity", std::move(before), limit, std::move(token));
}

// The grant only selects the journal; page() still asks for an authenticated request.
QCoro::Task<ActivityPage> sharedActivity(NextClient client, QString grant, std::optional<QString> before,
                                         qint64 limit, Token token) {
    return page(std::move(client), "/shared/" + seg(grant) + "/activity", std::move(before), limit,
                std::move(token));
}

} // namespace nubo::next
