#pragma once

// Resumable uploads into a grant: the five single steps and the whole upload of a local file.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextUploads.h"

#include <functional>

namespace nubo::next {

// POST /shared/{grant}/uploads: announces a file.
QCoro::Task<NextUpload> sharedCreateUpload(NextClient client, QString grant, std::optional<QString> folderId,
                                           QString name, qint64 size, std::optional<QString> onConflict,
                                           Token token = Token::none());
// GET /shared/{grant}/uploads/{id}.
QCoro::Task<NextUpload> sharedUpload(NextClient client, QString grant, QString id,
                                     Token token = Token::none());
// PATCH /shared/{grant}/uploads/{id}?offset=: one chunk with its SHA-256 in "X-Chunk-SHA256".
QCoro::Task<NextUpload> sharedAppend(NextClient client, QString grant, QString id, qint64 offset,
                                     QByteArray chunk, Token token = Token::none());
// POST /shared/{grant}/uploads/{id}/complete with the whole content's SHA-256.
QCoro::Task<NextUploadResult> sharedCompleteUpload(NextClient client, QString grant, QString id,
                                                   std::optional<QString> sha256,
                                                   Token token = Token::none());
// DELETE /shared/{grant}/uploads/{id}.
QCoro::Task<void> sharedAbortUpload(NextClient client, QString grant, QString id,
                                    Token token = Token::none());

// (bytes the server holds, announced size); called on the uploading thread.
using UploadProgress = std::function<void(qint64, qint64)>;

// Uploads the local file `file` into the grant: takes up the upload `resume` when the server
// still holds it as "active" with the same size, else announces a new one; sends chunks of
// at most `chunkSize` bytes at the offsets the server names, following its "offset_mismatch"
// answers; completes with the SHA-256 of the whole content.
//
// Fails with the first failure (a NextError; file-system failures are `invalidResponse`),
// with CancelledError when `token` is cancelled between chunks (`cancelled` when it is
// cancelled while a request is under way, the completion included), and with `invalidResponse`
// when the file ends before its announced size, when the server names a negative offset,
// or after three rounds in a row that move nothing. Nothing is retried or aborted.
QCoro::Task<NextUploadResult> uploadShared(NextClient client, QString grant, QString file,
                                           std::optional<QString> folderId, std::optional<QString> name,
                                           std::optional<QString> onConflict, std::optional<QString> resume,
                                           qint64 chunkSize, UploadProgress progress,
                                           Token token = Token::none());

} // namespace nubo::next
