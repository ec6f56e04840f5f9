/*
 * Drives a ThumbnailStore against a scripted HTTP server and a temporary cache folder, and checks
 * when it asks the server, when it answers from memory or disk, and when it gives nothing. The
 * fixture starts the server first, since the client needs its base URL, then configures the store
 * with that client and folder. Each test queues the replies it allows, awaits the store's
 * coroutine and compares the number of requests received with the number expected, so a needless
 * fetch shows as a wrong count. The helpers at the top build image bodies in memory, including a
 * PNG assembled chunk by chunk. The last two tests need no server: they cover the cache keys and
 * the rendering of local files.
 */
#include "app/model/ThumbnailStore.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveItem.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

namespace {

QByteArray encoded(const QImage &image, const char *format) {
    // The buffer writes straight into this array, so the encoded bytes are complete once save()
    // returns.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray jpeg(int width = 64, int height = 48, QColor color = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return encoded(image, "JPEG");
}

// Computes the CRC-32 that PNG requires, bit by bit with the reflected polynomial: the register
// starts as all ones and is complemented at the end. The decoder checks this sum, so a wrong one
// would get the image refused for its checksum and not for its size.
quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The low bit becomes a mask: 0u - 1u is all ones and applies the polynomial, 0u - 0u is
        // zero and leaves a plain shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one PNG chunk: big-endian length, four-letter type, data, CRC. The length counts the
// data alone, so a 13-byte header gives 00 00 00 0D, while the CRC covers the type and the data
// but not the length.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data) {
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return chunk + type + data + crc;
}

// A well-formed PNG head announcing 30000 × 30000 RGBA pixels (3.6 GB decoded).
QByteArray hugePng() {
    // The header is 13 bytes: width at 0, height at 4, then five single bytes. The last three stay
    // zero, which PNG defines as the standard compression and filter methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(30000), header.data());
    qToBigEndian(quint32(30000), header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // The signature comes first, then the header chunk, the pixel data and the end chunk, in the
    // order PNG demands. The pixel data is tiny on purpose: the announced size alone has to be
    // enough for a refusal.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray::fromHex("789c030000000001")) + pngChunk("IEND", {});
}

// Gives an item that qualifies for a thumbnail. With the defaults its key is the id and "v1", as
// in "f1-v1"; passing std::nullopt as the version makes the key fall back on the hash.
DriveItem fileItem(const QString &id, std::optional<QString> version = QStringLiteral("v1")) {
    DriveItem item;
    item.id = id;
    item.name = QStringLiteral("photo.jpg");
    item.parentID = QStringLiteral("root");
    item.versionID = std::move(version);
    item.sha256 = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    item.hasThumbnail = true;
    item.previewKind = QStringLiteral("image");
    return item;
}

// Percent-encodes the identifier as one path segment: "a/b" becomes "a%2Fb", while ".." has
// nothing to encode and stays as it is. The version is not part of the path, so two versions of a
// file use the same queue of replies.
QByteArray thumbPath(const QString &id) {
    return "/api/v1/files/" + QUrl::toPercentEncoding(id) + "/preview/thumb";
}

class ThumbnailStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(), std::make_shared<MemoryTokenStore>(QStringLiteral("tok-1")),
                                          QStringLiteral("Nubo-test"));
        // Two levels below the temporary root, which lets a test look for stray files beside
        // "cache" as well as inside the cache folder.
        directory = dir.file(QStringLiteral("cache/thumbnails"));
        store.configure(api, directory);
    }
    void TearDown() override { server.stop(); }

    // Queues a single reply. A test that expects a second request for the same id has to call this
    // again, and can do so between two requests to change the answer.
    void serve(const QString &id, const QByteArray &body, int status = 200, int delayMs = 0) {
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        reply.delayMs = delayMs;
        reply.header("Content-Type", status == 200 ? "image/jpeg" : "application/json");
        server.enqueue("GET", thumbPath(id), reply);
    }
    int requests() const { return int(server.requests().size()); }
    QStringList filesOnDisk() const {
        // Hidden entries are listed too, so a leftover file with a dotted name would also count.
        return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    ManualTime time;
    TempDir dir;
    ScriptedServer server;
    std::shared_ptr<APIClient> api;
    QString directory;
    // Declared last and therefore destroyed first, while the client, the server object and the
    // temporary folder still exist.
    ThumbnailStore store;
};

