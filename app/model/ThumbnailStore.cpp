/*
 * Finds a thumbnail in memory, on disk or on the server, and renders previews of local files on
 * the thread pool. A server thumbnail passes through imageFor(), which answers from memory or
 * joins a running fetch, and otherwise starts runFetch(), which tries the disk before the network.
 * The shared Fetch carries the result to those waiting on it, and the asker that started it
 * updates memory and the negative cache. The coroutines are static and hold a guarded pointer or
 * no pointer to the store, so they can outlive it. Until configure() has supplied a client and
 * folder, only images in memory are returned.
 */
#include "app/model/ThumbnailStore.h"

#include "core/api/APIClient.h"
#include "core/model/DriveItem.h"
#include "core/model/PathSafety.h"
#include "platform/Clock.h"
#include "platform/Completion.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QSaveFile>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <cmath>
#include <vector>

namespace nubo {

// One server fetch that every asker of its key awaits.
struct ThumbnailStore::Fetch {
    // Belongs to the fetch, not to one asker, so an asker that gives up leaves the others' request
    // running.
    CancellationToken token;
    bool done = false;
    std::optional<QImage> result;
    std::vector<Completion<std::optional<QImage>>> waiters;

    void finish(std::optional<QImage> image) {
        // Set before the waiters are resolved, so an asker arriving meanwhile takes the result at
        // once and does not join a list that is no longer served. The list is emptied first for
        // the same reason: each waiter is resolved once.
        done = true;
        result = std::move(image);
        for (const auto &waiter : std::exchange(waiters, {}))
            waiter.resolve(result);
    }
};

namespace {

// A JPEG ends with its end-of-image marker after its last scan; a truncated
// one would otherwise decode with its missing part painted grey.
bool jpegIsComplete(const QByteArray &bytes) {
    const qsizetype lastScan = bytes.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    const qsizetype end = bytes.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    // Comparing the last markers matters when a JPEG embeds a small preview with an end marker of
    // its own. With that marker at 400 and the main scan starting at 600, a cut file gives 400 >
    // 600, which is false; a whole one ending at 9000 passes. Without any scan marker the answer
    // is false.
    return lastScan >= 0 && end > lastScan;
}

std::optional<QImage> readImage(QImageReader &reader) {
    // Applies the orientation stored in the file, so a photo taken sideways comes out upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace

ThumbnailStore::ThumbnailStore(QObject *parent)
    : QObject(parent)
    , m_memory(memoryLimit) {}

ThumbnailStore::~ThumbnailStore() {
    // The fetch coroutines do not depend on the store and would otherwise carry on with their
    // requests after it is gone.
    for (const auto &fetch : std::as_const(m_inflight))
        fetch->token.cancel();
}

QString ThumbnailStore::key(const DriveItem &item) {
    // An item "42" with version "7" gives "42-7". A new version means a new key, so an old image
    // is not found for it.
    return item.id + u'-' + (item.versionID ? *item.versionID : item.sha256.left(16));
}

bool ThumbnailStore::qualifiesForServerThumbnail(const DriveItem &item) {
    static const QStringList kinds = {QStringLiteral("image"), QStringLiteral("pdf"), QStringLiteral("video"),
                                      QStringLiteral("heic"), QStringLiteral("office")};
    return item.hasThumbnail || kinds.contains(item.previewKind);
}

void ThumbnailStore::configure(std::shared_ptr<APIClient> api, const QString &directory) {
    m_api = std::move(api);
    m_directory = directory;
    const QString parent = QFileInfo(directory).absolutePath();
    // Parents are made with default permissions and the last folder separately, to give it
    // owner-only ones. A folder that already exists keeps the permissions it has.
    if (QDir().mkpath(parent) && !QFileInfo::exists(directory))
        QDir().mkdir(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ThumbnailStore::clear() {
    m_memory.clear();
    // Cancelled before the table is emptied, since the table is how the tokens are reached.
    for (const auto &fetch : std::as_const(m_inflight))
        fetch->token.cancel();
    m_inflight.clear();
    m_missing.clear();
    m_api.reset();
}

std::optional<QImage> ThumbnailStore::cached(const QString &memoryKey) const {
    if (const QImage *image = m_memory.object(memoryKey)) return *image;
    return std::nullopt;
}

void ThumbnailStore::remember(const QString &memoryKey, const QImage &image) {
    // The cache takes ownership of the pointer. Each image costs 1, so memoryLimit counts images,
    // not bytes: past 600, the least recently used go.
    m_memory.insert(memoryKey, new QImage(image), 1);
}

std::optional<QString> ThumbnailStore::diskFile(const QString &key) const {
    if (!m_directory) return std::nullopt;
    try {
        return PathSafety::child(*m_directory, key + QStringLiteral(".img"));
    } catch (const PathSafety::Violation &) {
        return std::nullopt;
    }
}

std::optional<QImage> ThumbnailStore::decodeImage(const QByteArray &bytes) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The format is detected from the content, and only JPEG data gets the completeness test.
    if (reader.format() == "jpeg" && !jpegIsComplete(bytes)) return std::nullopt;
    return readImage(reader);
}

// Touches no member, as it runs on a pool thread.
std::optional<QImage> ThumbnailStore::renderLocalFile(const QString &path, int pixelSide) {
    if (pixelSide < 1) return std::nullopt;
    QImageReader reader(path);
    if (reader.canRead()) {
        const QSize size = reader.size();
        // Asking for the reduced size before reading lets the decoder scale: 4000 × 3000 with a
        // side of 256 becomes 256 × 192. Smaller images are not enlarged. The box is square, so a
        // later rotation still fits it.
        if (size.isValid() && (size.width() > pixelSide || size.height() > pixelSide))
            reader.setScaledSize(size.scaled(pixelSide, pixelSide, Qt::KeepAspectRatio));
        std::optional<QImage> image = readImage(reader);
        // Catches images whose size was not known before reading.
        if (image && (image->width() > pixelSide || image->height() > pixelSide))
            image = image->scaled(pixelSide, pixelSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
    if (!QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("application/pdf"))) return std::nullopt;
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() < 1) return std::nullopt;
    const QSizeF page = document.pagePointSize(0);
    if (page.isEmpty()) return std::nullopt;
    // Unlike images, pages are also scaled up. A 612 × 792 page with a side of 256 becomes 198 ×
    // 256; a very narrow page, whose width would round to 0, keeps at least one pixel.
    const QSize pixels = page.scaled(pixelSide, pixelSide, Qt::KeepAspectRatio).toSize().expandedTo(QSize(1, 1));
    QImage image = document.render(0, pixels);
    if (image.isNull()) return std::nullopt;
    return image;
}

double ThumbnailStore::screenScale() {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 2.0;
}

QCoro::Task<std::optional<QImage>> ThumbnailStore::image(DriveItem item, CancellationToken token) {
    return imageFor(QPointer<ThumbnailStore>(this), std::move(item), std::move(token));
}

QCoro::Task<std::optional<QImage>> ThumbnailStore::quickLookImage(DriveItem item, QString localFile, double side) {
    return quickLookFor(QPointer<ThumbnailStore>(this), key(item) + QStringLiteral("-ql"), std::move(localFile),
                        side);
}

QCoro::Task<std::optional<QImage>> ThumbnailStore::outcome(std::shared_ptr<Fetch> fetch) {
    // A fetch answered from disk may be finished before anyone waits on it; a waiter added now
    // would never be resolved.
    if (fetch->done) co_return fetch->result;
    Completion<std::optional<QImage>> done;
    fetch->waiters.push_back(done);
    co_return co_await done;
}

QCoro::Task<std::optional<QImage>> ThumbnailStore::imageFor(QPointer<ThumbnailStore> self, DriveItem item,
                                                            CancellationToken token) {
    if (!self) co_return std::nullopt;
    const QString key = ThumbnailStore::key(item);
    if (std::optional<QImage> hit = self->cached(key)) co_return hit;
    const auto missing = self->m_missing.constFind(key);
    // An entry made at second 100 still turns an asker away at 119 and no longer does at 120. It
    // is tested after memory, so a remembered image is returned regardless.
    if (missing != self->m_missing.cend() && Clock::shared()->now().secondsSince(*missing) < missingSeconds)
        co_return std::nullopt;
    if (item.isFolder() || !qualifiesForServerThumbnail(item)) co_return std::nullopt;
    if (!self->m_api || !self->m_directory) co_return std::nullopt;

    // No suspension lies between this lookup and the insertion below, so one key cannot get two
    // fetches at once. Those who join only take the result; the asker that started the fetch does
    // the bookkeeping.
    if (std::shared_ptr<Fetch> running = self->m_inflight.value(key)) co_return co_await outcome(running);

    auto fetch = std::make_shared<Fetch>();
    self->m_inflight.insert(key, fetch);
    // Not awaited: the task starts at once and runs on by itself, reporting through fetch.
    runFetch(fetch, item.id, self->m_api, self->diskFile(key));
    std::optional<QImage> result = co_await outcome(fetch);
    // The store may have been destroyed during the wait; the result is still good for the caller.
    if (!self) co_return result;
    // After clear(), a newer fetch may stand under this key, and removing that one would let a
    // second request start beside it.
    if (self->m_inflight.value(key) == fetch) self->m_inflight.remove(key);
    if (result) {
        self->remember(key, *result);
        co_return result;
    }
    // The time is read after the answer, so a slow request does not use up the waiting period.
    if (!token.isCancelled()) self->m_missing.insert(key, Clock::shared()->now());
    co_return std::nullopt;
}

// Takes its arguments by value, so the client lives until the request ends even if the store drops
// it. Each path must reach finish(), or the waiters would stay suspended.
QCoro::Task<void> ThumbnailStore::runFetch(std::shared_ptr<Fetch> fetch, QString fileID,
                                           std::shared_ptr<APIClient> api, std::optional<QString> file) {
    if (file) {
        QFile stored(*file);
        if (stored.open(QIODevice::ReadOnly)) {
            // A stored file that does not decode falls through to the server, whose answer then
            // replaces it.
            if (std::optional<QImage> image = decodeImage(stored.readAll())) {
                fetch->finish(std::move(image));
                co_return;
            }
        }
    }
    std::optional<QImage> image;
    try {
        HTTPRequest request = api->thumbnailRequest(fileID);
        const APIClient::Answer answer = co_await api->data(std::move(request), std::nullopt, fetch->token);
        std::optional<QImage> decoded = decodeImage(answer.body);
        if (decoded && decoded->width() > 0) {
            if (file) {
                // QSaveFile writes to a temporary file and replaces the target on commit. After a
                // short write there is no commit, so a partial thumbnail does not take the place
                // of the old file.
                QSaveFile out(*file);
                if (out.open(QIODevice::WriteOnly) && out.write(answer.body) == answer.body.size()) out.commit();
            }
            image = std::move(decoded);
        }
    } catch (...) {
        // Every failure is an absent image.
    }
    fetch->finish(std::move(image));
}

QCoro::Task<std::optional<QImage>> ThumbnailStore::quickLookFor(QPointer<ThumbnailStore> self, QString memoryKey,
                                                                QString localFile, double side) {
    if (!self) co_return std::nullopt;
    if (std::optional<QImage> hit = self->cached(memoryKey)) co_return hit;
    const double scale = screenScale();
    // Rounded up so that fractional scales do not lose a pixel: 25 points at 1.25 are 31.25, hence
    // 32.
    const int pixelSide = int(std::ceil(side * scale));
    std::optional<QImage> image = co_await QtConcurrent::run(&ThumbnailStore::renderLocalFile, localFile, pixelSide);
    if (!image) co_return std::nullopt;
    // Marks the pixels as belonging to this scale, so the image is laid out at its size in points:
    // 256 pixels at scale 2 take up 128 points.
    image->setDevicePixelRatio(scale);
    if (self) self->remember(memoryKey, *image);
    co_return image;
}

} // namespace nubo
