/*
 * Downloads a response into a temporary file and moves it to its destination only after every
 * check has passed. download drives the work: receive runs receiveInto within the client's
 * session, which writes each piece to the file and feeds the same bytes to the SHA-256 hash. Then
 * status and digest are checked, the folder is created, and place renames the file. The order
 * matters, since an answer refused by status or digest must leave the destination untouched.
 */
#include "nextapi/NextDownloads.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace nubo::next {

namespace {

constexpr qint64 readChunk = 1 << 20;

// download starts its error text with this and isDigestMismatch recognises the error by it, so
// both must go on using the same constant.
const QString mismatchText = QStringLiteral("content digest mismatch: expected ");

NextError fileFailure(const QString &what, const QString &path, const QString &reason) {
    return NextError::invalidResponse(what + QStringLiteral(" ") + path + QStringLiteral(": ") + reason);
}

// Removes a file when it goes out of scope, ignoring failures.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit() {
        if (!path.isEmpty()) QFile::remove(path);
    }
};

// Receives the whole of `reply` into `file`, feeding `digest` on the way; gives
// the response without its body.
QCoro::Task<NextResponse> receiveInto(QNetworkReply *reply, QFile *file, QCryptographicHash *digest,
                                      Token token) {
    // Each round waits for progress, then empties the reply's buffer into file and hash, so the
    // body is never collected in memory as a whole. A finished reply can still hold unread bytes,
    // hence both conditions for leaving the loop.
    for (;;) {
        try {
            co_await reply::progress(reply, token);
        } catch (const CancelledError &) {
            throw NextError::cancelled();
        }
        const QByteArray bytes = reply->readAll();
        if (!bytes.isEmpty() && file->write(bytes) != bytes.size())
            throw fileFailure(QStringLiteral("cannot write"), file->fileName(), file->errorString());
        digest->addData(bytes);
        if (reply->isFinished() && reply->bytesAvailable() == 0) break;
    }
    // Checked only after the loop, because a broken connection also finishes the reply and would
    // otherwise pass a partial file off as complete.
    if (const auto failure = reply::transportFailure(reply)) throw *failure;
    // QFile buffers its writes, so a full disk may show only here.
    if (!file->flush())
        throw fileFailure(QStringLiteral("cannot write"), file->fileName(), file->errorString());
    co_return NextResponse{reply::status(reply), reply::headers(reply), {}};
}

QCoro::Task<NextResponse> receive(NextClient client, NextRequest request, QFile *file,
                                  QCryptographicHash *digest, Token token) {
    if (token.isCancelled()) throw NextError::cancelled();
    const std::shared_ptr<NextSession> session = client.transport()->session();
    co_return co_await session->exchange(std::move(request), receiveInto, file, digest, std::move(token));
}

// Moves `source` over `destination` in one step; across file systems, copies it into the
// destination's folder first, then renames the copy.
void place(const QString &source, const QString &destination) {
    namespace fs = std::filesystem;
    const fs::path to(destination.toStdString());
    std::error_code error;
    fs::rename(fs::path(source.toStdString()), to, error);
    if (!error) return;
    if (error != std::errc::cross_device_link)
        throw fileFailure(QStringLiteral("cannot move the download to"), destination,
                          QString::fromStdString(error.message()));

    // The copy is created in the destination's own folder so that the second rename stays within
    // one file system. Until the end it removes itself, so each throw below leaves no stray file
    // behind.
    QTemporaryFile copy(QFileInfo(destination).absolutePath() + QStringLiteral("/.nubo-download-XXXXXX"));
    if (!copy.open())
        throw fileFailure(QStringLiteral("cannot copy the download to"), destination, copy.errorString());
    QFile original(source);
    if (!original.open(QIODevice::ReadOnly))
        throw fileFailure(QStringLiteral("cannot read"), source, original.errorString());
    while (true) {
        const QByteArray chunk = original.read(readChunk);
        // An empty chunk means the end or a read error; the check of original.error() after the
        // loop tells them apart. A file of 2.5 MiB gives chunks of 1, 1 and 0.5 MiB, then an empty
        // one.
        if (chunk.isEmpty()) break;
        if (copy.write(chunk) != chunk.size())
            throw fileFailure(QStringLiteral("cannot copy the download to"), destination, copy.errorString());
    }
    if (original.error() != QFileDevice::NoError || !copy.flush())
        throw fileFailure(QStringLiteral("cannot copy the download to"), destination, copy.errorString());
    copy.close();
    fs::rename(fs::path(copy.fileName().toStdString()), to, error);
    if (error)
        throw fileFailure(QStringLiteral("cannot move the download to"), destination,
                          QString::fromStdString(error.message()));
    copy.setAutoRemove(false);
}

} // namespace

bool isDigestMismatch(const NextError &error) {
    // The kind alone is not enough, since fileFailure raises invalidResponse as well.
    return error.kind() == NextError::Kind::invalidResponse && error.errorDescription().startsWith(mismatchText);
}

QString hexDigest(const QByteArray &digest) {
    return QString::fromLatin1(digest.toHex());
}

QCoro::Task<QString> download(NextClient client, NextRequest request, QString destination,
                              std::optional<QString> expectedSha256, Token token) {
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/nubo-download-XXXXXX"));
    temporary.setAutoRemove(false); // removed below, and renamed away on success
    if (!temporary.open())
        throw fileFailure(QStringLiteral("cannot create"), temporary.fileTemplate(), temporary.errorString());
    // The real name is known only once the file is open. After a successful rename nothing stands
    // at this path any more, and the failed removal is ignored.
    const RemoveOnExit cleanup{temporary.fileName()};

    QCryptographicHash hash(QCryptographicHash::Sha256);
    const NextResponse response =
        co_await receive(std::move(client), std::move(request), &temporary, &hash, std::move(token));
    // The body of a refused answer went into the file like any other, so it is read back from the
    // start and given to NextClient::check along with status and headers. A response without a
    // status skips this.
    if (response.status && (*response.status < 200 || *response.status > 299)) {
        temporary.seek(0);
        NextClient::check(NextResponse{response.status, response.headers, temporary.readAll()});
    }

    const QString digest = hexDigest(hash.result());
    temporary.close();
    // The computed digest is in lower case, so an expected value in upper case has to be lowered
    // before comparing.
    if (expectedSha256 && expectedSha256->toLower() != digest)
        throw NextError::invalidResponse(mismatchText +
                                         *expectedSha256 + QStringLiteral(", received ") + digest);

    const QFileInfo target(destination);
    if (!QDir().mkpath(target.absolutePath()))
        throw fileFailure(QStringLiteral("cannot create the folder"), target.absolutePath(),
                          QStringLiteral("mkpath failed"));
    // isDir follows links, so a link to a folder is let through here; the rename then replaces the
    // link itself, not the folder it points to.
    if (target.isDir() && !target.isSymLink())
        throw fileFailure(QStringLiteral("a folder stands at"), destination, QStringLiteral("not replaced"));
    place(temporary.fileName(), destination);
    co_return digest;
}

} // namespace nubo::next
