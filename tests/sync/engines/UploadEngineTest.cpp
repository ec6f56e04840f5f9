/*
 * Drives the upload engine against a scripted HTTP server and checks what it sends, reports and
 * remembers. A test writes a file, queues the answers to the create, chunk, question and
 * completion requests, and runs the upload on a virtual clock. The queued session answers steer
 * the engine, since the next chunk starts at the count the server reports. Afterwards the test
 * reads the recorded requests, the collected waits and the session rows in the store. Unused
 * answers stay queued, so a test with several runs must use them up or change the session id.
 */
#include "sync/UploadEngine.h"

#include "EngineTestSupport.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "core/store/MetadataStore.h"
#include "sync/Throttle.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace nubo;
using nubo::test::itemJson;
using nubo::test::MiB;
using nubo::test::patternBytes;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;

namespace {

// Chained arg() calls fill the lowest remaining placeholder, so their order has to follow the
// numbers in the template: size comes before received there, the reverse of the parameters.
QByteArray sessionJson(const QString &id, qint64 received, qint64 size, const QString &status = "active") {
    return QStringLiteral(R"({"id":"%1","name":"a.txt","size":%2,"received":%3,"status":"%4"})")
        .arg(id)
        .arg(size)
        .arg(received)
        .arg(status)
        .toUtf8();
}

// The session id stays "u1" even where another session is completed, such as "u2" or "r5". Those
// uploads still succeed, so the tests rely on the file item in this answer and not on its id.
QByteArray resultJson(const QString &fileID, const QString &name = "a.txt") {
    return R"({"id":"u1","status":"done","file":)" + itemJson(fileID, name) + "}";
}

// The extra text is a raw JSON fragment of further members, inserted after a comma. Both arguments
// are filled in one call, so a percent sign in the fragment is not taken for a placeholder.
QByteArray errorJson(const QString &code, const QString &extra = {}) {
    return QStringLiteral(R"({"error":"%1","message":"m"%2})")
        .arg(code, extra.isEmpty() ? QString() : u',' + extra)
        .toUtf8();
}

// A target without an offset reads as 0, because converting an empty string to a number yields 0.
qint64 offsetOf(const RecordedRequest &request) {
    return QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue("offset").toLongLong();
}

class UploadEngineTest : public testing::Test {
protected:
    // A step of 0 makes requests appear instant. The measured rate then puts no limit on the
    // second chunk, which grows to the full block size or to the rest of the file.
    UploadEngineTest()
        : clock(std::make_shared<test::SteppingClock>(0))
        , scope(clock) {}

    // The server has to run before its base URL is handed to the client.
    void SetUp() override {
        server.start();
        api = test::testClient(server.baseUrl());
        store = std::make_shared<MetadataStore>(dir.file("mirror.sqlite"));
    }

    // Without a store the engine has nowhere to keep a session, so runs over the same bytes stay
    // independent of one another. "Poste" is the device name that shows up in the names of
    // conflict copies.
    UploadEngine engine(std::shared_ptr<Throttle> throttle = nullptr, bool withStore = true) {
        return UploadEngine(api, withStore ? store : nullptr, std::move(throttle), QStringLiteral("Poste"));
    }

    // Writing under the same name again replaces the content at the same path, which is how a test
    // offers other bytes to a later call.
    QString file(const QByteArray &bytes, const QString &name = "a.txt") {
        test::writeBytes(dir.file(name), bytes);
        return dir.file(name);
    }

    // Answers for the same method and path are handed out in the order they were queued, so the
    // calls in a test read as the server's side of the conversation.
    void reply(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body,
               int times = 1) {
        server.enqueue(method, "/api/v1" + path, ScriptedReply::json(status, body), times);
    }

    // Sleeps are added to the fixture's list of waits instead of being slept. A test that runs
    // several uploads and checks their waits has to clear the list in between.
    UploadOutcome run(UploadEngine &engine, const QString &path, UploadTarget target,
                      UploadEngine::Progress progress = {},
                      CancellationToken token = CancellationToken::none()) {
        return test::runVirtual(engine.upload(path, std::move(target), std::move(progress), token), *clock,
                                &waits);
    }

    // Matches by prefix, so the default also finds requests below a session, such as its
    // completion. The creation is the first POST found because it is sent before the completion.
    // PATCH requests include changes of a session's options as well as chunks.
    QList<RecordedRequest> requests(const QByteArray &method,
                                    const QByteArray &pathPrefix = "/api/v1/uploads") const {
        QList<RecordedRequest> out;
        for (const auto &r : server.requests())
            if (r.method == method && r.path().startsWith(pathPrefix)) out.append(r);
        return out;
    }

    // Matches the whole path, so counting POSTs on the uploads path counts session creations and
    // leaves completions out.
    int count(const QByteArray &method, const QByteArray &path) const {
        int n = 0;
        for (const auto &r : server.requests())
            n += r.method == method && r.path() == path;
        return n;
    }

    // A result that is not an integer becomes -1, so it can't pass for an empty table.
    qint64 sessionRows() {
        return store->db()->scalar("SELECT count(*) FROM upload_sessions").intValue().value_or(-1);
    }

    static UploadTarget newFile() { return UploadTarget::newFile("f1", "a.txt", ConflictPolicy::fail); }
    static UploadTarget newVersion() {
        return UploadTarget::newVersion("file1", "f1", "a.txt", QString("v7"));
    }