TEST_F(ThumbnailStoreTest, FetchesTheServerThumbnailOnceAndKeepsItsBytes) {
    const QByteArray body = jpeg();
    serve(QStringLiteral("f1"), body);
    const std::optional<QImage> image = blockOn(store.image(fileItem(QStringLiteral("f1"))));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(64, 48));

    ASSERT_EQ(requests(), 1);
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path(), "/api/v1/files/f1/preview/thumb");
    EXPECT_EQ(request.header("Accept"), "image/jpeg");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");

    QFile stored(directory + QStringLiteral("/f1-v1.img"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The stored file is compared byte for byte with the body: the store keeps what the server
    // sent and does not encode the decoded image again.
    EXPECT_EQ(stored.readAll(), body);
    // The folder is private: no group or other bits.
    EXPECT_EQ(QFileInfo(directory).permissions() &
                  (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                   QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo(directory).permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // From memory now: no request.
    EXPECT_TRUE(store.cached(QStringLiteral("f1-v1")));
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 1);
}

TEST_F(ThumbnailStoreTest, ConcurrentAskersShareOneRequest) {
    // The 300 ms delay keeps the first request open while the second asker arrives. Only one reply
    // is queued, so both askers have to be served by it.
    serve(QStringLiteral("f1"), jpeg(), 200, 300);
    QCoro::Task<std::optional<QImage>> first = store.image(fileItem(QStringLiteral("f1")));
    QCoro::Task<std::optional<QImage>> second = store.image(fileItem(QStringLiteral("f1")));
    // QCoro tasks start running when they are created, so the fetch is already registered here,
    // before anything is awaited.
    EXPECT_EQ(store.inflightCount(), 1);
    // The second asker is awaited first, to show that its result does not depend on somebody
    // awaiting the first task.
    EXPECT_TRUE(blockOn(std::move(second)));
    EXPECT_TRUE(blockOn(std::move(first)));
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(store.inflightCount(), 0);
}

TEST_F(ThumbnailStoreTest, AnEmptyAnswerKeepsTheKeyAwayForTwentySeconds) {
    serve(QStringLiteral("f1"), R"({"error":"not_found"})", 404);
    EXPECT_FALSE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 1);
    // At 19.9 s the refusal still holds and the count stays at 1. The later step of 0.2 s brings
    // the clock to 20.1 s, past the twenty seconds, and the same key is asked for again.
    time->advance(19.9);
    EXPECT_FALSE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 1);
    // Another version is another key.
    serve(QStringLiteral("f1"), jpeg());
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1"), QStringLiteral("v2")))));
    EXPECT_EQ(requests(), 2);
    time->advance(0.2);
    serve(QStringLiteral("f1"), jpeg());
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 3);
}

TEST_F(ThumbnailStoreTest, ACancelledAskerLeavesNoNegativeEntry) {
    serve(QStringLiteral("f1"), R"({"error":"gone"})", 410);
    CancellationToken token;
    // Cancelled before the call, so the asker is already gone when the 410 arrives.
    token.cancel();
    // The shared fetch is the store's: the cancelled asker still waits for its end.
    EXPECT_FALSE(blockOn(store.image(fileItem(QStringLiteral("f1")), token)));
    EXPECT_EQ(requests(), 1);
    serve(QStringLiteral("f1"), jpeg());
    // The clock has not moved since the 410. A remembered failure would block this call for twenty
    // seconds; the second request proves that none was recorded.
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 2);
}

TEST_F(ThumbnailStoreTest, TheDiskCopyServesAfterClearAndTheNextSession) {
    serve(QStringLiteral("f1"), jpeg());
    ASSERT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    store.clear();
    EXPECT_FALSE(store.api());
    EXPECT_FALSE(store.cached(QStringLiteral("f1-v1")));
    // Signed out: nothing, not even the disk.
    EXPECT_FALSE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    // The same folder is configured again, as a new session would do. The image comes back while
    // the request count stays at 1, so it was read from the disk.
    store.configure(api, directory);
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 1);
}

