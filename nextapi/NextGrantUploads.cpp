#include "nextapi/NextGrantUploads.h"

#include "nextapi/NextDownloads.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace nubo::next {

namespace {

QString uploadsPath(const QString &grant) {
    return "/shared/" + seg(grant) + "/uploads";
}

QString uploadPath(const QString &grant, const QString &id) {
    return uploadsPath(grant) + u'/' + seg(id);
}

NextError fileFailure(const QString &what, const QFile &file) {
    return NextError::invalidResponse(what + u' ' + file.fileName() + QStringLiteral(": ") +
                                      file.errorString());
}

// How many rounds in a row may leave the offset where it was.
constexpr int stalledRoundsAllowed = 3;

// The state of one upload: the open file, the running digest and the offset.
class Upload {
public:
    Upload(const QString &path, qint64 chunkSize)
        : m_file(path)
        , m_chunkSize(std::max<qint64>(chunkSize, 0)) {}

    void open() {
        // Unbuffered: every read sees the file as it is now, not a buffered past.
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw fileFailure(QStringLiteral("cannot open"), m_file);
    }

    // Restarts the digest over the first `bytes` of the file, in pieces of at most one
    // chunk; a file that ends earlier stops the reading without a failure.
    void rebuildDigest(qint64 bytes) {
        m_digest.reset();
        if (!m_file.seek(0)) throw fileFailure(QStringLiteral("cannot seek in"), m_file);
        qint64 read = 0;
        while (read < bytes) {
            const QByteArray piece = readPiece(std::min(bytes - read, m_chunkSize));
            if (piece.isEmpty()) break;
            m_digest.addData(piece);
            read += piece.size();
        }
    }

    QByteArray readChunkAt(qint64 offset, qint64 size) {
        if (!m_file.seek(offset)) throw fileFailure(QStringLiteral("cannot seek in"), m_file);
        const QByteArray chunk = readPiece(std::min(size - offset, m_chunkSize));
        if (chunk.isEmpty()) throw NextError::invalidResponse(QStringLiteral("file shorter than announced"));
        return chunk;
    }

    void addToDigest(const QByteArray &bytes) { m_digest.addData(bytes); }
    QString digest() const { return hexDigest(m_digest.result()); }

private:
    QByteArray readPiece(qint64 max) {
        const QByteArray piece = m_file.read(max);
        if (m_file.error() != QFileDevice::NoError) throw fileFailure(QStringLiteral("cannot read"), m_file);
        return piece;
    }

    QFile m_file;
    qint64 m_chunkSize;
    QCryptographicHash m_digest{QCryptographicHash::Sha256};
};

// A position the server named: never a negative one.
qint64 serverOffset(qint64 received) {
    if (received < 0)
        throw NextError::invalidResponse(QStringLiteral("the server named a negative offset: ") +
                                         QString::number(received));
    return received;
}

// The earlier upload `resume`, when the server still takes it with this size.
QCoro::Task<std::optional<NextUpload>> takeUp(NextClient client, QString grant, QString resume, qint64 size,
                                              Token token) {
    std::optional<NextUpload> earlier;
    try {
        earlier =
            co_await sharedUpload(std::move(client), std::move(grant), std::move(resume), std::move(token));
    } catch (...) {
        // Whatever went wrong, a new upload is announced instead.
        co_return std::nullopt;
    }
    if (earlier->size != size || earlier->status != QStringLiteral("active")) co_return std::nullopt;
    co_return earlier;
}

} // namespace

QCoro::Task<NextUpload> sharedCreateUpload(NextClient client, QString grant, std::optional<QString> folderId,
                                           QString name, qint64 size, std::optional<QString> onConflict,
                                           Token token) {
    json::Writer body;
    body.addOptional("folderId", folderId)
        .add("name", name)
        .add("size", size)
        .addOptional("onConflict", onConflict);
    return detail::callJson<NextUpload>(std::move(client), "POST", uploadsPath(grant), body.toJson(),
                                        std::move(token));
}