    // Declared before the scope that installs it, since members are initialised in the order of
    // their declaration.
    std::shared_ptr<test::SteppingClock> clock;
    ScopedClock scope;
    testserver::ScriptedServer server;
    test::TempDir dir;
    std::shared_ptr<APIClient> api;
    // Declared after the temporary directory, so the fixture lets go of the database before the
    // directory object is destroyed.
    std::shared_ptr<MetadataStore> store;
    std::vector<double> waits;
};

// Follows one upload from creation to completion. The 2.5 MiB file goes out as a first chunk of 1
// MiB and a second of 1.5 MiB, each with its own digest, while the completion carries the digest
// of the whole file.
TEST_F(UploadEngineTest, SendsChunksWithTheirHashesAndCompletes) {
    const QByteArray bytes = patternBytes(2 * MiB + MiB / 2);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", bytes.size(), bytes.size()));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    std::vector<std::pair<qint64, qint64>> progress;
    auto upload = engine();

    const UploadOutcome outcome = run(upload, path, newFile(), [&](qint64 received, qint64 size) {
        progress.emplace_back(received, size);
    });

    EXPECT_EQ(outcome.kind, UploadOutcome::Kind::stored);
    EXPECT_EQ(outcome.item.id, "file9");
    const auto create = requests("POST", "/api/v1/uploads").first();
    EXPECT_EQ(create.body, QStringLiteral(R"({"folderId":"f1","name":"a.txt","size":%1,"onConflict":"fail"})")
                               .arg(bytes.size())
                               .toUtf8());
    const auto chunks = requests("PATCH");
    ASSERT_EQ(chunks.size(), 2);
    // The first chunk is 1 MiB; an instant answer lets the next one take the rest.
    EXPECT_EQ(offsetOf(chunks[0]), 0);
    EXPECT_EQ(chunks[0].body, bytes.left(MiB));
    EXPECT_EQ(offsetOf(chunks[1]), MiB);
    EXPECT_EQ(chunks[1].body, bytes.mid(MiB));
    for (const auto &chunk : chunks) {
        EXPECT_EQ(chunk.header("X-Chunk-SHA256"), Hashing::sha256Hex(chunk.body).toUtf8());
        EXPECT_EQ(chunk.header("Content-Type"), "application/octet-stream");
    }
    const auto completion = requests("POST", "/api/v1/uploads/u1/complete").first();
    EXPECT_EQ(completion.body, R"({"sha256":")" + Hashing::sha256Hex(bytes).toUtf8() + R"("})");
    const qint64 size = bytes.size();
    // Progress repeats the server's count, beginning with 0 when the session opens, and not the
    // number of bytes handed to the network.
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{0, size}, {MiB, size}, {size, size}}));
    // A completed upload removes its row, so a later call for the same bytes opens a new session.
    EXPECT_EQ(sessionRows(), 0);
}

TEST_F(UploadEngineTest, ChunkSizeFollowsTheMeasuredRate) {
    struct Case {
        double secondsPerRequest;
        std::vector<qint64> chunks;
    };
    // At 4 s per request, 1 MiB means 256 KiB/s and a next chunk of 512 KiB; that one means 128
    // KiB/s and 256 KiB; the rule would then give 128 KiB, which the floor raises to 256 KiB. At 1
    // s, the second chunk is 2 MiB and the third would be 4 MiB, but 1 MiB is left. At 0 s, the
    // ceiling of 16 MiB decides.
    const Case cases[] = {
        // Two seconds' worth at the measured rate, within 256 KiB and 16 MiB.
        {4.0, {MiB, MiB / 2, MiB / 4, MiB / 4}},
        {1.0, {MiB, 2 * MiB, MiB}},
        {0.25, {MiB, 3 * MiB}},
        {0.0, {MiB, 16 * MiB, MiB}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secondsPerRequest);
        auto stepping = std::make_shared<test::SteppingClock>(c.secondsPerRequest);
        // Takes the place of the fixture's clock for this case, so that requests last as long as
        // the case says.
        ScopedClock local(stepping);
        server.clearRequests();
        qint64 total = 0;
        for (qint64 n : c.chunks)
            total += n;
        const QString path = file(patternBytes(total));
        reply("POST", "/uploads", 200, sessionJson("u1", 0, total));
        qint64 received = 0;
        // The server's count is a running total, so each answer adds the chunk that was just
        // taken.
        for (qint64 n : c.chunks)
            reply("PATCH", "/uploads/u1", 200, sessionJson("u1", received += n, total));
        reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
        auto upload = engine();
        // Calls runVirtual directly because the fixture's run() would drive its own clock and not
        // the one of this case.
        test::runVirtual(upload.upload(path, newFile()), *stepping);
        std::vector<qint64> sent;
        for (const auto &chunk : requests("PATCH"))
            sent.push_back(chunk.body.size());
        EXPECT_EQ(sent, c.chunks);
    }
}

// Full-size chunks, and the one after the first, are read ahead while the one
// before travels, on the guess that the server takes it whole: a server that
// takes less sends the next chunk from where it stands, read again, and a
// right guess is sent as read.
TEST_F(UploadEngineTest, ChunksReadAheadFollowTheServersOffset) {
    // The file is laid out so that the second and third chunks have full size and a small tail
    // remains.
    constexpr qint64 full = UploadEngine::maxBlock;
    const QByteArray bytes = patternBytes(MiB + 2 * full + 5);
    const qint64 size = bytes.size();
    const QString path = file(bytes);
    const qint64 short2 = MiB + full - 1000; // the second chunk taken but for its last 1000 bytes
    reply("POST", "/uploads", 200, sessionJson("u1", 0, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, size));
    // The engine has guessed that the third chunk starts at MiB + full. This answer puts the start
    // 1000 bytes earlier, so the block read ahead doesn't fit and has to be read again.
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", short2, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", short2 + full, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", size, size));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    auto upload = engine();

    run(upload, path, newFile());

    const auto chunks = requests("PATCH");
    std::vector<std::pair<qint64, qint64>> sent;
    for (const auto &chunk : chunks) {
        sent.emplace_back(offsetOf(chunk), chunk.body.size());
        // Comparing with the bytes at the offset that was sent catches a stale block sent under a
        // corrected offset.
        EXPECT_EQ(chunk.body, bytes.mid(offsetOf(chunk), chunk.body.size()));
        EXPECT_EQ(chunk.header("X-Chunk-SHA256"), Hashing::sha256Hex(chunk.body).toUtf8());
    }
    // The 1000 bytes refused from the second chunk go out again at the head of the third. The
    // third ends at MiB + 2 × full - 1000, which leaves 1005 bytes for the last chunk.
    EXPECT_EQ(sent, (std::vector<std::pair<qint64, qint64>>{
                        {0, MiB}, {MiB, full}, {short2, full}, {short2 + full, size - short2 - full}}));
}