TEST_F(ThumbnailStoreTest, OnlyFilesThatMayHaveAThumbnailAreAskedFor) {
    struct Case {
        const char *name;
        ItemKind kind;
        bool hasThumbnail;
        const char *previewKind;
        bool asks;
    };
    // The folder row shows that the item kind outweighs a set thumbnail flag. The "Image" row
    // shows that preview kinds are matched with their case, since "image" in small letters is the
    // known form.
    const Case cases[] = {
        {"folder", ItemKind::folder, true, "image", false},
        {"no thumbnail, no preview", ItemKind::file, false, "none", false},
        {"no thumbnail, an unknown kind", ItemKind::file, false, "Image", false},
        {"thumbnail flag", ItemKind::file, true, "none", true},
        {"pdf", ItemKind::file, false, "pdf", true},
        {"video", ItemKind::file, false, "video", true},
        {"heic", ItemKind::file, false, "heic", true},
        {"office", ItemKind::file, false, "office", true},
    };
    int expected = 0;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each row, i1 to i8, keeps an image or a failure remembered from one row out
        // of the next.
        DriveItem item = fileItem(QStringLiteral("i%1").arg(++n));
        item.kind = c.kind;
        item.hasThumbnail = c.hasThumbnail;
        item.previewKind = QString::fromUtf8(c.previewKind);
        // A reply is queued just for the rows that should ask. The running count after each row, 5
        // at the end, catches a request made where none was due.
        if (c.asks) serve(item.id, jpeg());
        EXPECT_EQ(blockOn(store.image(item)).has_value(), c.asks);
        expected += c.asks ? 1 : 0;
        EXPECT_EQ(requests(), expected);
    }
}

TEST_F(ThumbnailStoreTest, BodiesThatAreNoUsableImageGiveNothingAndWriteNothing) {
    const QByteArray full = jpeg(200, 200);
    const QByteArray png = encoded(QImage(20, 20, QImage::Format_ARGB32), "PNG");
    const std::pair<const char *, QByteArray> cases[] = {
        {"not an image", "<html>bonjour</html>"},
        {"empty", {}},
        {"truncated jpeg", full.left(full.size() * 2 / 3)},
        {"truncated png", png.left(png.size() / 2)},
        {"huge png", hugePng()},
    };
    int n = 0;
    for (const auto &[name, body] : cases) {
        SCOPED_TRACE(name);
        const QString id = QStringLiteral("bad%1").arg(++n);
        serve(id, body);
        EXPECT_FALSE(blockOn(store.image(fileItem(id))));
        // Decoding the same bytes directly shows that the refusal comes from the body itself and
        // not from the way it was fetched.
        EXPECT_FALSE(ThumbnailStore::decodeImage(body));
    }
    // One request for each body, 5 in total: a bad body is not fetched a second time within the
    // call.
    EXPECT_EQ(requests(), n);
    EXPECT_TRUE(filesOnDisk().isEmpty()) << filesOnDisk().join(u' ').toStdString();
}

TEST_F(ThumbnailStoreTest, AnUndecodableDiskFileIsReplacedFromTheServer) {
    {
        // The inner block closes the file at its end, so the junk bytes are on disk before the
        // store looks for this key.
        QFile junk(directory + QStringLiteral("/f1-v1.img"));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not an image");
    }
    const QByteArray body = jpeg();
    serve(QStringLiteral("f1"), body);
    EXPECT_TRUE(blockOn(store.image(fileItem(QStringLiteral("f1")))));
    EXPECT_EQ(requests(), 1);
    QFile stored(directory + QStringLiteral("/f1-v1.img"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The server's bytes have taken the place of the junk under the same name, so a later session
    // finds a readable copy.
    EXPECT_EQ(stored.readAll(), body);
}

TEST_F(ThumbnailStoreTest, KeysThatAreNoSafeFileNameStayInMemory) {
    // An identifier or a version that holds "/" would name a file elsewhere.
    const DriveItem escaping[] = {fileItem(QStringLiteral("a/b")),
                                  fileItem(QStringLiteral("f2"), QStringLiteral("../../../escape"))};
    for (const DriveItem &item : escaping) {
        SCOPED_TRACE(ThumbnailStore::key(item).toStdString());
        serve(item.id, jpeg());
        EXPECT_TRUE(blockOn(store.image(item)));
        // The image is still usable: the key, here "a/b-v1" or "f2-../../../escape", works in
        // memory even though it cannot name a file.
        EXPECT_TRUE(store.cached(ThumbnailStore::key(item)));
    }
    EXPECT_EQ(requests(), 2);
    EXPECT_TRUE(filesOnDisk().isEmpty()) << filesOnDisk().join(u' ').toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"cache"});
    // A dotted identifier is still a plain name.
    const DriveItem dotted = fileItem(QStringLiteral(".."), QStringLiteral(".."));
    serve(dotted.id, jpeg());
    EXPECT_FALSE(blockOn(store.image(dotted))); // the client refuses ".." as a path segment
    EXPECT_TRUE(filesOnDisk().isEmpty());
}

