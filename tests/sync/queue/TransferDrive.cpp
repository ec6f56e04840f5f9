/*
 * Acts as a small drive held in memory, so that real transfers can run against HTTP. An upload is
 * opened, filled chunk by chunk and completed, which turns it into a file that can then be
 * downloaded in whole or from an offset. The handlers and the functions the tests call share the
 * files, the uploads and two logs, one of chunks and one of download offsets, and take the same
 * mutex before touching them.
 */
#include "TransferDrive.h"

#include <QCryptographicHash>
#include <QJsonObject>

namespace nubo::test {

namespace {

// The hex digits are lower case and are compared as text, so a client must send its digests in
// lower case too.
QString digest(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject sessionJson(const QString &id, const QString &name, qint64 size, qint64 received,
                        const QString &status) {
    return {{"id", id}, {"name", name}, {"size", size}, {"received", received}, {"status", status}};
}

} // namespace

// The routes are in place before the server starts, so the first request already finds its
// handler.
TransferDrive::TransferDrive() {
    using testserver::Call;
    m_server.route("POST", QStringLiteral("/api/v1/uploads"), [this](Call &c) { createUpload(c); });
    m_server.route("GET", QStringLiteral("/api/v1/uploads/{id}"), [this](Call &c) { uploadStatus(c); });
    m_server.route("PATCH", QStringLiteral("/api/v1/uploads/{id}"), [this](Call &c) { uploadChunk(c); });
    m_server.route("POST", QStringLiteral("/api/v1/uploads/{id}/complete"),
                   [this](Call &c) { completeUpload(c); });
    m_server.route("GET", QStringLiteral("/api/v1/files/{id}/content"), [this](Call &c) { fileContent(c); });
    m_server.start();
}

// The handlers hold a pointer to this object, so the server is stopped before the members go away.
TransferDrive::~TransferDrive() {
    m_server.stop();
}

// Files and uploads draw on one counter: after file-5 the next upload is up-6. Names are not
// checked, so two files may share one.
QString TransferDrive::addFile(const QString &name, const QByteArray &bytes) {
    std::lock_guard lock(m_mutex);
    const QString id = QStringLiteral("file-%1").arg(m_nextID++);
    m_files.insert(id, File{name, bytes});
    return id;
}

// An unknown id gives empty bytes, just as an empty file does.
QByteArray TransferDrive::content(const QString &fileID) const {
    std::lock_guard lock(m_mutex);
    return m_files.value(fileID).bytes;
}

// Returns each file of that name, so a test can tell whether a repeated upload made a second one.
QStringList TransferDrive::filesNamed(const QString &name) const {
    std::lock_guard lock(m_mutex);
    QStringList ids;
    for (auto it = m_files.constBegin(); it != m_files.constEnd(); ++it)
        if (it->name == name) ids << it.key();
    return ids;
}

QList<TransferDrive::Chunk> TransferDrive::chunks() const {
    std::lock_guard lock(m_mutex);
    return m_chunks;
}

// Completed sessions stay in the map, so they are counted along with the active ones.
int TransferDrive::sessionsCreated() const {
    std::lock_guard lock(m_mutex);
    return int(m_uploads.size());
}

QList<qint64> TransferDrive::rangeStarts() const {
    std::lock_guard lock(m_mutex);
    return m_rangeStarts;
}

// Takes no lock itself: the caller must already hold the mutex, as completeUpload does.
QJsonObject TransferDrive::fileJson(const QString &id) const {
    // In a const function this operator returns a copy and adds nothing to the map; the reference
    // keeps that copy alive until the end of the function.
    const File &file = m_files[id];
    return {{"id", id},
            {"type", "file"},
            {"name", file.name},
            {"folderId", "root"},
            {"size", qint64(file.bytes.size())},
            {"sha256", digest(file.bytes)},
            {"versionId", id + QStringLiteral("-v1")},
            {"rev", 1},
            {"createdAt", "2024-05-01T12:00:00.000Z"},
            {"updatedAt", "2024-05-01T12:00:00.000Z"}};
}

void TransferDrive::createUpload(testserver::Call &call) {
    if (!call.requireToken() || !call.requireJsonObject()) return;
    std::lock_guard lock(m_mutex);
    const QString id = QStringLiteral("up-%1").arg(m_nextID++);
    Upload upload;
    // Only the name and the announced size are kept. A size that is absent or not a number becomes
    // 0, and completion would then accept only an empty upload.
    upload.name = call.json.value("name").toString();
    upload.size = call.json.value("size").toInteger();
    m_uploads.insert(id, upload);
    call.send(200, sessionJson(id, upload.name, upload.size, 0, upload.status));
}

void TransferDrive::uploadStatus(testserver::Call &call) {
    if (!call.requireToken()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_uploads.constFind(call.param("id"));
    if (found == m_uploads.constEnd()) return call.sendError(404, "not_found", "no such upload");
    // The received count is the number of bytes held, which is the offset a client must use to go
    // on after a break.
    call.send(200, sessionJson(found.key(), found->name, found->size, found->bytes.size(), found->status));
}

void TransferDrive::uploadChunk(testserver::Call &call) {
    if (!call.requireToken()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_uploads.find(call.param("id"));
    if (found == m_uploads.end() || found->status != QLatin1String("active"))
        return call.sendError(410, "upload_closed", "upload no longer active");
    const QByteArray chunk = QByteArray::fromStdString(call.request.body);
    const qint64 offset = call.query("offset").toLongLong();
    // Logged before the offset and the digest are checked, so chunks() also shows the ones that
    // are refused below.
    m_chunks.append(Chunk{found.key(), offset, chunk.size()});
    // Chunks may only be added at the end. With 4 bytes held, offset 0 or 8 gets a 409 that
    // reports 4 as received, and the client can go on from there.
    if (offset != found->bytes.size())
        return call.send(409, {{"error", "offset_mismatch"},
                               {"message", "wrong offset"},
                               {"received", qint64(found->bytes.size())}});
    // Checked before the bytes are added, so after a damaged chunk the same offset can be sent
    // again.
    if (QString::fromStdString(call.request.get_header_value("X-Chunk-SHA256")) != digest(chunk))
        return call.sendError(422, "chunk_corrupt", "chunk digest differs");
    found->bytes += chunk;
    call.send(200, sessionJson(found.key(), found->name, found->size, found->bytes.size(), found->status));
}

void TransferDrive::completeUpload(testserver::Call &call) {
    if (!call.requireToken() || !call.requireJsonObject()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_uploads.find(call.param("id"));
    if (found == m_uploads.end() || found->status != QLatin1String("active"))
        return call.sendError(410, "upload_closed", "upload no longer active");
    // Both the length and the digest of the whole content must agree. If not, the session stays
    // active and can still be filled or completed.
    if (found->bytes.size() != found->size || call.json.value("sha256").toString() != digest(found->bytes))
        return call.sendError(409, "upload_incomplete", "bytes missing or wrong");
    // From here on, further chunks and a second completion get a 410, so one session makes at most
    // one file.
    found->status = QStringLiteral("done");
    const QString id = QStringLiteral("file-%1").arg(m_nextID++);
    // The file must be in the map before the reply is built, since fileJson reads it from there.
    m_files.insert(id, File{found->name, found->bytes});
    call.send(200, {{"id", found.key()}, {"status", "done"}, {"file", fileJson(id)}, {"created", true}});
}

void TransferDrive::fileContent(testserver::Call &call) {
    if (!call.requireToken()) return;
    std::lock_guard lock(m_mutex);
    auto found = m_files.constFind(call.param("id"));
    if (found == m_files.constEnd()) return call.sendError(404, "not_found", "no such file");
    // The range is answered here, so httplib must not cut the body again.
    const_cast<httplib::Request &>(call.request).ranges.clear();
    const QByteArray &bytes = found->bytes;
    // Made from the content, so it stays the same for the same bytes and differs when they do.
    const std::string etag = '"' + digest(bytes).toStdString() + '"';
    qint64 from = 0;
    const std::string range = call.request.get_header_value("Range");
    // If-Range asks for the rest only if the file is still the one the client began with. With
    // another tag the range is ignored and the whole file is sent from byte 0.
    const bool rangeHolds =
        !call.request.has_header("If-Range") || call.request.get_header_value("If-Range") == etag;
    // Only the start is read: "bytes=4-" is cut to "4-", split into "4" and an empty part, and
    // gives 4. An end given in the range has no effect, so the reply runs to the end of the file.
    if (range.rfind("bytes=", 0) == 0 && rangeHolds)
        from = QByteArray::fromStdString(range.substr(6)).split('-').value(0).toLongLong();
    // Logs the offset really served, so a resume that was turned down shows up as 0.
    m_rangeStarts.append(from);
    call.response.set_header("ETag", etag);
    // For a file of 10 bytes read from 4 the header says "bytes 4-9/10" and the body holds the
    // last 6 bytes. A range that starts at 0 is answered with 200, like a plain request.
    if (from > 0) {
        call.response.status = 206;
        call.response.set_header("Content-Range", "bytes " + std::to_string(from) + '-' +
                                                      std::to_string(bytes.size() - 1) + '/' +
                                                      std::to_string(bytes.size()));
    } else {
        call.response.status = 200;
    }
    call.response.set_content(bytes.mid(from).toStdString(), "application/octet-stream");
}

} // namespace nubo::test