// A chunk sent again after the server found it corrupt carries the digest of
// what the file holds now: here the file's third chunk changed in place
// (its stamp kept) while the upload ran.
TEST_F(UploadEngineTest, AChunkFoundCorruptIsHashedAgainAsItIsRead) {
    constexpr qint64 full = UploadEngine::maxBlock;
    QByteArray bytes = patternBytes(MiB + 2 * full + 5);
    const qint64 size = bytes.size();
    const QString path = file(bytes);
    const qint64 third = MiB + full;
    reply("POST", "/uploads", 200, sessionJson("u1", 0, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", third, size));
    // The refusal hits the third chunk, which must be sent again from the same offset.
    reply("PATCH", "/uploads/u1", 422, errorJson("chunk_corrupt"));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", third + full, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", size, size));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    auto upload = engine();
    // The original stamps are taken before the upload starts, so that the change made during it
    // can be hidden.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    const auto changeThird = [&](qint64 received, qint64) {
        // Progress is also reported at other counts. The change is made once, right after the
        // server has confirmed the first chunk.
        if (received != MiB) return;
        QFile changed(path);
        ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
        changed.seek(third);
        changed.write(QByteArray(100, 'z'));
        changed.close();
        // utimensat expects the access time first and the modification time second. Without
        // putting them back, the engine would see a changed file and fail the call before the
        // resend could be checked.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        // Keeps the copy in memory equal to the file. The replacement has the same length, so the
        // sizes and offsets in the queued answers still hold.
        bytes.replace(third, 100, QByteArray(100, 'z'));
    };

    run(upload, path, newFile(), changeThird);

    const auto chunks = requests("PATCH");
    // Five requests: 1 MiB, a full block, the refused third chunk, the same chunk again and the
    // last 5 bytes.
    ASSERT_EQ(chunks.size(), 5);
    // The comparison starts with the resent chunk; the content of the refused attempt is left
    // open.
    for (qsizetype i = 3; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].body, bytes.mid(offsetOf(chunks[i]), chunks[i].body.size())) << i;
        EXPECT_EQ(chunks[i].header("X-Chunk-SHA256"), Hashing::sha256Hex(chunks[i].body).toUtf8()) << i;
    }
    EXPECT_EQ(offsetOf(chunks[3]), third);
}

TEST_F(UploadEngineTest, ThrottleBoundsTheChunks) {
    const QByteArray bytes = patternBytes(40000);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 16384, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 32768, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 40000, bytes.size()));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    // One second's worth would be 10,000 bytes, but the throttle's smallest block is 16,384, so
    // chunks are larger than the bucket and run into debt.
    auto upload = engine(std::make_shared<Throttle>(10000));

    run(upload, path, newFile());

    std::vector<qint64> sent;
    for (const auto &chunk : requests("PATCH"))
        sent.push_back(chunk.body.size());
    EXPECT_EQ(sent, (std::vector<qint64>{16384, 16384, 40000 - 32768}));
    // 40,000 bytes at 10,000 B/s from a full bucket of 10,000: three seconds of waits.
    double waited = 0;
    // The sum is what the limit fixes: 30,000 bytes beyond the full bucket at 10,000 B/s. How the
    // waits are split between the chunks is not checked.
    for (double w : waits)
        waited += w;
    EXPECT_NEAR(waited, 3.0, 1e-6);
}

TEST_F(UploadEngineTest, ResumesAfterADroppedConnectionWithoutResendingConfirmedBytes) {
    const QByteArray bytes = patternBytes(3 * MiB);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, bytes.size()));
    ScriptedReply dropped = ScriptedReply::json(200, sessionJson("u1", 3 * MiB, bytes.size()));
    // The connection ends before the first byte of the answer's body, so the engine can't tell
    // whether the server kept the chunk.
    dropped.dropAfterBodyBytes = 0;
    server.enqueue("PATCH", "/api/v1/uploads/u1", dropped);
    // The server still stands at 1 MiB. The engine must trust this count and send the second chunk
    // again, without going back to the first.
    reply("GET", "/uploads/u1", 200, sessionJson("u1", MiB, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 3 * MiB, bytes.size()));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    auto upload = engine();

    run(upload, path, newFile());

    const auto chunks = requests("PATCH");
    ASSERT_EQ(chunks.size(), 3);
    EXPECT_EQ(offsetOf(chunks[1]), MiB);
    EXPECT_EQ(offsetOf(chunks[2]), MiB);
    EXPECT_EQ(chunks[2].body, bytes.mid(MiB));
    // One failure costs one wait, and the question to the server adds none.
    EXPECT_EQ(waits, (std::vector<double>{0.8}));
}

TEST_F(UploadEngineTest, TransientFailuresHalveTheChunkSize) {
    const QByteArray bytes = patternBytes(3 * MiB);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, bytes.size()));
    // After a transient failure the engine asks where the session stands before it sends again, so
    // a 503 is paired with an answer to that question.
    for (int i = 0; i < 3; ++i) {
        reply("PATCH", "/uploads/u1", 503, QByteArray());
        reply("GET", "/uploads/u1", 200, sessionJson("u1", 0, bytes.size()));
    }
    // This count matches the fourth attempt, which has shrunk to 256 KiB. A larger count would
    // make the engine skip bytes it had not sent.
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB / 4, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", bytes.size(), bytes.size()));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    auto upload = engine();

    run(upload, path, newFile());

    std::vector<qint64> sent;
    for (const auto &chunk : requests("PATCH")) {
        sent.push_back(chunk.body.size());
        EXPECT_EQ(chunk.body, bytes.mid(offsetOf(chunk), chunk.body.size()));
    }
    // 1 MiB, halved twice down to the floor of 256 KiB, where it stays; an
    // accepted chunk then lets the measured rate decide again.
    EXPECT_EQ(sent, (std::vector<qint64>{MiB, MiB / 2, MiB / 4, MiB / 4, 3 * MiB - MiB / 4}));
    // The wait doubles with each failure in a row, while the chunk size halves until it reaches
    // its floor.
    test::expectWaits(waits, {0.8, 1.6, 3.2});
}

