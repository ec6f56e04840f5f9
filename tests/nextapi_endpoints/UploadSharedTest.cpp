// The whole upload of a local file into a grant: announcing or taking up, chunks at the
// server's offsets, resynchronisation, the running digest and the ways it ends.

#include "tests/nextapi_endpoints/EndpointTestSupport.h"

#include "nextapi/NextGrantUploads.h"

#include <QDir>
#include <QFile>

using namespace nubo;
using nubo::test::blockOn;
using nubo::test::endpointClient;
using nubo::test::nextFailureOf;
using nubo::test::sha256Hex;
using nubo::test::TempDir;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QByteArray uploadsPath = "/api/v1/shared/g1/uploads";
const QByteArray uploadPath = "/api/v1/shared/g1/uploads/u1";

// The term i / 4093 shifts the pattern by one every 4093 bytes. With i * 31 alone it would repeat
// every 251 bytes, and a chunk read from a wrong offset could hash the same as the right one. Byte
// 4093, for example, is (126883 + 1) % 251 = 129.
QByteArray content(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 4093) % 251);
    return bytes;
}

QByteArray uploadRecord(qint64 size, qint64 received, const char *status = "active") {
    return QStringLiteral(R"({"id":"u1","name":"f.bin","size":%1,"received":%2,"status":"%3"})")
        .arg(size)
        .arg(received)
        .arg(QLatin1String(status))
        .toUtf8();
}

// `received` is pasted in as raw JSON, so callers can send a number, a fraction or a quoted text:
// "100.9" yields "received":100.9. An empty value leaves the field out altogether.
ScriptedReply mismatch(const QByteArray &received) {
    return ScriptedReply::json(409, R"({"error":"offset_mismatch","message":"wrong offset")" +
                                        (received.isEmpty() ? QByteArray() : ",\"received\":" + received) +
                                        "}");
}

// Whether this process still holds a descriptor on `path`.
bool holdsOpen(const QString &path) {
    // The links under /proc/self/fd name the real path, so a temporary directory reached through a
    // symbolic link would not compare equal without the canonical form. The file has to exist at
    // this point, because the canonical path of a missing file is empty.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget() == target) return true;
    }
    return false;
}

// Members are public because the scripts in ServerOffsetsThatCannotBeFollowedEndTheUpload reach
// them through an UploadSharedTest reference, which protected access would not allow from the
// class TEST_F derives. Each test gets a fresh fixture, but the cases looped over inside one test
// share it.
class UploadSharedTest : public ::testing::Test {
public:
    void SetUp() override { server.start(); }

