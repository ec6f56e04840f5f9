#pragma once

#include "core/model/DriveItem.h"
#include "core/model/Requests.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

class APIClient;
class DriveError;
class MetadataStore;
class Throttle;

// Where an upload goes: a new file in a folder, or a new version of a file.
struct UploadTarget {
    enum class Kind { newFile, newVersion };

    Kind kind = Kind::newFile;
    QString fileID; // newVersion only
    QString folderID;
    QString name;
    ConflictPolicy onConflict = ConflictPolicy::fail; // newFile only
    std::optional<QString> baseVersionID;             // newVersion only

    static UploadTarget newFile(QString folderID, QString name, ConflictPolicy onConflict);
    static UploadTarget newVersion(QString fileID, QString folderID, QString name,
                                   std::optional<QString> baseVersionID);

    // The destination part of a session key: "new|folder|folded name" or
    // "ver|file|base version or -". Names fold by canonical composition and
    // lower case, so names that differ only there share a key.
    QString sessionKey() const;

    bool operator==(const UploadTarget &) const = default;
};

// How an upload ended: stored at its target, or, for a new version the server
// refused because the file had moved on, stored as a conflict copy beside it.
struct UploadOutcome {
    enum class Kind { stored, conflictCopy };

    Kind kind = Kind::stored;
    DriveItem item;     // the stored file, or the conflict copy
    QString originalID; // conflictCopy: the file that was meant

    static UploadOutcome stored(DriveItem item) { return {Kind::stored, std::move(item), {}}; }
    static UploadOutcome conflictCopy(DriveItem copy, QString originalID) {
        return {Kind::conflictCopy, std::move(copy), std::move(originalID)};
    }

    bool operator==(const UploadOutcome &) const = default;
};

// Sends one local file through the server's resumable upload sessions: the
// size is announced, the bytes go in chunks that each carry their SHA-256 and
// the upload is completed with the whole file's SHA-256. Sessions are kept in
// the store's upload_sessions table under "destination|sha256|size", so that
// the same bytes for the same destination resume where the server stopped,
// also after a restart. A file larger than one full chunk is hashed while
// its session opens and its first chunks travel; its session is recorded once
// the digest is known. Calls keep no state in the engine: any number may run
// at once, each on its caller's thread.
class UploadEngine {
public:
    // The count of bytes the server holds and the file's size.
    using Progress = std::function<void(qint64 received, qint64 size)>;

    static constexpr qint64 minBlock = 262144;
    static constexpr qint64 maxBlock = 16777216;
    static constexpr qint64 firstBlock = 1048576;

    // Without a store, sessions are neither looked up nor recorded; without a
    // throttle, no bandwidth limit applies.
    UploadEngine(std::shared_ptr<const APIClient> api, std::shared_ptr<MetadataStore> store,
                 std::shared_ptr<Throttle> throttle, QString deviceName);

    const std::shared_ptr<Throttle> &throttle() const { return m_throttle; }

    // Records a stored upload where the caller keeps it (its mirror row, its
    // transfer). It runs in one store transaction with the removal of the
    // upload's session row: a process that ends before the record is written
    // finds the session again, and its next call completes that session anew
    // instead of sending the file a second time. A failure of the record fails
    // the upload and keeps the session.
    using Settle = std::function<void(const UploadOutcome &outcome)>;

    // Uploads `file` to `target`. `progress` (optional, called on the calling
    // thread) hears once when the session is open and after every accepted
    // chunk; `settle` (optional) records the outcome as above. Server and
    // transport failures are DriveError; failures of the local file and a
    // cancellation noticed outside a request come as they are
    // (std::system_error, CancelledError). The session row is kept after a
    // failure so that the next call resumes.
    QCoro::Task<UploadOutcome> upload(QString file, UploadTarget target, Progress progress = {},
                                      CancellationToken token = CancellationToken::none(),
                                      Settle settle = {}) const;

    // Gives up the sessions stored for the bytes of `file` at `target` (a new
    // version: whatever its base), which an upload that ended with its
    // process left: each is aborted on the server and its row forgotten; a
    // row whose abort fails in a way that may pass stays, so that a later
    // upload of the same bytes there resumes its session. Gives how many were
    // given up.
    QCoro::Task<int> abandon(QString file, UploadTarget target, CancellationToken token) const;

    // The file's size and modification time as one comparable text; throws
    // std::system_error when its attributes cannot be read.
    static QString fileStamp(const QString &path);

    // The upload identifier recorded for `key`, when there is one.
    std::optional<QString> storedUploadID(const QString &key) const;
    // Records `uploadID` for `key`, or forgets the key without one.
    void recordSession(const QString &key, const std::optional<QString> &uploadID) const;

private:
    struct Call;
    QCoro::Task<UploadOutcome> runSession(const Call &call, CancellationToken token) const;
    QCoro::Task<void> sendChunks(const Call &call, const QString &uploadID, qint64 offset,
                                 CancellationToken token) const;
    // Waits for the whole file's digest and fills in the hash and the key of
    // `call`; a digest of another size than the call's fails it as a change.
    QCoro::Task<void> knowDigest(const Call &call) const;
    // Whether a session of `call` opens only once its digest is known.
    bool waitsForDigest(const Call &call) const;
    // Records `uploadID` as the session of `call` once its key is known.
    QCoro::Task<void> noteSession(const Call &call, const QString &uploadID) const;
    // Records the session noted for `call` when its digest is known by now.
    QCoro::Task<void> recordWhenHashed(const Call &call) const;
    QCoro::Task<UploadOutcome> complete(const Call &call, QString uploadID, std::optional<QString> originalID,
                                        CancellationToken token) const;
    // Forgets the completed session of `call`, together with its settle.
    void settled(const Call &call, const UploadOutcome &outcome) const;
    QString conflictName(const UploadTarget &target) const;

    std::shared_ptr<const APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;
    std::shared_ptr<Throttle> m_throttle;
    QString m_deviceName;
};

} // namespace nubo