TEST_F(UploadEngineTest, ALaterCallResumesTheStoredSession) {
    const QByteArray bytes = patternBytes(2 * MiB);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, bytes.size()));
    // Copies of a token share their state: the engine receives one by value, and cancelling this
    // one still reaches it.
    CancellationToken token;
    auto upload = engine();
    // The first call is cancelled as soon as the server confirms its first chunk.
    const auto cancelAfterFirstChunk = [&](qint64 received, qint64) {
        if (received > 0) token.cancel();
    };
    EXPECT_THROW(run(upload, path, newFile(), cancelAfterFirstChunk, token), CancelledError);
    // The cancelled call leaves its row behind, which is what the second call needs to find the
    // session.
    EXPECT_EQ(sessionRows(), 1);

    server.clearRequests();
    // The second call asks about the stored session first and takes its starting offset from this
    // answer.
    reply("GET", "/uploads/u1", 200, sessionJson("u1", MiB, bytes.size()));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 2 * MiB, bytes.size()));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    std::vector<qint64> heard;
    const UploadOutcome outcome =
        run(upload, path, newFile(), [&](qint64 received, qint64) { heard.push_back(received); });

    EXPECT_EQ(outcome.item.id, "file9");
    EXPECT_EQ(count("POST", "/api/v1/uploads"), 0); // no new session
    const auto chunks = requests("PATCH");
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(offsetOf(chunks[0]), MiB);
    // Read from where the server stands, not the chunks read ahead for a start at 0.
    EXPECT_EQ(chunks[0].body, bytes.mid(MiB));
    // The first report is the count the session already had, so progress does not fall back to 0
    // on a resume.
    EXPECT_EQ(heard, (std::vector<qint64>{MiB, 2 * MiB}));
    EXPECT_EQ(sessionRows(), 0);
}

// A file larger than a full chunk is hashed while its session opens and its
// first chunks travel. A run that fails still leaves the session under the
// key of the file's bytes: a later call for the same bytes resumes it, and
// one for other bytes of the same size opens its own.
TEST_F(UploadEngineTest, ALargeFilesSessionIsKeptUnderItsDigestOnceKnown) {
    const QByteArray bytes = patternBytes(2 * UploadEngine::maxBlock);
    const qint64 size = bytes.size();
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, size));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", MiB, size));
    // The refusal comes after the first chunk was accepted, so the failed run leaves a session
    // worth resuming.
    reply("PATCH", "/uploads/u1", 403, errorJson("forbidden"));
    auto upload = engine();
    EXPECT_THROW(run(upload, path, newFile()), DriveError);
    // The key joins the target's own key, the digest of the content and the size. A change to any
    // of the three parts leads to another session.
    const QString key =
        newFile().sessionKey() + "|" + Hashing::sha256Hex(bytes) + "|" + QString::number(size);
    EXPECT_EQ(store->db()->scalar("SELECT key FROM upload_sessions").text(), key);

    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "the same bytes" : "other bytes");
        QByteArray now = bytes;
        // Changing the last byte keeps the size, so the digest is the part of the key that
        // differs.
        if (!same) now[size - 1] = char(now[size - 1] + 1);
        file(now);
        server.clearRequests();
        if (same) {
            reply("GET", "/uploads/u1", 200, sessionJson("u1", MiB, size));
            reply("PATCH", "/uploads/u1", 200, sessionJson("u1", size, size));
            reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
        } else {
            reply("POST", "/uploads", 200, sessionJson("u2", 0, size));
            reply("PATCH", "/uploads/u2", 200, sessionJson("u2", size, size));
            reply("POST", "/uploads/u2/complete", 200, resultJson("file9"));
        }

        EXPECT_EQ(run(upload, path, newFile()).item.id, "file9");

        EXPECT_EQ(count("POST", "/api/v1/uploads"), same ? 0 : 1);
        const auto chunks = requests("PATCH");
        ASSERT_FALSE(chunks.isEmpty());
        // A resumed session goes on at the confirmed 1 MiB, while other bytes have to start from
        // 0.
        EXPECT_EQ(offsetOf(chunks[0]), same ? MiB : 0);
        EXPECT_EQ(requests("POST", same ? "/api/v1/uploads/u1/complete" : "/api/v1/uploads/u2/complete")
                      .first()
                      .body,
                  R"({"sha256":")" + Hashing::sha256Hex(now).toUtf8() + R"("})");
    }
}

TEST_F(UploadEngineTest, StoredSessionsThatAreDoneOnlyComplete) {
    const QByteArray bytes = patternBytes(5000);
    const QString path = file(bytes);
    // Must be built exactly as the engine builds it, or the row inserted below would not be found.
    const QString key = newFile().sessionKey() + '|' + Hashing::sha256Hex(bytes) + "|5000";
    // In both states the server has the whole content, so the engine skips the chunks and sends
    // the completion.
    for (const char *status : {"done", "completing"}) {
        SCOPED_TRACE(status);
        server.clearRequests();
        store->db()->run(
            "INSERT OR REPLACE INTO upload_sessions (key, upload_id, created_at) VALUES (?, 'u1', 0)", {key});
        reply("GET", "/uploads/u1", 200, sessionJson("u1", 5000, 5000, status));
        reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
        std::vector<qint64> heard;
        auto upload = engine();
        run(upload, path, newFile(), [&](qint64 received, qint64) { heard.push_back(received); });
        EXPECT_EQ(requests("PATCH").size(), 0);
        EXPECT_EQ(count("POST", "/api/v1/uploads"), 0);
        // One report at the full size, with no step at 0.
        EXPECT_EQ(heard, (std::vector<qint64>{5000}));
        EXPECT_EQ(sessionRows(), 0);
    }
}