    // The name is fixed, so a second call replaces the earlier content, and Truncate removes a
    // longer tail. The QFile closes when the function returns, which flushes the bytes and keeps
    // this helper's descriptor out of holdsOpen().
    QString writeFile(const QByteArray &bytes) {
        const QString path = dir.file(QStringLiteral("f.bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    void expectAnnounce(qint64 size, qint64 received = 0) {
        server.enqueue("POST", uploadsPath, ScriptedReply::json(200, uploadRecord(size, received)));
    }
    // `received` is the total the server claims to hold after the chunk, not the size of the
    // chunk. Replies are used up in the order they were queued, so the calls in a test spell out
    // the rounds of the upload.
    void expectChunk(qint64 size, qint64 received) {
        server.enqueue("PATCH", uploadPath, ScriptedReply::json(200, uploadRecord(size, received)));
    }
    void expectComplete() {
        server.enqueue(
            "POST", uploadPath + "/complete",
            ScriptedReply::json(
                200, R"({"id":"u1","status":"done","file":{"id":"f9","name":"f.bin"},"created":true})"));
    }

    QCoro::Task<NextUploadResult> upload(const QString &path, qint64 chunkSize,
                                         std::optional<QString> resume = std::nullopt) {
        return next::uploadShared(endpointClient(server.baseUrl()), "g1", path, std::nullopt, std::nullopt,
                                  std::nullopt, std::move(resume), chunkSize, progressInto(&progress), token);
    }

    static next::UploadProgress progressInto(std::vector<std::pair<qint64, qint64>> *calls) {
        return [calls](qint64 held, qint64 size) { calls->emplace_back(held, size); };
    }

    // The offsets and sizes of the chunks sent, in order.
    std::vector<std::pair<QByteArray, qint64>> chunks() const {
        std::vector<std::pair<QByteArray, qint64>> sent;
        for (const RecordedRequest &request : server.requests()) {
            if (request.method == "PATCH")
                sent.emplace_back(request.target.mid(request.target.indexOf('?') + 1), request.body.size());
        }
        return sent;
    }

    // Gives the first completion recorded, or an empty array when none was sent, which is how
    // tests show that an upload ended before completing. Call server.clearRequests() between
    // uploads, or an earlier completion would be found.
    QByteArray completion() const {
        for (const RecordedRequest &request : server.requests()) {
            if (request.path().endsWith("/complete")) return request.body;
        }
        return {};
    }

    ScriptedServer server;
    TempDir dir;
    CancellationToken token;
    std::vector<std::pair<qint64, qint64>> progress;
};

using Progress = std::vector<std::pair<qint64, qint64>>;
using Chunks = std::vector<std::pair<QByteArray, qint64>>;

} // namespace

// With nothing to send, the upload goes from the announcement straight to the completion. Progress
// is still reported once, as 0 of 0, and the completion still carries a digest, taken over zero
// bytes.
TEST_F(UploadSharedTest, AnEmptyFileSendsNoChunk) {
    const QString path = writeFile({});
    expectAnnounce(0);
    expectComplete();
    const NextUploadResult result = blockOn(upload(path, 4 * MiB));
    EXPECT_EQ(result.file.id, "f9");
    EXPECT_EQ(server.requests().first().body, R"({"name":"f.bin","size":0})");
    EXPECT_EQ(progress, (Progress{{0, 0}}));
    EXPECT_TRUE(chunks().empty());
    EXPECT_EQ(completion(),
              R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
}

TEST_F(UploadSharedTest, TenMebibytesGoInFourMebibyteChunks) {
    const QByteArray bytes = content(10 * MiB);
    const QString path = writeFile(bytes);
    expectAnnounce(bytes.size());
    expectChunk(bytes.size(), 4 * MiB);
    expectChunk(bytes.size(), 8 * MiB);
    expectChunk(bytes.size(), 10 * MiB);
    expectComplete();
    blockOn(upload(path, 4 * MiB));

    EXPECT_EQ(chunks(),
              (Chunks{{"offset=0", 4 * MiB}, {"offset=4194304", 4 * MiB}, {"offset=8388608", 2 * MiB}}));
    // Four calls for three chunks: the first comes after the announcement, before any content is
    // sent.
    EXPECT_EQ(progress,
              (Progress{{0, 10 * MiB}, {4 * MiB, 10 * MiB}, {8 * MiB, 10 * MiB}, {10 * MiB, 10 * MiB}}));
    const QList<RecordedRequest> requests = server.requests();
    // Request 0 is the announcement, so 1 is the first chunk. Its header covers just those 4 MiB,
    // while the completion's digest covers the whole file.
    EXPECT_EQ(requests[1].header("X-Chunk-SHA256"), sha256Hex(bytes.left(4 * MiB)).toLatin1());
    EXPECT_EQ(requests[1].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
    EXPECT_FALSE(holdsOpen(path));
}

// The server already holds 8 of 20 MiB, so sending starts there and takes three chunks. The final
// digest still has to cover the whole file, which means the first 8 MiB are read from disk without
// being sent.
TEST_F(UploadSharedTest, ResumingAnActiveUploadRereadsWhatTheServerHolds) {
    const QByteArray bytes = content(20 * MiB);
    const QString path = writeFile(bytes);
    server.enqueue("GET", uploadPath, ScriptedReply::json(200, uploadRecord(bytes.size(), 8 * MiB)));
    expectChunk(bytes.size(), 12 * MiB);
    expectChunk(bytes.size(), 16 * MiB);
    expectChunk(bytes.size(), 20 * MiB);
    expectComplete();
    // Name, folder and conflict policy only shape a new announcement.
    blockOn(next::uploadShared(endpointClient(server.baseUrl()), "g1", path, QStringLiteral("d9"),
                               QStringLiteral("other.bin"), QStringLiteral("rename"), QStringLiteral("u1"),
                               4 * MiB, progressInto(&progress)));

    EXPECT_EQ(server.requests().first().requestLine, "GET /api/v1/shared/g1/uploads/u1 HTTP/1.1");
    for (const RecordedRequest &request : server.requests())
        EXPECT_NE(request.path(), uploadsPath) << "announced anew";
    EXPECT_EQ(
        chunks(),
        (Chunks{{"offset=8388608", 4 * MiB}, {"offset=12582912", 4 * MiB}, {"offset=16777216", 4 * MiB}}));
    EXPECT_EQ(progress.front(), std::make_pair(8 * MiB, 20 * MiB));
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
}

// Each lookup answer has one flaw: the status is compared with regard to case, and the size must
// equal that of the local file. None of them fails the upload; it announces itself again and
// starts at offset 0, ignoring the 10 bytes some records mention.
TEST_F(UploadSharedTest, AnUploadThatCannotBeTakenUpIsAnnouncedAnew) {
    const QByteArray bytes = content(100);
    const struct {
        const char *what;
        ScriptedReply lookup;
    } cases[] = {
        {"another status word", ScriptedReply::json(200, uploadRecord(100, 10, "Active"))},
        {"another size", ScriptedReply::json(200, uploadRecord(101, 10))},
        {"unknown to the server", ScriptedReply::json(404, R"({"error":"not_found"})")},
        {"an answer that does not decode", ScriptedReply::json(200, "{}")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        const QString path = writeFile(bytes);
        server.enqueue("GET", uploadPath, c.lookup);
        expectAnnounce(100);
        // The first chunk can carry at most 64 of the 100 bytes, yet the answer claims all 100.
        // The digest checked below must therefore take in bytes that this chunk did not contain.
        expectChunk(100, 100);
        expectComplete();
        blockOn(upload(path, 64, QStringLiteral("u1")));
        const QList<RecordedRequest> requests = server.requests();
        ASSERT_GE(requests.size(), 2);
        EXPECT_EQ(requests[1].requestLine, "POST /api/v1/shared/g1/uploads HTTP/1.1");
        EXPECT_EQ(chunks().front().first, "offset=0");
        EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
    }
}

TEST_F(UploadSharedTest, AMismatchMovesTheOffsetWhereTheServerSays) {
    const QByteArray bytes = content(10 * MiB);
    const QString path = writeFile(bytes);
    expectAnnounce(bytes.size());
    expectChunk(bytes.size(), 4 * MiB);
    // The server falls back from 4 MiB to 3 MiB (3145728). The next chunk runs from 3 to 7 MiB and
    // the last one takes the remaining 3. The digest has to go back to 3 MiB as well, or the bytes
    // up to 4 MiB would count twice.
    server.enqueue("PATCH", uploadPath, mismatch("3145728"));
    expectChunk(bytes.size(), 7 * MiB);
    expectChunk(bytes.size(), 10 * MiB);
    expectComplete();
    blockOn(upload(path, 4 * MiB));

    EXPECT_EQ(chunks(), (Chunks{{"offset=0", 4 * MiB},
                                {"offset=4194304", 4 * MiB},
                                {"offset=3145728", 4 * MiB},
                                {"offset=7340032", 3 * MiB}}));
    // No progress for the mismatch itself.
    EXPECT_EQ(progress,
              (Progress{{0, 10 * MiB}, {4 * MiB, 10 * MiB}, {7 * MiB, 10 * MiB}, {10 * MiB, 10 * MiB}}));
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
}

// A count at or past the end means complete, and a fraction is cut to 100. A field that is missing
// or is no number leaves the server's own offset_mismatch error standing, while a negative number
// is refused as invalid_response.
TEST_F(UploadSharedTest, MismatchAnswersOfEveryShape) {
    const QByteArray bytes = content(1000);
    const struct {
        const char *what;
        QByteArray received;
        const char *nextChunk; // nullptr: the upload fails
        const char *failureCode;
    } cases[] = {
        {"a fraction is dropped", "100.9", "offset=100", nullptr},
        {"at the announced size", "1000", nullptr, nullptr},
        {"beyond the announced size", "5000", nullptr, nullptr},
        {"as text", R"("100")", nullptr, "offset_mismatch"},
        {"missing", "", nullptr, "offset_mismatch"},
        {"negative", "-1", nullptr, "invalid_response"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        const QString path = writeFile(bytes);
        expectAnnounce(1000);
        server.enqueue("PATCH", uploadPath, mismatch(c.received));
        // These two replies are queued for every case, though not every case uses both. What is
        // left over would answer the next case's requests, so the branches below drain their own
        // rest.
        expectChunk(1000, 1000);
        expectComplete();
        if (c.failureCode) {
            const NextError error = nextFailureOf(upload(path, 600));
            EXPECT_EQ(error.code(), c.failureCode);
            EXPECT_TRUE(completion().isEmpty());
            server.clearRequests();
            // Leave no queued reply behind for the next case.
            blockOn(next::sharedAppend(endpointClient(server.baseUrl()), "g1", "u1", 0, "x"));
            blockOn(next::sharedCompleteUpload(endpointClient(server.baseUrl()), "g1", "u1", std::nullopt));
            continue;
        }
        blockOn(upload(path, 600));
        const Chunks sent = chunks();
        if (c.nextChunk) {
            // The second chunk covers 100 to 700, and the queued answer then reports 1000, which
            // finishes the upload.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1].first, c.nextChunk);
            EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
        } else {
            // Completes at once with the digest of what could be re-read.
            EXPECT_EQ(sent.size(), 1u);
            EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
            // The completion reply was used here, so just the chunk reply remains to be drained.
            blockOn(next::sharedAppend(endpointClient(server.baseUrl()), "g1", "u1", 0, "x"));
        }
    }
}

// Bytes 250 to 599 are sent twice but may count only once in the digest, so it must go back to 250
// before the next chunk is added. Sending continues from 250 to 850 and ends with the last 150.
TEST_F(UploadSharedTest, AnAcceptedChunkThatTheServerKeptOnlyInPartRebuildsTheDigest) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);
    expectAnnounce(1000);
    expectChunk(1000, 250); // 600 sent, 250 kept
    expectChunk(1000, 850);
    expectChunk(1000, 1000);
    expectComplete();
    blockOn(upload(path, 600));
    EXPECT_EQ(chunks(), (Chunks{{"offset=0", 600}, {"offset=250", 600}, {"offset=850", 150}}));
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
}

// The upload ends with invalidResponse, no completion and a closed file when the count is negative
// or the offset stays put for three rounds. A negative count in an upload taken up is an error
// here, unlike a wrong size or status, which lead to a new announcement.
TEST_F(UploadSharedTest, ServerOffsetsThatCannotBeFollowedEndTheUpload) {
    const QByteArray bytes = content(1000);
    const struct {
        const char *what;
        std::function<void(UploadSharedTest &)> script;
        std::optional<QString> resume;
        int chunksSent;
    } cases[] = {
        {"a negative received in an accepted chunk",
         [](UploadSharedTest &t) {
             t.expectAnnounce(1000);
             t.expectChunk(1000, -5);
         },
         std::nullopt, 1},
        {"a negative received in the upload taken up",
         [](UploadSharedTest &t) {
             t.server.enqueue("GET", uploadPath, ScriptedReply::json(200, uploadRecord(1000, -5)));
         },
         QStringLiteral("u1"), 0},
        {"three rounds without progress",
         [](UploadSharedTest &t) {
             t.expectAnnounce(1000);
             // Queued exactly three times: the third answer that leaves the offset at 0 has to end
             // the upload, before a fourth chunk is sent.
             t.server.enqueue("PATCH", uploadPath, ScriptedReply::json(200, uploadRecord(1000, 0)), 3);
         },
         std::nullopt, 3},
        {"mismatches that keep naming the same offset",
         [](UploadSharedTest &t) {
             t.expectAnnounce(1000);
             t.server.enqueue("PATCH", uploadPath, mismatch("0"), 3);
         },
         std::nullopt, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        const QString path = writeFile(bytes);
        c.script(*this);
        const NextError error = nextFailureOf(upload(path, 600, c.resume));
        EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
        EXPECT_EQ(chunks().size(), std::size_t(c.chunksSent));
        EXPECT_TRUE(completion().isEmpty());
        EXPECT_FALSE(holdsOpen(path));
    }
}

// Five mismatches go beyond the three rounds allowed when the offset stands still, because each
// one moves it from 600 back to 100. The requests are five pairs, one chunk accepted up to 600 and
// one refused there, plus a last chunk from 100: 5 * 2 + 1 = 11.
TEST_F(UploadSharedTest, ResynchronisationsThatMoveTheOffsetAreNotLimited) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);
    expectAnnounce(1000);
    for (int i = 0; i < 5; ++i) {
        expectChunk(1000, 600);
        server.enqueue("PATCH", uploadPath, mismatch("100"));
    }
    expectChunk(1000, 1000);
    expectComplete();
    blockOn(upload(path, 600));
    EXPECT_EQ(chunks().size(), 11u);
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
}

TEST_F(UploadSharedTest, AFileThatShrinksFailsAndOneThatGrowsSendsTheAnnouncedBytes) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);
    expectAnnounce(1000);
    expectChunk(1000, 600);
    // Progress is reported between a chunk's answer and the next chunk, so the callback changes
    // the file at a known moment. With the last 400 bytes gone, the second chunk cannot be filled
    // and the upload fails before sending it.
    const auto shrink = next::UploadProgress([path](qint64 held, qint64) {
        if (held == 600) QFile::resize(path, 600);
    });
    const NextError error = nextFailureOf(
        next::uploadShared(endpointClient(server.baseUrl()), "g1", path, {}, {}, {}, {}, 600, shrink));
    EXPECT_EQ(error.text(), "file shorter than announced");
    EXPECT_EQ(chunks().size(), 1u);

