#pragma once

// The server's upload records and the upload history.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

namespace nubo {

// The server's record of one upload.
struct NextUpload {
    QString id;
    QString name;
    qint64 size = 0;
    qint64 received = 0; // bytes the server holds; where sending resumes
    QString status;      // "active" while the upload accepts chunks
    std::optional<QString> fileId;
    std::optional<bool> fileExists;
    std::optional<QString> folderId;
    std::optional<QString> grantId;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;

    static auto jsonFields() {
        using F = NextUpload;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::required(&F::name, "name"),
                          fields::required(&F::size, "size"),
                          fields::required(&F::received, "received"),
                          fields::required(&F::status, "status"),
                          fields::optionalId(&F::fileId, "fileId"),
                          fields::optional(&F::fileExists, "fileExists"),
                          fields::optionalId(&F::folderId, "folderId"),
                          fields::optionalId(&F::grantId, "grantId"),
                          fields::optional(&F::createdAt, "createdAt"),
                          fields::optional(&F::updatedAt, "updatedAt")};
    }
    NUBO_NEXT_RECORD(NextUpload)
};

// What completing an upload returns.
struct NextUploadResult {
    QString id;
    QString status;
    NextFile file;
    std::optional<bool> created;

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&NextUploadResult::id, "id"),
                          fields::required(&NextUploadResult::status, "status"),
                          fields::required(&NextUploadResult::file, "file"),
                          fields::optional(&NextUploadResult::created, "created")};
    }
    NUBO_NEXT_RECORD(NextUploadResult)
};

struct UploadHistory {
    std::vector<NextUpload> uploads;

    static auto jsonFields() { return std::tuple{fields::required(&UploadHistory::uploads, "uploads")}; }
    NUBO_NEXT_RECORD(UploadHistory)
};

namespace next {

// GET /uploads with "state" and "limit" always sent; the uploads in the server's order.
QCoro::Task<std::vector<NextUpload>> uploadHistory(NextClient client, QString state, qint64 limit,
                                                   Token token = Token::none());

} // namespace next

} // namespace nubo