TEST_F(UploadEngineTest, UnusableStoredSessionsAreReplaced) {
    const QByteArray bytes = patternBytes(5000);
    const QString path = file(bytes);
    const QString key = newFile().sessionKey() + '|' + Hashing::sha256Hex(bytes) + "|5000";
    struct Case {
        int status;
        QByteArray body;
    };
    // For each of these answers the engine has to give up "u1" and open a new session instead of
    // failing the upload.
    const Case cases[] = {
        {200, sessionJson("u1", 100, 4999)},            // another size
        {200, sessionJson("u1", 100, 5000, "aborted")}, // unusable status
        {404, errorJson("not_found")},                  // forgotten by the server
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        server.clearRequests();
        // The case before left a row for "u2" under the same key. Replacing it makes this case
        // start from "u1" again.
        store->db()->run(
            "INSERT OR REPLACE INTO upload_sessions (key, upload_id, created_at) VALUES (?, 'u1', 0)", {key});
        reply("GET", "/uploads/u1", c.status, c.body);
        reply("POST", "/uploads", 200, sessionJson("u2", 0, 5000));
        // The row names the new session while it runs: it is what a later call would resume.
        ScriptedReply refused = ScriptedReply::json(400, errorJson("bad_request"));
        // The run is made to fail on purpose: a success would delete the row that the test wants
        // to look at.
        server.enqueue("PATCH", "/api/v1/uploads/u2", refused);
        auto upload = engine();
        EXPECT_THROW(run(upload, path, newFile()), DriveError);
        EXPECT_EQ(store->db()->scalar("SELECT upload_id FROM upload_sessions WHERE key = ?", {key}).text(),
                  "u2");
        // The new session starts at 0, although some of the old answers report 100 bytes received.
        EXPECT_EQ(offsetOf(requests("PATCH").first()), 0);
    }
}

// A completion whose answer was lost leaves the file stored and the session
// done. When the question about that session fails for a while, the call
// fails too and the row stays, so that a later call completes the same
// session instead of storing the file a second time.
TEST_F(UploadEngineTest, AStoredSessionThatCannotBeAskedAboutIsKept) {
    const QByteArray bytes = patternBytes(5000);
    const QString path = file(bytes);
    const QString key = newFile().sessionKey() + '|' + Hashing::sha256Hex(bytes) + "|5000";
    // Replaces the row under the same key, so the cases can follow each other without clearing the
    // table.
    const auto storeRow = [&](const QString &id) {
        store->db()->run(
            "INSERT OR REPLACE INTO upload_sessions (key, upload_id, created_at) VALUES (?, ?, 0)",
            {key, id});
    };
    auto upload = engine();
    for (const int status : {500, 503}) {
        SCOPED_TRACE(status);
        // A session of its own for each case: the client asks again on its
        // own before it gives up.
        const QString id = QStringLiteral("u%1").arg(status);
        storeRow(id);
        server.clearRequests();
        // The client repeats the question by a count of its own, so the answer is queued with -1
        // and not with a fixed number.
        reply("GET", "/uploads/" + id.toUtf8(), status, errorJson("unavailable"), -1);
        EXPECT_THROW(run(upload, path, newFile()), DriveError);
        // Opening a new session here could store the file twice, since the old one may already be
        // complete.
        EXPECT_EQ(count("POST", "/api/v1/uploads"), 0);
        EXPECT_EQ(store->db()->scalar("SELECT upload_id FROM upload_sessions WHERE key = ?", {key}).text(),
                  id);
    }

    storeRow("u1");
    server.clearRequests();
    // Once the server answers again, the kept row leads to the finished session, and the
    // completion alone is enough to get the stored file.
    reply("GET", "/uploads/u1", 200, sessionJson("u1", 5000, 5000, "done"));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    EXPECT_EQ(run(upload, path, newFile()).item.id, "file9");
    EXPECT_EQ(count("POST", "/api/v1/uploads"), 0);
}

