#pragma once

#include "platform/Cancellation.h"
#include "platform/Date.h"

#include <QCache>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QImage;

namespace nubo {

class APIClient;
struct DriveItem;

// The application's thumbnails: the server's thumbnail of a file's current
// version (in memory, on disk, fetched over the core family) and a local
// rendering of a local copy (in memory only). Keys name a version
// ("<id>-<versionID>", or the first 16 hex digits of the SHA-256 without a
// version), so nothing is ever invalidated by hand. Every failure is an absent
// image. Used on the GUI thread only; local renderings run on the thread pool.
//
// On disk: "<key>.img" in the thumbnail folder, the server's bytes as they
// came, written only when they decode to an image. A key that is no safe file
// name (an id holding "/") is kept in memory only. Images are decoded under
// QImageReader's allocation limit; a truncated JPEG counts as no image.
class ThumbnailStore : public QObject {
    Q_OBJECT
public:
    static constexpr int memoryLimit = 600;
    // How long an empty answer keeps further requests for its key away.
    static constexpr double missingSeconds = 20;

    explicit ThumbnailStore(QObject *parent = nullptr);
    ~ThumbnailStore() override;

    // Points the store at a session's client and thumbnail folder, which it
    // creates (mode 0700) when missing; a failure to create it is ignored.
    void configure(std::shared_ptr<APIClient> api, const QString &directory);
    // Empties memory and the negative cache, cancels the running fetches and
    // drops the client. The folder and its files stay.
    void clear();

    static QString key(const DriveItem &item);
    // The preview kinds that make a file worth a server request even without
    // its thumbnail flag: image, pdf, video, heic, office.
    static bool qualifiesForServerThumbnail(const DriveItem &item);

    // The image in memory under `memoryKey` (a key, or a key + "-ql"), without
    // asking anything else.
    std::optional<QImage> cached(const QString &memoryKey) const;

    // The server thumbnail of the item's current version: from memory, from
    // disk or from the server. Concurrent askers of one key share one fetch.
    // An empty answer keeps the key from the server for 20 s, unless `token`
    // (the caller's) was cancelled by then. Cancelling `token` does not stop
    // the shared fetch; clear() does.
    QCoro::Task<std::optional<QImage>> image(DriveItem item, CancellationToken token = CancellationToken::none());
    // A rendering of `localFile` fitting `side` × `side` points at the primary
    // screen's scale (2 without a screen): images through QImageReader, PDF
    // documents by their first page, anything else nothing. Kept in memory
    // under the key + "-ql"; nothing is remembered of a failure.
    QCoro::Task<std::optional<QImage>> quickLookImage(DriveItem item, QString localFile, double side);

    // The pieces, for tests.
    static std::optional<QImage> decodeImage(const QByteArray &bytes);
    static std::optional<QImage> renderLocalFile(const QString &path, int pixelSide);
    static double screenScale();
    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::optional<QString> &directory() const { return m_directory; }
    int inflightCount() const { return int(m_inflight.size()); }

private:
    struct Fetch;

    // The disk file of a key, absent when the name is refused.
    std::optional<QString> diskFile(const QString &key) const;
    void remember(const QString &memoryKey, const QImage &image);

    static QCoro::Task<std::optional<QImage>> imageFor(QPointer<ThumbnailStore> self, DriveItem item,
                                                       CancellationToken token);
    static QCoro::Task<std::optional<QImage>> quickLookFor(QPointer<ThumbnailStore> self, QString memoryKey,
                                                           QString localFile, double side);
    static QCoro::Task<void> runFetch(std::shared_ptr<Fetch> fetch, QString fileID,
                                      std::shared_ptr<APIClient> api, std::optional<QString> file);
    static QCoro::Task<std::optional<QImage>> outcome(std::shared_ptr<Fetch> fetch);

    QCache<QString, QImage> m_memory;
    std::shared_ptr<APIClient> m_api;
    std::optional<QString> m_directory;
    QHash<QString, std::shared_ptr<Fetch>> m_inflight;
    QHash<QString, Date> m_missing;
};

} // namespace nubo