// The part after the dash is the version if there is one, otherwise the first 16 characters of the
// hash. A shorter hash is used whole, and an empty one leaves the key ending in the dash.
TEST(ThumbnailKeys, KeysNameTheVersion) {
    DriveItem item = fileItem(QStringLiteral("f1"));
    EXPECT_EQ(ThumbnailStore::key(item), QStringLiteral("f1-v1"));
    item.versionID.reset();
    EXPECT_EQ(ThumbnailStore::key(item), QStringLiteral("f1-0123456789abcdef"));
    item.sha256 = QStringLiteral("abc");
    EXPECT_EQ(ThumbnailStore::key(item), QStringLiteral("f1-abc"));
    item.sha256.clear();
    EXPECT_EQ(ThumbnailStore::key(item), QStringLiteral("f1-"));
}

TEST(LocalThumbnails, ImagesAndPdfDocumentsAreRenderedAtTheScreenScale) {
    TempDir dir;
    QImage wide(400, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(dir.file(QStringLiteral("wide.png"))));
    QImage small(10, 20, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(dir.file(QStringLiteral("small.png"))));
    {
        // The painter is declared after the writer and so destroyed before it. That ends the
        // painting and completes the PDF before the file is read below.
        QPdfWriter pdf(dir.file(QStringLiteral("doc.pdf")));
        pdf.setPageSize(QPageSize(QPageSize::A4));
        QPainter painter(&pdf);
        painter.fillRect(QRect(0, 0, pdf.width(), pdf.height()), Qt::darkGreen);
    }
    QFile text(dir.file(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("bonjour");
    text.close();
    // A PDF name on something else, and a file that is not there.
    QFile fake(dir.file(QStringLiteral("fake.pdf")));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("%PDF-1.4 nothing follows");
    fake.close();

    ThumbnailStore store;
    const double scale = ThumbnailStore::screenScale();
    EXPECT_EQ(scale, 2.0); // no screen in tests
    DriveItem item = fileItem(QStringLiteral("w"));
    // The size is given in points: 50 at scale 2.0 allows 100 pixels on the longer side, so 400 ×
    // 200 shrinks to 100 × 50.
    const std::optional<QImage> image = blockOn(store.quickLookImage(item, dir.file(QStringLiteral("wide.png")), 50));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(100, 50));
    EXPECT_EQ(image->devicePixelRatio(), 2.0);
    // Local renderings have their own "-ql" key, so they never stand in for the server's thumbnail
    // under "w-v1".
    EXPECT_TRUE(store.cached(QStringLiteral("w-v1-ql")));
    EXPECT_FALSE(store.cached(QStringLiteral("w-v1")));

    // Here the limit is in pixels, and an image already below it keeps its size: 10 × 20 is not
    // enlarged to reach 100.
    EXPECT_EQ(ThumbnailStore::renderLocalFile(dir.file(QStringLiteral("small.png")), 100)->size(), QSize(10, 20));
    const std::optional<QImage> page = ThumbnailStore::renderLocalFile(dir.file(QStringLiteral("doc.pdf")), 100);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height(), 100);
    // A4 measures 210 × 297 mm, so a height of 100 gives a width of 100 × 210 / 297, about 70.7.
    // One pixel of tolerance leaves room for either rounding.
    EXPECT_NEAR(page->width(), 71, 1); // A4 proportions
    // The centre is sampled because the fill covers the paintable area, not the page margins.
    const QColor middle = page->pixelColor(page->width() / 2, page->height() / 2);
    EXPECT_EQ(middle.rgb(), QColor(Qt::darkGreen).rgb()) << middle.name().toStdString();
    EXPECT_FALSE(ThumbnailStore::renderLocalFile(dir.file(QStringLiteral("notes.txt")), 100));
    EXPECT_FALSE(ThumbnailStore::renderLocalFile(dir.file(QStringLiteral("fake.pdf")), 100));
    EXPECT_FALSE(ThumbnailStore::renderLocalFile(dir.file(QStringLiteral("missing.png")), 100));
    // Nothing is remembered of a failure.
    EXPECT_FALSE(blockOn(store.quickLookImage(fileItem(QStringLiteral("t")), dir.file(QStringLiteral("notes.txt")), 50)));
    EXPECT_FALSE(store.cached(QStringLiteral("t-v1-ql")));
}

} // namespace