// Separates the limits for failed chunks: five corrupt ones are resent without a wait, six
// transient failures are waited out with doubling waits, and rate limits don't count towards a
// bound. The next failure after a limit ends the run with its own error code.
TEST_F(UploadEngineTest, ChunkFailureRules) {
    struct Case {
        const char *what;
        // The accepting answer is queued behind these, so a run succeeds if the engine sends the
        // chunk once more after the last of them.
        std::vector<std::pair<int, QByteArray>> chunkAnswers; // before the accepted one
        bool succeeds;
        std::vector<double> waits;
        QString errorCode;
    };
    const auto corrupt = std::make_pair(422, errorJson("chunk_corrupt"));
    // With no JSON body there is no error code to pass on, and the run ends as "offline".
    const auto gateway = std::make_pair(503, QByteArray());
    // The retry value is inserted as raw JSON, which lets a case send a number, a quoted string or
    // no value.
    const auto limited = [](const QString &retry) {
        return std::make_pair(
            429, errorJson("rate_limited", retry.isEmpty() ? QString() : "\"retryAfterS\":" + retry));
    };
    // Rate limit waits are cut to whole seconds and held between 1 and 30: 0 gives 1, 45 gives 30,
    // 7.9 gives 7 and 1.5 gives 1. Text or a missing value gives 2.
    const Case cases[] = {
        {"five corrupt chunks are sent again", std::vector(5, corrupt), true, {}, {}},
        {"the sixth ends the run", std::vector(6, corrupt), false, {}, "chunk_corrupt"},
        {"six transient failures are waited out",
         std::vector(6, gateway),
         true,
         {0.8, 1.6, 3.2, 6.4, 12.8, 25.6},
         {}},
        {"the seventh ends the run",
         std::vector(7, gateway),
         false,
         {0.8, 1.6, 3.2, 6.4, 12.8, 25.6},
         "offline"},
        {"rate limits wait as told",
         {limited("0"), limited("45"), limited("7.9"), limited("\"soon\""), limited({}), limited("1.5")},
         true,
         {1, 30, 7, 2, 2, 1},
         {}},
        {"rate limits are not counted", std::vector(12, limited("1")), true, std::vector<double>(12, 1), {}},
        {"another refusal ends the run", {{403, errorJson("forbidden")}}, false, {}, "forbidden"},
        {"an undecodable answer ends the run", {{200, "not json"}}, false, {}, "invalid_response"},
        {"an offset mismatch without a count ends the run",
         {{409, errorJson("offset_mismatch")}},
         false,
         {},
         "offset_mismatch"},
    };
    const QByteArray bytes = patternBytes(3000);
    const QString path = file(bytes);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A session of its own per case, so that replies a failed case leaves queued stay unused.
        const QString id = QStringLiteral("c%1").arg(++index);
        const QByteArray route = "/uploads/" + id.toUtf8();
        server.clearRequests();
        // The fixture collects waits over the whole test, so the list has to be emptied before the
        // waits of this case can be compared.
        waits.clear();
        reply("POST", "/uploads", 200, sessionJson(id, 0, 3000));
        for (const auto &[status, body] : c.chunkAnswers) {
            reply("PATCH", route, status, body);
            // The engine asks for the server's count after a transient failure. Corrupt and rate
            // limited chunks are sent again without that question, so no answer is queued for
            // them.
            if (status == 503) reply("GET", route, 200, sessionJson(id, 0, 3000));
        }
        reply("PATCH", route, 200, sessionJson(id, 3000, 3000));
        reply("POST", route + "/complete", 200, resultJson("file9"));
        // A row left by a failed case would match the next one, which uploads the same bytes, and
        // make it ask about the old session.
        auto upload = engine(nullptr, false);
        try {
            run(upload, path, newFile());
            // Reached when the upload returned normally, so a case that should fail is caught
            // here.
            EXPECT_TRUE(c.succeeds);
        } catch (const DriveError &error) {
            EXPECT_FALSE(c.succeeds) << error.what();
            EXPECT_EQ(error.code(), c.errorCode);
        }
        test::expectWaits(waits, c.waits);
        for (const auto &chunk : requests("PATCH")) {
            // The server has accepted nothing yet, so each attempt sends the whole file from the
            // start.
            EXPECT_EQ(offsetOf(chunk), 0);
            EXPECT_EQ(chunk.body, bytes);
        }
    }
}