    server.clearRequests();
    writeFile(bytes);
    expectAnnounce(1000);
    expectChunk(1000, 1000);
    expectComplete();
    // Called with 0 once the announcement has fixed the size at 1000. The chunk size of 4000 would
    // leave room for more, but neither the chunk nor the digest may include the added bytes.
    const auto grow = next::UploadProgress([path](qint64 held, qint64) {
        if (held == 0) QFile::resize(path, 5000);
    });
    blockOn(next::uploadShared(endpointClient(server.baseUrl()), "g1", path, {}, {}, {}, {}, 4000, grow));
    EXPECT_EQ(chunks(), (Chunks{{"offset=0", 1000}}));
    EXPECT_EQ(completion(), R"({"sha256":")" + sha256Hex(bytes).toLatin1() + R"("})");
}

TEST_F(UploadSharedTest, CancellingBetweenChunksStopsBeforeTheNextRequest) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);
    expectAnnounce(1000);
    expectChunk(1000, 600);
    // A copy shares its state with the original, so cancelling it from the callback reaches the
    // token handed to the upload.
    const CancellationToken cancel = token;
    const auto cancelAfterFirst = next::UploadProgress([cancel](qint64 held, qint64) {
        if (held == 600) cancel.cancel();
    });
    EXPECT_THROW(blockOn(next::uploadShared(endpointClient(server.baseUrl()), "g1", path, {}, {}, {}, {}, 600,
                                            cancelAfterFirst, token)),
                 CancelledError);
    EXPECT_EQ(chunks().size(), 1u);
    EXPECT_FALSE(holdsOpen(path));
}

