#pragma once

#include "core/api/NetworkSession.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

class APIClient;
class Throttle;

// The file-system calls that placement and the partial-file marker go
// through; tests replace them to act out a cross-device rename or a file
// system without user attributes. All return 0 or -1 with errno set.
struct TransferFileOps {
    std::function<int(const char *from, const char *to)> rename;
    // Like rename, but fails with EEXIST when anything is at `to`: renameat2
    // with RENAME_NOREPLACE; where the file system refuses that, a hard link
    // then the unlink of `from`; where it has no hard links either, `to` is
    // reserved with an exclusive create and renamed onto.
    std::function<int(const char *from, const char *to)> renameNoReplace;
    std::function<int(const char *path, const char *name, const void *value, size_t size)> setAttribute;

    static TransferFileOps system();
};

// How verified content takes its place.
enum class Placement {
    replace,     // onto the destination, replacing what is there
    keepExisting // never over an existing file: the next free name in the destination's folder
};

// Atomic placement of verified content and a stand-alone check of a file.
class IntegrityVerifier {
public:
    // Flushes `source` to stable storage and renames it onto `destination`
    // (creating its folder). When the rename fails (another file system), the
    // content is copied to ".nubo-<UUID>.tmp" beside the destination, flushed
    // and renamed into place, and the source removed. Fails with the
    // file-system error, or DriveError::local "écriture impossible : ..." when
    // the last rename fails.
    static void placeAtomically(const QString &source, const QString &destination,
                                const TransferFileOps &ops = TransferFileOps::system());
    // Like placeAtomically, but nothing at the destination is ever replaced:
    // when a file is there by the time the content arrives, the content takes
    // the next free name in that folder (PathSafety::freeChild; names taken
    // meanwhile are passed over too). Returns the path it was placed at.
    static QString placeKeepingExisting(const QString &source, const QString &destination,
                                        const TransferFileOps &ops = TransferFileOps::system());
    // Checks a file against an optional size and a SHA-256 (empty: not
    // checked); fails with DriveError::integrity, or the file error.
    static void verify(const QString &file, const QString &sha256, std::optional<qint64> size);
};

// Brings one version of a file to a local path, resumably and verified: the
// bytes received so far live in a partial file marked with the SHA-256 they
// belong to, a later attempt continues from its end with a ranged request,
// the content is hashed while it streams in and is placed only when its size
// and hash are right. Several downloads may run at once on one engine; each
// runs on its caller's thread and reads the body in bounded blocks, paced by
// the throttle, so the bandwidth limit slows the network itself.
class DownloadEngine {
public:
    // Bytes written to the partial file and the total announced (0: unknown).
    using Progress = std::function<void(qint64 written, qint64 total)>;
    // Told once the partial file holds the whole content and its size and
    // hash are right, before it is flushed and placed: from then on every
    // byte of it may be read. Not told for content that fails its check.
    using Checked = std::function<void()>;

    // The largest block read from the network at once (and Qt's read buffer).
    static constexpr qint64 readBlock = 1048576;

    // Without a configuration the engine uses APIClient::defaultConfiguration().
    DownloadEngine(std::shared_ptr<const APIClient> api, std::shared_ptr<Throttle> throttle,
                   std::optional<SessionConfiguration> configuration = std::nullopt);
    ~DownloadEngine();
    DownloadEngine(const DownloadEngine &) = delete;
    DownloadEngine &operator=(const DownloadEngine &) = delete;

    const std::shared_ptr<Throttle> &throttle() const { return m_throttle; }

    // Downloads `fileID` (the version `versionID`, or the current one) to `to`
    // through `partial`, and returns the SHA-256 of the placed content.
    // `sha256` (any case) is the expected hash, empty when unknown; `size` the
    // expected size (a negative one counts as unknown). Failures: DriveError
    // for everything that ends the request (the partial file stays for a
    // resume, except after "content_changed", a hash mismatch and a body
    // longer than the size, which fail with DriveError::integrity), file-system
    // errors and CancelledError before it.
    QCoro::Task<QString> download(QString fileID, std::optional<QString> versionID, QString sha256,
                                  std::optional<qint64> size, QString to, QString partial,
                                  Progress progress = {}, CancellationToken token = CancellationToken::none(),
                                  Checked checked = {}) const;

    // What a download placed: the content's SHA-256 and where it went.
    struct Placed {
        QString sha256;
        QString path;
    };
    // download() with the placement given: with keepExisting the content
    // never replaces a file at `to` and may land under another name, which
    // `path` gives.
    QCoro::Task<Placed> fetch(QString fileID, std::optional<QString> versionID, QString sha256,
                              std::optional<qint64> size, QString to, QString partial, Placement placement,
                              Progress progress = {}, CancellationToken token = CancellationToken::none(),
                              Checked checked = {}) const;

    // The user attribute that marks a partial file: "user." + the application
    // identifier + ".sha256". Where the file system refuses user attributes,
    // the value lives in the sidecar file partial + ".sha256".
    static QByteArray markerAttribute();
    static QString markerSidecar(const QString &partial);
    // The marker of a partial file; empty when absent or unreadable.
    static QString readMarker(const QString &partial);
    // Removes a partial file with its sidecar; what is missing is no failure.
    static void discardPartial(const QString &partial);

    // Tests: the file-system calls to use.
    void setFileOps(TransferFileOps ops) { m_ops = std::move(ops); }

private:
    std::shared_ptr<const APIClient> m_api;
    std::shared_ptr<Throttle> m_throttle;
    std::unique_ptr<NetworkSession> m_session;
    TransferFileOps m_ops;
};

} // namespace nubo