// The server's count decides where the next chunk starts, whether it comes with an accepted chunk
// or a refused one. Answers that bring no progress are tolerated five times, and the sixth ends
// the run.
TEST_F(UploadEngineTest, OffsetAnswersMoveTheOffsetAndBrokenOnesAreBounded) {
    struct Case {
        const char *what;
        std::vector<std::pair<int, QByteArray>> answers; // chunk answers, in order
        std::vector<qint64> offsets;                     // offsets of the chunks sent
        QString errorCode;                               // empty: completes
    };
    // The count is passed as JSON text so that fractions, negative numbers and values beyond a
    // 64-bit integer can be sent.
    const auto mismatch = [](const QString &received) {
        return std::make_pair(409, errorJson("offset_mismatch", "\"received\":" + received));
    };
    const auto accepted = [](qint64 received) {
        return std::make_pair(200, sessionJson("u", received, 3000));
    };
    // A count of 1200.7 is cut to 1200 and the next chunk starts there. A count at or past the
    // size, such as 4000 for 3000 bytes, ends the sending and leads to the completion. Negative,
    // huge or unchanged counts keep the offset at 0 and count as stalls, whether they come with
    // status 409 or 200.
    const Case cases[] = {
        {"jumps to the server's count", {mismatch("1000"), accepted(3000)}, {0, 1000}, {}},
        {"cuts a fractional count", {mismatch("1200.7"), accepted(3000)}, {0, 1200}, {}},
        {"a count at the size ends the loop", {mismatch("3000")}, {0}, {}},
        {"an accepted answer at the size ends the loop", {accepted(4000)}, {0}, {}},
        {"a negative count is bounded", std::vector(6, mismatch("-5")), std::vector<qint64>(6, 0),
         "invalid_response"},
        {"a huge count is bounded", std::vector(6, mismatch("1e30")), std::vector<qint64>(6, 0),
         "invalid_response"},
        {"a count that stays put is bounded", std::vector(6, mismatch("0")), std::vector<qint64>(6, 0),
         "invalid_response"},
        {"an accepted chunk that moves nothing is bounded", std::vector(6, accepted(0)),
         std::vector<qint64>(6, 0), "invalid_response"},
        {"stalls below the bound go on", {accepted(0), mismatch("-1"), accepted(3000)}, {0, 0, 0}, {}},
    };
    const QByteArray bytes = patternBytes(3000);
    const QString path = file(bytes);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("o%1").arg(++index);
        const QByteArray route = "/uploads/" + id.toUtf8();
        server.clearRequests();
        reply("POST", "/uploads", 200, sessionJson(id, 0, 3000));
        for (const auto &[status, body] : c.answers)
            reply("PATCH", route, status, body);
        // Queued for failing cases too, where it stays unused; the session id of each case keeps
        // it away from the next.
        reply("POST", route + "/complete", 200, resultJson("file9"));
        auto upload = engine(nullptr, false);
        try {
            run(upload, path, newFile());
            EXPECT_TRUE(c.errorCode.isEmpty());
        } catch (const DriveError &error) {
            EXPECT_EQ(error.code(), c.errorCode) << error.what();
        }
        std::vector<qint64> offsets;
        for (const auto &chunk : requests("PATCH")) {
            offsets.push_back(offsetOf(chunk));
            // The file is smaller than a first chunk, so each request carries everything from its
            // offset to the end.
            EXPECT_EQ(chunk.body, bytes.mid(offsetOf(chunk)));
        }
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST_F(UploadEngineTest, LostSessionsRestartAtMostTwice) {
    const QByteArray bytes = patternBytes(100);
    const QString path = file(bytes);
    // Three sessions cover the first attempt and the two restarts allowed. In each one the chunk
    // is accepted and the completion is refused, which sends the engine back to the creation.
    for (int i = 1; i <= 3; ++i) {
        const QByteArray id = "r" + QByteArray::number(i);
        reply("POST", "/uploads", 200, sessionJson(id, 0, 100));
        reply("PATCH", "/uploads/" + id, 200, sessionJson(id, 100, 100));
        reply("POST", "/uploads/" + id + "/complete", 409, errorJson("upload_incomplete"));
    }
    auto upload = engine();
    try {
        run(upload, path, newFile());
        // Without this, an upload that returned normally would skip the check of the error code
        // and pass unnoticed.
        ADD_FAILURE() << "the upload should fail";
    } catch (const DriveError &error) {
        EXPECT_EQ(error.code(), "upload_incomplete");
    }
    EXPECT_EQ(count("POST", "/api/v1/uploads"), 3);
    // Each restart forgot the row first, so none asked the server for the old session.
    EXPECT_EQ(requests("GET").size(), 0);
    // The last session is not forgotten when the call gives up, so its row is still there.
    EXPECT_EQ(store->db()->scalar("SELECT upload_id FROM upload_sessions").text(), "r3");

    // After a success the row is gone, so the same bytes start a new session.
    server.clearRequests();
    reply("POST", "/uploads", 200, sessionJson("r4", 0, 100));
    reply("PATCH", "/uploads/r4", 200, sessionJson("r4", 100, 100));
    // A checksum mismatch at completion leads to a restart just like an incomplete upload. This
    // time the second session succeeds.
    reply("POST", "/uploads/r4/complete", 409, errorJson("checksum_mismatch"));
    reply("POST", "/uploads", 200, sessionJson("r5", 0, 100));
    reply("PATCH", "/uploads/r5", 200, sessionJson("r5", 100, 100));
    reply("POST", "/uploads/r5/complete", 200, resultJson("file9"));
    EXPECT_EQ(run(upload, path, newFile()).item.id, "file9");
    EXPECT_EQ(sessionRows(), 0);
    server.clearRequests();
    reply("POST", "/uploads", 200, sessionJson("r6", 0, 100));
    reply("PATCH", "/uploads/r6", 200, sessionJson("r6", 100, 100));
    reply("POST", "/uploads/r6/complete", 200, resultJson("file9"));
    run(upload, path, newFile());
    // The success with "r5" removed the row, so the same bytes are announced again with exactly
    // one creation.
    EXPECT_EQ(count("POST", "/api/v1/uploads"), 1);
}

// A refused creation has two outcomes. If the hash in the refusal equals that of the local file,
// the engine fetches the item and reports it as stored; otherwise, or if the item can't be found,
// it uploads a conflict copy.
TEST_F(UploadEngineTest, NewVersionRefusedAtCreation) {
    const QByteArray bytes = patternBytes(100);
    const QString sha = Hashing::sha256Hex(bytes);
    const QString path = file(bytes);
    auto upload = engine();

    // The server's current version already holds these bytes: nothing is sent.
    reply("POST", "/uploads", 409, errorJson("version_conflict", "\"sha256\":\"" + sha.toUpper() + "\""));
    server.enqueue(
        "POST", "/api/v1/sync/items",
        ScriptedReply::json(200, R"({"folders":[],"files":[)" + itemJson("file1", "a.txt", sha) + "]}"));
    UploadOutcome outcome = run(upload, path, newVersion());
    // The item comes from the outcome itself, so this line checks the kind and the remaining
    // fields. The id is checked on its own below.
    EXPECT_EQ(outcome, UploadOutcome::stored(outcome.item));
    EXPECT_EQ(outcome.item.id, "file1");
    EXPECT_EQ(requests("PATCH").size(), 0);
    EXPECT_EQ(sessionRows(), 0);
    const auto create = requests("POST", "/api/v1/uploads").first();
    // A new version names the file and the version it is based on, so the server can tell when its
    // own version has moved on.
    EXPECT_EQ(create.body,
              R"({"folderId":"f1","name":"a.txt","size":100,"onConflict":"rename","fileId":"file1",)"
              R"("baseVersionId":"v7"})");

    // Otherwise the bytes go to a conflict copy beside the file.
    const struct {
        const char *what;
        QString current; // the hash of the server's current version
    } copies[] = {
        {"the same bytes, but the server no longer lists the file", sha},
        {"other bytes", "0000"},
    };
    for (const auto &c : copies) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        reply("POST", "/uploads", 409, errorJson("version_conflict", "\"sha256\":\"" + c.current + "\""));
        // The item is looked up when the hashes match. With another hash the engine goes straight
        // to the copy, so no answer is queued.
        if (c.current == sha)
            server.enqueue("POST", "/api/v1/sync/items",
                           ScriptedReply::json(200, R"({"folders":[],"files":[]})"));
        reply("POST", "/uploads", 200, sessionJson("u1", 0, 100));
        reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 100, 100));
        reply("POST", "/uploads/u1/complete", 200,
              resultJson("copy1", "a (conflit Poste 2023-11-14 22.13).txt"));
        outcome = run(upload, path, newVersion());
        EXPECT_EQ(outcome, UploadOutcome::conflictCopy(outcome.item, "file1"));
        EXPECT_EQ(outcome.item.id, "copy1");
        EXPECT_EQ(sessionRows(), 0);
        // Index 0 is the refused creation, and index 1 is the one for the copy. It carries neither
        // a file id nor a base version, because the copy is a new file.
        const auto copy = requests("POST", "/api/v1/uploads")[1];
        EXPECT_EQ(copy.body, R"({"folderId":"f1","name":"a (conflit Poste 2023-11-14 22.13).txt","size":100,)"
                             R"("onConflict":"rename"})");
    }
}

