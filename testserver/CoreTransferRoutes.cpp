// File contents, thumbnails, stored versions and resumable uploads.
#include "testserver/CoreState.h"

#include <QFileInfo>

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

// A tiny stand-in picture: the start and end markers of a JPEG.
const char thumbnailData[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\xFF\xD9";
// The picture holds zero bytes, so its length is passed explicitly: 13 bytes, the literal's
// closing zero left out. Read as a plain C string it would end after the first four.
const QByteArray thumbnailBytes(thumbnailData, sizeof thumbnailData - 1);

// The answer shared by creating an upload, asking for its status and sending a chunk. "received"
// is the offset the next chunk must start at, so a client can resume from any of the three.
QJsonObject uploadJson(const State::Upload &upload) {
    QJsonObject json{{"id", upload.id},
                     {"name", upload.name},
                     {"size", upload.size},
                     {"received", upload.bytes->size()},
                     {"status", upload.status}};
    // Present when completion would replace a file, including one that createUpload found by name
    // under the "version" policy and the client did not name itself.
    if (!upload.fileId.isEmpty()) json.insert("fileId", upload.fileId);
    return json;
}

// The caller's open upload, or an answered refusal. While a chunk of it is
// arriving the call waits until that chunk is decided, as calls on one upload
// are taken one at a time.
State::Upload *openUpload(State &state, Call &call) {
    // The lookup starts afresh after each wait: meanwhile the upload may have been aborted or
    // completed, and an insertion into the hash can move its entries, which would leave an earlier
    // iterator dangling.
    for (;;) {
        auto found = state.uploads.find(call.param("id"));
        // Another account's upload gets the same 404 as an unknown id, so the answer does not tell
        // that it exists.
        if (found == state.uploads.end() || found->account != call.accountId) {
            call.sendError(404, "not_found", "no such upload");
            return nullptr;
        }
        if (found->status != QLatin1String("active")) {
            call.sendError(410, "upload_closed", "upload no longer active");
            return nullptr;
        }
        // The pointer goes into the hash itself. It holds while the lock is kept and nothing is
        // inserted; a caller that lets the lock go must look the upload up again, as uploadChunk
        // does.
        if (!found->bytes->busy()) return &found.value();
        // Held over the wait, during which the table may change.
        const std::shared_ptr<UploadSpool> spool = found->bytes;
        spool->waitIdle(call);
    }
}

// "bytes=N-" or "bytes=N-M" of a content of `size` bytes: the first and last byte.
std::optional<std::pair<qint64, qint64>> parseRange(const std::string &header, qint64 size) {
    // With a size of 10, "bytes=4-" and "bytes=4-50" both give (4, 9), and "bytes=2-5" gives (2,
    // 5). "bytes=-5" is refused because its first bound is empty, and "bytes=0-1,4-5" because it
    // splits into three parts. "bytes=10-" yields (10, 9), which the caller has to reject by
    // comparing the first byte with the size.
    const QString text = QString::fromStdString(header);
    if (!text.startsWith(QLatin1String("bytes="))) return std::nullopt;
    const QStringList bounds = text.mid(6).split(u'-');
    bool ok = false;
    const qint64 first = bounds.value(0).toLongLong(&ok);
    if (bounds.size() != 2 || !ok || first < 0) return std::nullopt;
    qint64 last = size - 1;
    if (!bounds.at(1).isEmpty()) {
        last = std::min(bounds.at(1).toLongLong(&ok), size - 1);
        // Runs after the clamp to the last byte, so it also refuses a range that lies wholly past
        // the end: "12-20" of 10 bytes becomes 12 to 9.
        if (!ok || last < first) return std::nullopt;
    }
    return std::pair(first, last);
}

void content(State &state, Call &call) {
    const QJsonObject *file = state.item(call.accountId, call.param("id"));
    if (!file || isFolder(*file)) return call.sendError(404, "not_found", "no such file");
    // A copy of the list, empty for a file without versions; the search below then ends at crend()
    // and answers 404.
    const QList<State::Version> versions = state.versions.value(call.param("id"));
    const QString wanted = call.query("v");
    // The current version, or the one asked for.
    const auto version =
        wanted.isEmpty()
            ? versions.crbegin()
            : std::find_if(versions.crbegin(), versions.crend(),
                           [&](const State::Version &candidate) { return candidate.id == wanted; });
    if (version == versions.crend()) return call.sendError(404, "not_found", "no such version");

    // The range is answered here, If-Range included, so httplib must not cut the body again.
    auto &ranges = const_cast<httplib::Request &>(call.request).ranges;
    ranges.clear();
    const BlobRef &blob = version->content;
    const qint64 size = blob->size();
    // The tag is the content's digest, so two versions with equal bytes share it and a download
    // begun on one may be resumed on the other.
    const std::string etag = '"' + blob->sha256().toStdString() + '"';
    call.response.set_header("ETag", etag);
    call.response.set_header("Accept-Ranges", "bytes");
    if (call.query("download") == QLatin1String("1"))
        call.response.set_header("Content-Disposition", "attachment");
    // When If-Range names other content, the Range is ignored and the whole body goes out with
    // 200, so that a client does not join the halves of two versions. The comparison is on the
    // exact text, so a date in If-Range also leads to the whole body.
    const bool rangeHolds =
        !call.request.has_header("If-Range") || call.request.get_header_value("If-Range") == etag;
    if (call.request.has_header("Range") && rangeHolds) {
        const auto range = parseRange(call.request.get_header_value("Range"), size);
        if (!range || range->first >= size) {
            call.response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return call.sendError(416, "range_not_satisfiable", "range outside the content");
        }
        call.response.status = 206;
        call.response.set_header("Content-Range", "bytes " + std::to_string(range->first) + '-' +
                                                      std::to_string(range->second) + '/' +
                                                      std::to_string(size));
        // Both bounds are inclusive, hence the 1 added: 4 to 9 is 6 bytes.
        sendContent(call.response, blob, range->first, range->second - range->first + 1);
        // Recorded after the refusals, so a 416 leaves no entry in the list.
        state.contentStarts.append(range->first);
        return;
    }
    state.contentStarts.append(0);
    call.response.status = 200;
    sendContent(call.response, blob);
}

// The record's "thumb" flag decides whether there is a thumbnail at all; the table of drawn
// pictures only decides which one is sent. As that table is keyed by digest, files with the same
// content share a picture.
void thumbnail(State &state, Call &call) {
    const QJsonObject *file = state.item(call.accountId, call.param("id"));
    if (!file || isFolder(*file) || !file->value("thumb").toBool())
        return call.sendError(404, "not_found", "no thumbnail");
    // A picture drawn for that content (the demo drive's), else the stand-in.
    const QByteArray drawn = state.thumbnails.value(file->value("sha256").toString());
    call.response.status = 200;
    call.response.set_content((drawn.isEmpty() ? thumbnailBytes : drawn).toStdString(), "image/jpeg");
}

// Restoring adds the old content as a new version at the end of the list and leaves the old entry
// where it was, so the history grows by one and nothing in it is lost.
void restoreVersion(State &state, Call &call) {
    QJsonObject *file = state.item(call.accountId, call.param("file"));
    if (!file || isFolder(*file)) return call.sendError(404, "not_found", "no such file");
    // Walks a copy of the list: addVersion changes the stored one, and `version` must stay valid
    // while its content and number are read.
    for (const State::Version &version : state.versions.value(call.param("file"))) {
        if (version.id != call.param("version")) continue;
        QJsonObject changed = *file;
        // Updates just the local copy of the record; the drive and the change feed learn of it
        // through save().
        state.addVersion(changed, version.content,
                         QStringLiteral("restauré de la version %1").arg(version.seq));
        state.save(call.accountId, changed);
        state.versionsChanged.append(changed.value("id").toString());
        // Read back from the drive because save() takes its item by value: the new revision is in
        // the stored record, not in `changed`.
        return call.send(200, state.drive.items.value(changed.value("id").toString()));
    }
    call.sendError(404, "not_found", "no such version");
}

void deleteVersion(State &state, Call &call) {
    QJsonObject *file = state.item(call.accountId, call.param("file"));
    if (!file || isFolder(*file)) return call.sendError(404, "not_found", "no such file");
    // A reference this time, since the removal must reach the stored list.
    QList<State::Version> &versions = state.versions[call.param("file")];
    for (qsizetype i = 0; i < versions.size(); ++i) {
        if (versions.at(i).id != call.param("version")) continue;
        // The last entry is the current version. Of three versions, those at 0 and 1 can go and
        // the one at 2 is refused; a file with a single version therefore keeps it.
        if (i == versions.size() - 1)
            return call.sendError(409, "current_version", "the current version stays");
        versions.removeAt(i);
        QJsonObject changed = *file;
        state.refreshContent(changed);
        state.save(call.accountId, changed);
        state.versionsChanged.append(changed.value("id").toString());
        return sendOk(call);
    }
    call.sendError(404, "not_found", "no such version");
}

// The file has moved on from the version the client started from; the answer
// names the current content so that a client holding those bytes can stop.
void sendVersionConflict(Call &call, const QJsonObject &file) {
    call.send(409, {{"error", "version_conflict"},
                    {"message", "the file changed meanwhile"},
                    {"versionId", file.value("versionId")},
                    {"sha256", file.value("sha256")}});
}

// A client that names no base version accepts whatever is there, so its upload replaces the file
// without a conflict. Checked when an upload is created and again when it completes, as the file
// can change in between.
bool movedOn(const QJsonObject &file, const QString &baseVersionId) {
    return !baseVersionId.isEmpty() && file.value("versionId").toString() != baseVersionId;
}

void createUpload(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    const QJsonObject &body = call.json;
    const QString policy = body.value("onConflict").toString();
    // toInteger(-1) falls back to -1 for a number that is not whole, so a size of 1.5 is refused
    // along with the negative ones. Zero is allowed.
    if (!body.value("folderId").isString() || !body.value("name").isString() ||
        !body.value("size").isDouble() || body.value("size").toInteger(-1) < 0 ||
        !(policy == QLatin1String("fail") || policy == QLatin1String("rename") ||
          policy == QLatin1String("version")))
        return call.sendError(400, "bad_request", "folderId, name, size and onConflict are required");
    State::Upload upload;
    upload.account = call.accountId;
    upload.id = state.newId(QStringLiteral("up-"));
    upload.folderId = body.value("folderId").toString();
    upload.name = body.value("name").toString();
    upload.size = body.value("size").toInteger();
    upload.onConflict = policy;
    upload.fileId = body.value("fileId").toString();
    upload.baseVersionId = body.value("baseVersionId").toString();
    upload.bytes = std::make_shared<UploadSpool>(state.server.contents());
    const QJsonObject *folder = state.item(call.accountId, upload.folderId);
    if (!folder || !isFolder(*folder)) return call.sendError(404, "not_found", "no such folder");
    // A named file settles the target, and onConflict is not consulted. Without one, the name
    // decides: a free name stays as it is, and a taken one is handled by the policy.
    if (!upload.fileId.isEmpty()) {
        const QJsonObject *file = state.item(call.accountId, upload.fileId);
        if (!file || isFolder(*file)) return call.sendError(404, "not_found", "no such file");
        // An early check that spares the client from sending bytes for a version already out of
        // date.
        if (movedOn(*file, upload.baseVersionId)) return sendVersionConflict(call, *file);
    } else if (const auto same = state.sameName(call.accountId, upload.folderId, upload.name)) {
        // "rename" picks another name at once, so the client sees it in the answer. "version"
        // turns the upload into a replacement of the file of that name, but a folder cannot
        // receive a version and gives the same 409 as "fail".
        if (policy == QLatin1String("rename"))
            upload.name = state.freeName(call.accountId, upload.folderId, upload.name);
        else if (policy == QLatin1String("fail") || isFolder(*same))
            return call.sendError(409, "name_conflict", "name taken");
        else
            upload.fileId = same->value("id").toString();
    }
    // The table is touched last, so a refused request leaves no upload behind. The stored copy
    // shares the spool with the local one.
    state.uploads.insert(upload.id, upload);
    call.send(200, uploadJson(upload));
}

// Does its own lookup instead of using openUpload: it does not wait for a chunk in progress, and
// it still reports an upload that is done or aborted where the other calls would answer 410.
void uploadStatus(State &state, Call &call) {
    auto found = state.uploads.find(call.param("id"));
    if (found == state.uploads.end() || found->account != call.accountId)
        return call.sendError(404, "not_found", "no such upload");
    call.send(200, uploadJson(*found));
}

// The chunk's body goes straight to the upload's file as it arrives, hashed
// on the way; it counts once its digest and its length have been checked.
// Every chunk whose body arrived whole is recorded, refused ones included.
void uploadChunk(State &state, Call &call) {
    // Taken before anything can fail, so that a refused chunk can be recorded too; an unreadable
    // offset is recorded as 0.
    const CoreRoutes::Chunk seen{call.param("id"), call.query("offset").toLongLong(), 0};
    // Reads the body of a chunk already refused and throws the bytes away, keeping their count for
    // the record.
    const auto refused = [&] {
        qint64 length = 0;
        if (call.receiveBody([&length](const char *, size_t size) { length += qint64(size); }))
            state.chunks.append({seen.upload, seen.offset, length});
    };
    State::Upload *upload = openUpload(state, call);
    if (!upload) return refused();
    bool ok = false;
    const qint64 offset = call.query("offset").toLongLong(&ok);
    // Shares ownership of the spool, because the lock is let go while the body arrives and
    // `upload` may dangle by then.
    const std::shared_ptr<UploadSpool> spool = upload->bytes;
    // Chunks must join up exactly. With 100 bytes accepted, only offset 100 passes; a repeat from
    // 0 or a jump to 200 gets 409 with "received" 100, from which the client can carry on.
    if (!ok || offset != spool->size()) {
        call.send(409, {{"error", "offset_mismatch"},
                        {"message", "the chunk does not start where the server stands"},
                        {"received", spool->size()}});
        return refused();
    }
    const bool checked = call.request.has_header("X-Chunk-SHA256");
    const UploadSpool::Chunk chunk = spool->receive(call, upload->size, checked);
    if (!chunk.arrived) return; // the connection failed: nobody to answer
    state.chunks.append({seen.upload, seen.offset, chunk.length});
    // Calls on the upload waited meanwhile, but the table may have changed.
    upload = openUpload(state, call);
    if (!upload) return;
    if (checked && QString::fromStdString(call.request.get_header_value("X-Chunk-SHA256")) != chunk.sha256)
        return call.sendError(422, "chunk_corrupt", "the chunk's digest differs");
    if (!chunk.fits) return call.sendError(400, "bad_request", "more bytes than announced");
    // The step that makes the chunk count. The refusals above return before it, so the client can
    // send the same offset again.
    spool->accept(chunk);
    call.send(200, uploadJson(*upload));
}

// A completion whose answer was lost is answered again, storing nothing more.
bool answerCompletedAgain(State &state, Call &call) {
    // Has to run before openUpload, which would answer 410 to a finished upload. The file is shown
    // as it stands now, and "created" is false even if the first answer said true.
    const auto found = state.uploads.constFind(call.param("id"));
    if (found == state.uploads.cend() || found->account != call.accountId ||
        found->status != QLatin1String("done"))
        return false;
    call.send(200, {{"id", found->id},
                    {"status", found->status},
                    {"file", state.drive.items.value(found->storedId)},
                    {"created", false}});
    return true;
}

void completeUpload(State &state, Call &call) {
    if (answerCompletedAgain(state, call)) return;
    State::Upload *upload = openUpload(state, call);
    if (!upload || !call.requireJsonObject()) return;
    // An upload announced with size 0 passes here without any chunk.
    if (upload->bytes->size() != upload->size)
        return call.sendError(409, "upload_incomplete", "bytes are missing");
    if (!call.json.value("sha256").isString())
        return call.sendError(400, "bad_request", "sha256 is required");
    if (call.json.value("sha256").toString() != upload->bytes->sha256())
        return call.sendError(422, "checksum_mismatch", "the file's digest differs");

    QJsonObject file;
    bool created = true;
    // A name given through uploadOptions wins over the file to replace, which is how a client gets
    // past a version conflict.
    if (!upload->newName && !upload->fileId.isEmpty()) {
        // Runs before the file is looked up, so that a version saved by the hook is seen by the
        // check below.
        if (state.newVersionHook)
            state.newVersionHook(state, call.accountId, upload->fileId, upload->baseVersionId);
        const QJsonObject *existing = state.item(call.accountId, upload->fileId);
        if (!existing) return call.sendError(404, "not_found", "the file is gone");
        // The upload stays active and keeps its bytes, so the client can ask for a new file
        // through the options route and complete again without resending.
        if (movedOn(*existing, upload->baseVersionId)) return sendVersionConflict(call, *existing);
        file = *existing;
        created = false;
    } else {
        // The name is made free again here, since another item may have taken it after the upload
        // was created or the option set.
        const QString name =
            state.freeName(call.accountId, upload->folderId, upload->newName.value_or(upload->name));
        file = state.newItem(QStringLiteral("file"), name, upload->folderId);
    }
    // addVersion fills the content fields of `file` before save() stores it; the other way round
    // the drive would hold a record without them.
    state.addVersion(file, upload->bytes->seal());
    state.save(call.accountId, file);
    upload->status = QStringLiteral("done");
    // Lets answerCompletedAgain find the file when the client repeats the request.
    upload->storedId = file.value("id").toString();
    call.send(200, {{"id", upload->id},
                    {"status", upload->status},
                    {"file", state.drive.items.value(file.value("id").toString())},
                    {"created", created}});
}

// Only notes the name; completeUpload acts on it, and may alter it if it is taken by then.
void uploadOptions(State &state, Call &call) {
    State::Upload *upload = openUpload(state, call);
    if (!upload || !call.requireJsonObject()) return;
    const QString name = call.json.value("asNewFile").toObject().value("name").toString();
    if (name.isEmpty()) return call.sendError(400, "bad_request", "asNewFile.name is required");
    upload->newName = name;
    sendOk(call);
}

void abortUpload(State &state, Call &call) {
    State::Upload *upload = openUpload(state, call);
    if (!upload) return;
    // The entry stays in the table, so later calls on this upload get 410 instead of 404 and its
    // status can still be read.
    upload->status = QStringLiteral("aborted");
    upload->bytes->clear();
    sendOk(call);
}

} // namespace