QCoro::Task<NextUpload> sharedUpload(NextClient client, QString grant, QString id, Token token) {
    return detail::call<NextUpload>(std::move(client), "GET", uploadPath(grant, id), {}, std::nullopt,
                                    "application/json", {}, std::move(token));
}

QCoro::Task<NextUpload> sharedAppend(NextClient client, QString grant, QString id, qint64 offset,
                                     QByteArray chunk, Token token) {
    const QByteArray digest =
        hexDigest(QCryptographicHash::hash(chunk, QCryptographicHash::Sha256)).toLatin1();
    return detail::call<NextUpload>(
        std::move(client), "PATCH", uploadPath(grant, id), {{"offset", decimal(offset)}}, std::move(chunk),
        "application/octet-stream", {{"X-Chunk-SHA256", digest}}, std::move(token));
}

QCoro::Task<NextUploadResult> sharedCompleteUpload(NextClient client, QString grant, QString id,
                                                   std::optional<QString> sha256, Token token) {
    json::Writer body;
    body.addOptional("sha256", sha256);
    return detail::callJson<NextUploadResult>(std::move(client), "POST", uploadPath(grant, id) + "/complete",
                                              body.toJson(), std::move(token));
}

QCoro::Task<void> sharedAbortUpload(NextClient client, QString grant, QString id, Token token) {
    return detail::acknowledged(
        client.send<NextClient::OK>("DELETE", uploadPath(grant, id), {}, std::move(token)));
}

QCoro::Task<NextUploadResult> uploadShared(NextClient client, QString grant, QString file,
                                           std::optional<QString> folderId, std::optional<QString> name,
                                           std::optional<QString> onConflict, std::optional<QString> resume,
                                           qint64 chunkSize, UploadProgress progress, Token token) {
    const QFileInfo info(file);
    if (!info.exists())
        throw NextError::invalidResponse(QStringLiteral("cannot read the attributes of ") + file);
    const qint64 size = info.size();

    std::optional<NextUpload> current;
    // Every request of the upload ends as `cancelled` when the token is cancelled under way.
    if (resume) current = co_await takeUp(client, grant, *resume, size, token);
    if (!current)
        current =
            co_await sharedCreateUpload(client, grant, std::move(folderId), name.value_or(info.fileName()),
                                        size, std::move(onConflict), token);

    Upload upload(file, chunkSize);
    upload.open();
    qint64 offset = serverOffset(current->received);
    if (offset > 0) upload.rebuildDigest(offset);
    if (progress) progress(offset, size);

    int stalledRounds = 0;
    while (offset < size) {
        token.throwIfCancelled();
        const qint64 before = offset;
        const QByteArray chunk = upload.readChunkAt(offset, size);
        try {
            current = co_await sharedAppend(client, grant, current->id, offset, chunk, token);
            upload.addToDigest(chunk);
            offset = serverOffset(current->received);
            // The server stored another amount than sent: the digest follows what it holds.
            if (offset != before + chunk.size()) upload.rebuildDigest(offset);
            if (progress) progress(offset, size);
        } catch (const NextError &error) {
            if (error.code() != QStringLiteral("offset_mismatch")) throw;
            // Only a number counts; a fraction is dropped toward zero.
            const std::optional<qint64> named = error.extra().value(QStringLiteral("received")).intValue();
            if (!named) throw;
            offset = serverOffset(*named);
            upload.rebuildDigest(offset);
        }
        // Rounds that move the offset, back or forth, are unlimited; standing still is not.
        stalledRounds = offset == before ? stalledRounds + 1 : 0;
        if (stalledRounds >= stalledRoundsAllowed)
            throw NextError::invalidResponse(QStringLiteral("the upload makes no progress at offset ") +
                                             QString::number(offset));
    }
    co_return co_await sharedCompleteUpload(std::move(client), std::move(grant), current->id, upload.digest(),
                                            std::move(token));
}

} // namespace nubo::next