// Here the bytes are already on the server when the version is refused. The engine turns the open
// session into one for a new file and completes it again, without sending the chunk a second time.
TEST_F(UploadEngineTest, NewVersionRefusedAtCompletionBecomesAConflictCopy) {
    const QByteArray bytes = patternBytes(100);
    const QString path = file(bytes);
    reply("POST", "/uploads", 200, sessionJson("u1", 0, 100));
    reply("PATCH", "/uploads/u1", 200, sessionJson("u1", 100, 100));
    reply("POST", "/uploads/u1/complete", 409, errorJson("version_conflict"));
    reply("PATCH", "/uploads/u1/options", 200, R"({"ok":true})");
    // Queued behind the refusal on the same path, so it answers the second completion.
    reply("POST", "/uploads/u1/complete", 200, resultJson("copy1"));
    auto upload = engine();

    const UploadOutcome outcome = run(upload, path, newVersion());

    EXPECT_EQ(outcome, UploadOutcome::conflictCopy(outcome.item, "file1"));
    // The longer prefix leaves out the chunk, which is a PATCH on the session itself.
    const auto options = requests("PATCH", "/api/v1/uploads/u1/options");
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options[0].body, R"({"asNewFile":{"name":"a (conflit Poste 2023-11-14 22.13).txt"}})");
    EXPECT_EQ(sessionRows(), 0);
}

// The upload compares the file with what it saw at the start. A new modification time and a
// missing part of the content lead to different messages, and in both cases the call fails instead
// of storing a mixture.
TEST_F(UploadEngineTest, TheFileChangingUnderwayFailsTheCall) {
    struct Case {
        const char *what;
        std::function<void(const QString &)> change;
        QString detail;
    };
    const Case cases[] = {
        {"touched", [](const QString &p) { ::utime(QFile::encodeName(p).constData(), nullptr); },
         "le fichier a été modifié pendant l’envoi"},
        {"emptied", [](const QString &p) { QFile(p).resize(0); }, "le fichier a raccourci pendant l’envoi"},
        // Bytes appended after hashing are not sent; the stamp tells the change.
        {"grown",
         [](const QString &p) {
             QFile grown(p);
             // The file object closes when the function returns, so the added bytes are on disk
             // before the upload goes on.
             if (grown.open(QIODevice::Append)) grown.write(QByteArray(5000, 'z'));
         },
         "le fichier a été modifié pendant l’envoi"},
    };
    const QByteArray original = patternBytes(3000);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = file(original, QString::fromLatin1(c.what));
        // An old modification time, so that touching it shows.
        const struct utimbuf old { 1'000'000'000, 1'000'000'000 };
        ::utime(QFile::encodeName(path).constData(), &old);
        server.clearRequests();
        // A session id for each case keeps answers left over from a failed run away from the next
        // one.
        const QByteArray id = QByteArray("m") + c.what;
        reply("POST", "/uploads", 200, sessionJson(id, 0, 3000));
        reply("PATCH", "/uploads/" + id, 200, sessionJson(id, 3000, 3000));
        reply("POST", "/uploads/" + id + "/complete", 200, resultJson("file9"));
        auto upload = engine();
        bool changed = false;
        const auto changeOnce = [&](qint64, qint64) {
            // Progress can be reported several times. The exchange lets the first report through,
            // which comes before any chunk is confirmed, and ignores the rest.
            if (!std::exchange(changed, true)) c.change(path);
        };
        try {
            run(upload, path, newFile(), changeOnce);
            ADD_FAILURE() << "the upload should fail";
        } catch (const DriveError &error) {
            EXPECT_EQ(error, DriveError::local(c.detail));
        }
        // Some runs may fail before a chunk goes out, so the number of chunks is left open. What
        // was sent must match the content from before the change.
        for (const auto &chunk : requests("PATCH"))
            EXPECT_EQ(chunk.body, original.mid(offsetOf(chunk)));
    }
}

// With a size of 0 there is nothing to send, so the engine goes from the creation straight to the
// completion, which still carries a digest.
TEST_F(UploadEngineTest, AnEmptyFileIsAnnouncedAndCompleted) {
    const QString path = file(QByteArray());
    reply("POST", "/uploads", 200, sessionJson("u1", 0, 0));
    reply("POST", "/uploads/u1/complete", 200, resultJson("file9"));
    auto upload = engine();
    EXPECT_EQ(run(upload, path, newFile()).item.id, "file9");
    EXPECT_EQ(requests("PATCH").size(), 0);
    EXPECT_EQ(requests("POST", "/api/v1/uploads/u1/complete").first().body,
              R"({"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
}

// A missing file shows up as a system error and not as a DriveError, and it does so before a
// session is created, so nothing is left behind on the server.
TEST_F(UploadEngineTest, MissingFilesFailBeforeAnythingIsSent) {
    auto upload = engine();
    EXPECT_THROW(run(upload, dir.file("absent"), newFile()), std::system_error);
    EXPECT_TRUE(server.requests().isEmpty());
}

// The key lets a later call find the session of the same target. Names are lowercased and brought
// to composed form, so both spellings of the accented name give one key, and the conflict policy
// leaves no trace in it. A new version is known by its file id and base version, with "-" when
// there is no base, and its name is left out.
TEST(UploadTarget, SessionKeys) {
    const QString composed = QString::fromUtf8("Été.txt");
    const QString decomposed = QString::fromUtf8("E\u0301te\u0301.TXT");
    struct Case {
        UploadTarget target;
        QString key;
    };
    const Case cases[] = {
        {UploadTarget::newFile("f1", composed, ConflictPolicy::fail), QString::fromUtf8("new|f1|été.txt")},
        {UploadTarget::newFile("f1", decomposed, ConflictPolicy::rename),
         QString::fromUtf8("new|f1|été.txt")},
        {UploadTarget::newVersion("x", "f1", "A.txt", QString("v2")), "ver|x|v2"},
        {UploadTarget::newVersion("x", "f1", "A.txt", std::nullopt), "ver|x|-"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.target.sessionKey(), c.key);
}

} // namespace