QString previewKind(const QString &name) {
    // suffix() is what follows the last dot: "a.tar.JPG" gives "jpg", and a name without a dot
    // gives an empty text and so "none".
    const QString extension = QFileInfo(name).suffix().toLower();
    static const QStringList images{"jpg", "jpeg", "png", "gif", "heic", "webp"};
    if (images.contains(extension)) return QStringLiteral("image");
    if (extension == QLatin1String("pdf")) return QStringLiteral("pdf");
    if (extension == QLatin1String("txt") || extension == QLatin1String("md")) return QStringLiteral("text");
    return QStringLiteral("none");
}

void addTransferRoutes(DriveServer &server, const std::shared_ptr<State> &state) {
    using F = DriveServer::Family;
    addCoreRoute(server, state, "GET", "/files/{id}/content", content);
    addCoreRoute(server, state, "GET", "/files/{id}/preview/thumb", thumbnail);
    addCoreRoute(server, state, "POST", "/files/{file}/versions/{version}/restore", restoreVersion,
                 Access::session, F::core);
    addCoreRoute(server, state, "DELETE", "/files/{file}/versions/{version}", deleteVersion);
    addCoreRoute(server, state, "POST", "/uploads", createUpload);
    addCoreRoute(server, state, "GET", "/uploads/{id}", uploadStatus);
    // The one route here that streams: uploadChunk reads its body through receiveBody, while the
    // JSON routes need theirs whole before the handler runs.
    addCoreRoute(server, state, "PATCH", "/uploads/{id}", uploadChunk, Access::session, F::any,
                 DriveServer::Body::stream);
    addCoreRoute(server, state, "POST", "/uploads/{id}/complete", completeUpload);
    addCoreRoute(server, state, "PATCH", "/uploads/{id}/options", uploadOptions);
    addCoreRoute(server, state, "DELETE", "/uploads/{id}", abortUpload);
}

} // namespace nubo::testserver