TEST_F(UploadSharedTest, EveryRequestOfTheUploadHonoursTheCancellation) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);

    // Cancelled before anything: neither the lookup nor the announcement goes out.
    token.cancel();
    EXPECT_EQ(nextFailureOf(upload(path, 600, QStringLiteral("u1"))).kind(), NextError::Kind::cancelled);
    EXPECT_TRUE(server.requests().isEmpty());

    // Cancelled once the last chunk is in: the completion is not sent.
    const CancellationToken cancel;
    expectAnnounce(1000);
    expectChunk(1000, 1000);
    // Captures a separate token, since the fixture's stays cancelled for good. The condition holds
    // once the server reports all 1000 bytes, here after a single chunk of 600.
    const auto cancelWhenHeld = next::UploadProgress([cancel](qint64 held, qint64 size) {
        if (held == size) cancel.cancel();
    });
    EXPECT_EQ(nextFailureOf(next::uploadShared(endpointClient(server.baseUrl()), "g1", path, {}, {}, {}, {},
                                               600, cancelWhenHeld, cancel))
                  .kind(),
              NextError::Kind::cancelled);
    EXPECT_EQ(chunks().size(), 1u);
    EXPECT_TRUE(completion().isEmpty());
    EXPECT_FALSE(holdsOpen(path));
}

TEST_F(UploadSharedTest, AnUnauthorisedChunkEndsTheUploadAndClosesTheFile) {
    const QByteArray bytes = content(1000);
    const QString path = writeFile(bytes);
    expectAnnounce(1000);
    server.enqueue("PATCH", uploadPath, ScriptedReply::json(401, R"({"error":"expired"})"));
    EXPECT_EQ(nextFailureOf(upload(path, 600)).kind(), NextError::Kind::unauthenticated);
    EXPECT_FALSE(holdsOpen(path));

    server.clearRequests();
    // The local file is checked before the server is contacted: a missing one fails with
    // invalidResponse and leaves no announcement behind.
    const NextError missing = nextFailureOf(upload(dir.file(QStringLiteral("absent.bin")), 600));
    EXPECT_EQ(missing.kind(), NextError::Kind::invalidResponse);
    EXPECT_TRUE(server.requests().isEmpty());
}
