/*
 * Drives downloads against a scripted server and checks what ends up at the destination, in the
 * partial file and in the recorded requests. A download writes to a partial file marked with the
 * expected hash; a later attempt asks for the missing range only if marker, expected hash and size
 * allow it, and right content is then renamed into place. run() and failure() play a download on a
 * stepping clock, so throttle waits and time-outs cost no real time, while the server's own delays
 * do. Failures such as a refused rename or missing file attributes come from replaced entries in
 * TransferFileOps. The last tests call the placement and verification functions directly.
 */
#include "sync/DownloadEngine.h"

#include "EngineTestSupport.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "sync/Throttle.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace nubo;
using nubo::test::patternBytes;
using nubo::test::readAll;
using nubo::testserver::BodyChunk;
using nubo::testserver::RecordedRequest;
using nubo::testserver::ScriptedReply;

namespace {

// Replies are queued for the bare path; the query, such as ?download=1, appears only in the target
// of the recorded request.
const QByteArray contentPath = "/api/v1/files/file1/content";

ScriptedReply content(int status, const QByteArray &body, const HeaderList &headers = {}) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    return reply;
}

// HTTP writes entity tags in double quotes, and If-Range has to repeat a tag in that same form.
QByteArray quoted(const QString &text) {
    return '"' + text.toUtf8() + '"';
}

class DownloadEngineTest : public testing::Test {
protected:
    DownloadEngineTest()
        : clock(std::make_shared<test::SteppingClock>(0))
        , scope(clock) {}

    void SetUp() override {
        server.start();
        api = test::testClient(server.baseUrl());
        bytes = patternBytes(1000);
        sha = Hashing::sha256Hex(bytes);
        partial = dir.file("work/partials/t1.part");
        destination = dir.file("Documents/report.pdf");
        // Only the partial's folder is made here. The destination's folder is left out, so
        // placement has to cope without it.
        QDir().mkpath(dir.file("work/partials"));
    }

    std::unique_ptr<DownloadEngine> engine(std::shared_ptr<Throttle> throttle = nullptr) {
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        // The virtual clock can run far ahead while a body is still on its way, so the limit on
        // the whole transfer is turned off with 0. The time-out test builds its own engine with 60
        // instead.
        configuration.resourceTimeout = 0;
        return std::make_unique<DownloadEngine>(api, std::move(throttle), configuration);
    }

    // Returns the hash that the download reports for the content, or lets its exception through.
    // The lengths of the waits go to the waits member, which the throttle test adds up.
    QString run(DownloadEngine &engine, const QString &expected, std::optional<qint64> size,
                DownloadEngine::Progress progress = {}, CancellationToken token = CancellationToken::none()) {
        return test::runVirtual(engine.download("file1", std::nullopt, expected, size, destination, partial,
                                                std::move(progress), token),
                                *clock, &waits);
    }

    // Turns the expected exception into a value that tests can compare. A download that succeeds
    // marks the test as failed and still yields an error object, so callers need no special case;
    // exceptions other than DriveError pass through.
    DriveError failure(DownloadEngine &engine, const QString &expected, std::optional<qint64> size,
                       DownloadEngine::Progress progress = {},
                       CancellationToken token = CancellationToken::none()) {
        try {
            run(engine, expected, size, std::move(progress), token);
        } catch (const DriveError &error) {
            return error;
        }
        ADD_FAILURE() << "the download should fail";
        return DriveError::local("no failure");
    }

    // A partial file holding `held` with `marker` (none when empty).
    void keepPartial(const QByteArray &held, const QString &marker) {
        // The file must exist before an attribute can be set on it.
        test::writeBytes(partial, held);
        if (!marker.isEmpty()) {
            const QByteArray value = marker.toUtf8();
            // Flags of 0 let setxattr create the attribute or replace one that is there. ASSERT_EQ
            // returns from this helper only, so the calling test goes on after a failure here.
            ASSERT_EQ(::setxattr(QFile::encodeName(partial).constData(),
                                 DownloadEngine::markerAttribute().constData(), value.constData(),
                                 size_t(value.size()), 0),
                      0);
        }
    }

    // Counts everything since the last clearRequests(), so a test that downloads more than once
    // clears the record in between. A wrong count is reported without ending the test, and an
    // empty record gives a blank request instead of a read past the end.
    RecordedRequest onlyRequest() const {
        const auto all = server.requests();
        EXPECT_EQ(all.size(), 1);
        return all.isEmpty() ? RecordedRequest() : all.last();
    }

    // Members are built in the order of declaration, and scope needs the clock to exist.
    std::shared_ptr<test::SteppingClock> clock;
    ScopedClock scope;
    testserver::ScriptedServer server;
    test::TempDir dir;
    std::shared_ptr<APIClient> api;
    QByteArray bytes;
    QString sha;
    QString partial;
    QString destination;
    std::vector<double> waits;
};

TEST_F(DownloadEngineTest, FreshDownloadIsMarkedVerifiedAndPlaced) {
    server.enqueue("GET", contentPath, content(200, bytes, {{"ETag", quoted(sha)}}));
    auto downloads = engine();
    std::vector<std::pair<qint64, qint64>> progress;
    mode_t mode = 0;
    QString markerDuring;
    const auto watch = [&](qint64 written, qint64 total) {
        // The partial is gone by the time run() returns, so its mode and marker are read at the
        // first progress call. That they are already right then shows they are set at the start
        // and not on completion.
        if (progress.empty()) {
            struct stat info {};
            ::stat(QFile::encodeName(partial).constData(), &info);
            // st_mode also holds the file type; the mask leaves the permission bits, expected to
            // be 0600, which is read and write for the owner alone.
            mode = info.st_mode & 0777;
            markerDuring = DownloadEngine::readMarker(partial);
        }
        progress.emplace_back(written, total);
    };

    // The hash is asked for in capitals and comes back as Hashing writes it, so the comparison
    // must ignore case.
    EXPECT_EQ(run(*downloads, sha.toUpper(), 1000, watch), sha);

    EXPECT_EQ(readAll(destination), bytes);
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(markerDuring, sha);
    EXPECT_EQ(progress.back(), std::make_pair(qint64(1000), qint64(1000)));
    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.target, contentPath + "?download=1");
    EXPECT_TRUE(request.header("Range").isEmpty());
    // Without compression, offsets and lengths on the wire are those of the content itself, which
    // ranges and progress rely on.
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    // The placed file carries no partial marker.
    EXPECT_LT(::getxattr(QFile::encodeName(destination).constData(),
                         DownloadEngine::markerAttribute().constData(), nullptr, 0),
              0);
}

TEST_F(DownloadEngineTest, AskedVersionsAreNamedInTheRequest) {
    server.enqueue("GET", contentPath, content(200, bytes));
    auto downloads = engine();
    EXPECT_EQ(test::runVirtual(
                  downloads->download("file1", QString("v3"), sha, 1000, destination, partial, {}), *clock),
              sha);
    // The version adds v=v3 to the query; with no version given, as in the other tests, download=1
    // stands alone.
    EXPECT_EQ(onlyRequest().target, contentPath + "?download=1&v=v3");
    EXPECT_EQ(readAll(destination), bytes);
}

TEST_F(DownloadEngineTest, ResumesAMarkedPartialWithRangeAndIfRange) {
    // Bytes 0 to 499 are held, so the request starts at 500 and the reply brings 500 to 999. The
    // returned hash must cover both halves to equal sha.
    keepPartial(bytes.left(500), sha);
    server.enqueue(
        "GET", contentPath,
        content(206, bytes.mid(500), {{"Content-Range", "bytes 500-999/1000"}, {"ETag", quoted(sha)}}));
    auto downloads = engine();

    EXPECT_EQ(run(*downloads, sha.toUpper(), 1000), sha);

    const RecordedRequest request = onlyRequest();
    EXPECT_EQ(request.header("Range"), "bytes=500-");
    // If-Range makes the server send the whole content with a 200 when the tag no longer matches,
    // so old and new bytes are not joined.
    EXPECT_EQ(request.header("If-Range"), quoted(sha));
    EXPECT_EQ(readAll(destination), bytes);
}

TEST_F(DownloadEngineTest, PartialsThatCannotBeTrustedStartOver) {
    struct Case {
        const char *what;
        QByteArray held;
        QString marker;
        QString expected;
        std::optional<qint64> size;
    };
    const QString other = Hashing::sha256Hex("other");
    // Each case breaks one condition for resuming: a marker equal to the expected hash, a marker
    // at all, an expected hash to compare it with, and no more bytes held than the size. The last
    // one holds 1005 bytes against 1000.
    const Case cases[] = {
        {"another marker", bytes.left(500), other, sha, 1000},
        {"no marker", bytes.left(500), {}, sha, 1000},
        {"no expected hash", bytes.left(500), sha, {}, 1000},
        {"larger than the size", bytes + "extra", sha, sha, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        keepPartial(c.held, c.marker);
        server.enqueue("GET", contentPath, content(200, bytes));
        auto downloads = engine();
        // Where no hash is expected, the one returned is worked out from the content received.
        EXPECT_EQ(run(*downloads, c.expected, c.size), sha);
        const RecordedRequest request = onlyRequest();
        EXPECT_TRUE(request.header("Range").isEmpty());
        EXPECT_TRUE(request.header("If-Range").isEmpty());
        EXPECT_EQ(readAll(destination), bytes);
    }
}

TEST_F(DownloadEngineTest, WithoutAnExpectedHashTheEntityTagOrTheSizeDecides) {
    struct Case {
        const char *what;
        HeaderList headers;
        std::optional<qint64> size;
        QString errorCode; // empty: succeeds
    };
    // The server sends 1000 bytes each time. Against a size of 1200 the body looks cut off, which
    // another attempt may mend, so the error is offline; against 800 it is too long, which no
    // resume can mend, so it is integrity. With neither tag nor size there is nothing to compare
    // and the content is accepted.
    const Case cases[] = {
        {"an entity tag that is the hash", {{"ETag", quoted(sha)}}, 1000, {}},
        {"an entity tag that is another hash",
         {{"ETag", quoted(Hashing::sha256Hex("x"))}},
         1000,
         "integrity"},
        {"no entity tag, the right size", {}, 1000, {}},
        {"no entity tag, no size", {}, std::nullopt, {}},
        {"no entity tag, a larger size", {}, 1200, "offline"},
        {"no entity tag, a smaller size", {}, 800, "integrity"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        server.enqueue("GET", contentPath, content(200, bytes, c.headers));
        auto downloads = engine();
        try {
            EXPECT_EQ(run(*downloads, {}, c.size), sha);
            // Reached only when the download succeeds, so it catches a case that should have
            // failed.
            EXPECT_TRUE(c.errorCode.isEmpty());
        } catch (const DriveError &error) {
            EXPECT_EQ(error.code(), c.errorCode) << error.what();
            // Content that fails its hash or size is dropped; a short one is kept for a resume.
            EXPECT_EQ(QFile::exists(partial), c.errorCode != "integrity");
        }
        // The expected hash supplies both the If-Range tag and the marker. Without one neither is
        // written, even where the server's tag is a hash, so a partial kept here is not resumed.
        EXPECT_TRUE(onlyRequest().header("If-Range").isEmpty());
        EXPECT_TRUE(DownloadEngine::readMarker(partial).isEmpty());
    }
}

TEST_F(DownloadEngineTest, EntityTags) {
    struct Case {
        const char *what;
        QByteArray etag;
        bool changed;
    };
    const Case cases[] = {
        {"the same hash in capitals", quoted(sha.toUpper()), false},
        {"another hash", quoted(Hashing::sha256Hex("v2")), true},
        // Opaque and weak tags say nothing about the content's hash.
        {"a weak tag", "W/" + quoted(sha), false},
        {"an opaque tag", "\"5f3a-1b\"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        keepPartial(bytes.left(400), sha);
        // The bytes sent are the right ones in every case, so a failure can come only from the tag
        // and not from the final hash check.
        server.enqueue(
            "GET", contentPath,
            content(206, bytes.mid(400), {{"Content-Range", "bytes 400-999/1000"}, {"ETag", c.etag}}));
        auto downloads = engine();
        if (c.changed) {
            const DriveError error = failure(*downloads, sha, 1000);
            EXPECT_EQ(error,
                      DriveError::server(409, "content_changed",
                                         "le fichier a changé sur le serveur pendant le téléchargement"));
            // Another hash in the tag means that the 400 bytes held belong to other content. They
            // are dropped so that the next attempt starts from zero.
            EXPECT_FALSE(QFile::exists(partial));
        } else {
            EXPECT_EQ(run(*downloads, sha, 1000), sha);
        }
    }
}

TEST_F(DownloadEngineTest, CompletePartials) {
    // The right content: placed without asking the server, progress told once.
    keepPartial(bytes, sha);
    auto downloads = engine();
    std::vector<std::pair<qint64, qint64>> progress;
    EXPECT_EQ(run(*downloads, sha, 1000, [&](qint64 w, qint64 t) { progress.emplace_back(w, t); }), sha);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(progress, (std::vector<std::pair<qint64, qint64>>{{1000, 1000}}));
    EXPECT_EQ(readAll(destination), bytes);

    // Wrong content under the right marker: the range past its end is refused and
    // the kept bytes fail. The verdict reads all of them, not a spent hash state
    // (which would pass for the hash of empty content).
    QByteArray wrong = bytes;
    // One byte differs and the length stays 1000, so the size check cannot notice it.
    wrong[10] = 'x';
    for (const QString &expected : {sha, Hashing::sha256Hex(QByteArray())}) {
        SCOPED_TRACE(qPrintable(expected));
        // The first download placed a file here, which would defeat the check below that nothing
        // was placed.
        QFile::remove(destination);
        server.clearRequests();
        keepPartial(wrong, expected);
        server.enqueue("GET", contentPath,
                       ScriptedReply::json(416, R"({"error":"range_not_satisfiable","message":"m"})"));
        EXPECT_EQ(failure(*downloads, expected, 1000).code(), "integrity");
        // The range starts one past the last byte held, which is number 999, so a server with 1000
        // bytes has nothing to send for it.
        EXPECT_EQ(onlyRequest().header("Range"), "bytes=1000-");
        EXPECT_FALSE(QFile::exists(partial));
        EXPECT_FALSE(QFile::exists(destination));
    }
}

TEST_F(DownloadEngineTest, RangeAnswers) {
    struct Case {
        const char *what;
        ScriptedReply reply;
        QString errorText; // empty: succeeds
    };
    // All of these answer a request for bytes=500-. A body taken as whole replaces the 500 bytes
    // held. One that starts elsewhere is refused: appending the 700 bytes from offset 300 to the
    // 500 held would give 1200 bytes with a stretch repeated.
    const Case cases[] = {
        {"200 to a range request rewrites from the start", content(200, bytes), {}},
        {"206 without Content-Range is a whole body", content(206, bytes), {}},
        {"206 with an unknown total is a whole body",
         content(206, bytes, {{"Content-Range", "bytes 0-999/*"}}),
         {}},
        {"206 at another offset", content(206, bytes.mid(300), {{"Content-Range", "bytes 300-999/1000"}}),
         "reprise à un mauvais décalage"},
        {"206 with an unreadable start",
         content(206, bytes.mid(500), {{"Content-Range", "bytes x-999/1000"}}),
         "reprise à un mauvais décalage"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        keepPartial(bytes.left(500), sha);
        server.enqueue("GET", contentPath, c.reply);
        auto downloads = engine();
        if (c.errorText.isEmpty()) {
            EXPECT_EQ(run(*downloads, sha, 1000), sha);
            EXPECT_EQ(readAll(destination), bytes);
        } else {
            EXPECT_EQ(failure(*downloads, sha, 1000), DriveError::invalidResponse(c.errorText));
            // A refused answer changes neither the bytes held nor the marker, so a later attempt
            // can still resume at 500.
            EXPECT_EQ(readAll(partial), bytes.left(500));
            EXPECT_EQ(DownloadEngine::readMarker(partial), sha);
        }
    }
}

TEST_F(DownloadEngineTest, ACutConnectionKeepsWhatArrivedForTheNextAttempt) {
    ScriptedReply cut = content(200, bytes);
    // The reply announces 1000 bytes and the connection goes after 300, so the failure shows as a
    // broken transfer and not as wrong content.
    cut.dropAfterBodyBytes = 300;
    server.enqueue("GET", contentPath, cut);
    auto downloads = engine();
    EXPECT_EQ(failure(*downloads, sha, 1000).kind(), DriveError::Kind::offline);
    EXPECT_EQ(readAll(partial), bytes.left(300));
    EXPECT_EQ(DownloadEngine::readMarker(partial), sha);

    server.clearRequests();
    server.enqueue("GET", contentPath,
                   content(206, bytes.mid(300), {{"Content-Range", "bytes 300-999/1000"}}));
    EXPECT_EQ(run(*downloads, sha, 1000), sha);
    EXPECT_EQ(onlyRequest().header("Range"), "bytes=300-");
    EXPECT_EQ(readAll(destination), bytes);
}

TEST_F(DownloadEngineTest, ABodyThatEndsShort) {
    // No length announced and a clean end: only the expected size tells.
    ScriptedReply shortBody;
    shortBody.chunks = {BodyChunk{0, bytes.left(999)}};
    // With no chunked encoding and no length, the body ends when the connection closes, and HTTP
    // alone cannot tell that from a complete body.
    shortBody.chunkedEncoding = false;
    server.enqueue("GET", contentPath, shortBody);
    auto downloads = engine();
    EXPECT_EQ(failure(*downloads, sha, 1000),
              DriveError::offline("téléchargement interrompu à 999 sur 1000 octets"));
    // The 999 bytes stay, because a short body counts as offline and the next attempt needs only
    // the last byte.
    EXPECT_EQ(readAll(partial).size(), 999);
}

TEST_F(DownloadEngineTest, ABodyLongerThanItsSizeFailsForGood) {
    // Resuming can never shorten such content: it goes, partial and marker
    // with it, whether or not a hash was expected.
    struct Case {
        const char *what;
        QString expected;
        bool lengthAnnounced;
    };
    const Case cases[] = {
        {"the hash of the whole body expected", sha, true},
        {"no hash expected", QString(), true},
        {"no length announced", sha, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        ScriptedReply longer = content(200, bytes);
        if (!c.lengthAnnounced) {
            // Moving the body into a chunk removes the announced length, so the excess shows only
            // as the bytes arrive.
            longer.body.clear();
            longer.chunks = {BodyChunk{0, bytes}};
            longer.chunkedEncoding = false;
        }
        server.enqueue("GET", contentPath, longer);
        auto downloads = engine();
        // 1000 bytes came where 999 were expected. In the first case the hash does fit the whole
        // body, but the size is checked in its own right and still fails it.
        EXPECT_EQ(failure(*downloads, c.expected, 999), DriveError::integrity("taille 1000 au lieu de 999"));
        EXPECT_FALSE(QFile::exists(partial));
        // The sidecar carries the marker where file attributes are not available, and must not
        // outlive its partial.
        EXPECT_FALSE(QFile::exists(DownloadEngine::markerSidecar(partial)));
        EXPECT_FALSE(QFile::exists(destination));
    }
}

TEST_F(DownloadEngineTest, AnEndlessBodyIsRefusedOnceItPassesTheSize) {
    // The rest of the body would come after a minute: the download does not wait for it.
    ScriptedReply endless;
    // The first field of a chunk is its delay in milliseconds. The body reaches exactly 1000
    // bytes, passes the size with the next 4, and the rest is held back for 60 seconds.
    endless.chunks = {BodyChunk{0, bytes}, BodyChunk{0, "more"}, BodyChunk{60000, bytes}};
    server.enqueue("GET", contentPath, endless);
    auto downloads = engine();
    // This measures real time, because the server's delay does not follow the virtual clock.
    // Ending within 30 seconds shows that the last chunk was not awaited.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(failure(*downloads, sha, 1000).kind(), DriveError::Kind::integrity);
    EXPECT_LT(timer.elapsed(), 30000);
    EXPECT_FALSE(QFile::exists(partial));
}

TEST_F(DownloadEngineTest, ANegativeSizeIsAnUnknownSize) {
    server.enqueue("GET", contentPath, content(200, bytes));
    auto downloads = engine();
    // Taken as a real size, -1 would make any body too long and end in an integrity error.
    EXPECT_EQ(run(*downloads, sha, -1), sha);
    EXPECT_EQ(readAll(destination), bytes);

    // A partial file is resumed as for an unknown size, not emptied for being larger.
    keepPartial(bytes.left(400), sha);
    server.clearRequests();
    server.enqueue("GET", contentPath, content(206, bytes.mid(400), {{"Content-Range", "bytes 400-999/1000"}}));
    EXPECT_EQ(run(*downloads, sha, -5), sha);
    EXPECT_EQ(onlyRequest().header("Range"), "bytes=400-");
}

TEST_F(DownloadEngineTest, ServerRefusalsComeFromTheErrorBody) {
    server.enqueue("GET", contentPath,
                   ScriptedReply::json(404, R"({"error":"not_found","message":"absent"})"));
    auto downloads = engine();
    EXPECT_EQ(failure(*downloads, sha, 1000), DriveError::server(404, "not_found", "absent"));
    // The JSON of a refusal goes into the error and must not be written to the partial as if it
    // were content.
    EXPECT_EQ(readAll(partial), QByteArray());
}

TEST_F(DownloadEngineTest, CancellationKeepsThePartial) {
    // 1000 bytes are announced, 400 come at once and 600 after five seconds, so the cancellation
    // falls into the gap between them.
    ScriptedReply slow = content(200, QByteArray(), {{"Content-Length", "1000"}});
    slow.chunks = {BodyChunk{0, bytes.left(400)}, BodyChunk{5000, bytes.mid(400)}};
    slow.chunkedEncoding = false;
    server.enqueue("GET", contentPath, slow);
    auto downloads = engine();
    CancellationToken token;
    const auto cancelOnData = [&](qint64 written, qint64) {
        // The first 400 bytes may arrive in several blocks, hence the comparison with >=. The
        // download got its token by value, so this works only because copies of a token share one
        // state.
        if (written >= 400) token.cancel();
    };
    EXPECT_EQ(failure(*downloads, sha, 1000, cancelOnData, token), DriveError::cancelled());
    EXPECT_EQ(readAll(partial), bytes.left(400));
    EXPECT_EQ(DownloadEngine::readMarker(partial), sha);

    // A task already cancelled sends nothing.
    server.clearRequests();
    QFile::remove(partial);
    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(failure(*downloads, sha, 1000, {}, cancelled), DriveError::cancelled());
    // The token is checked before the request goes out, not only while the body is read.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadEngineTest, ATransferTimeOutIsOfflineAndKeepsThePartial) {
    ScriptedReply slow = content(200, QByteArray(), {{"Content-Length", "1000"}});
    slow.chunks = {BodyChunk{0, bytes.left(400)}, BodyChunk{5000, bytes.mid(400)}};
    slow.chunkedEncoding = false;
    server.enqueue("GET", contentPath, slow);
    SessionConfiguration configuration = APIClient::defaultConfiguration();
    configuration.resourceTimeout = 60; // the virtual clock reaches it while the body waits
    DownloadEngine downloads(api, nullptr, configuration);

    const DriveError error = failure(downloads, sha, 1000);

    EXPECT_EQ(error.kind(), DriveError::Kind::offline) << error.what();
    // A time-out counts as transient so that the transfer can be tried again, and the marker kept
    // below is what allows that attempt to resume.
    EXPECT_TRUE(error.isTransient());
    // Only the existence is checked, since how many bytes are written before the virtual clock
    // reaches the limit can vary.
    EXPECT_TRUE(QFile::exists(partial));
    EXPECT_EQ(DownloadEngine::readMarker(partial), sha);
    EXPECT_FALSE(QFile::exists(destination));
}

TEST_F(DownloadEngineTest, PlacementAcrossFileSystemsCopiesBesideTheDestination) {
    std::vector<std::pair<QString, QString>> renames;
    TransferFileOps ops = TransferFileOps::system();
    const auto crossDevice = [&renames](const char *from, const char *to) {
        renames.emplace_back(QFile::decodeName(from), QFile::decodeName(to));
        // The first rename fails with EXDEV, as the system does for paths on two file systems; the
        // later ones are carried out.
        if (renames.size() == 1) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    };
    ops.rename = crossDevice;
    server.enqueue("GET", contentPath, content(200, bytes));
    auto downloads = engine();
    downloads->setFileOps(ops);

    EXPECT_EQ(run(*downloads, sha, 1000), sha);

    // First comes the direct rename, which is refused, then one from a temporary file next to the
    // destination. That second rename stays within one file system, so the destination appears
    // complete and never half written.
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0], std::make_pair(partial, destination));
    // The temporary is a hidden file in the destination's folder, named .nubo- followed by a UUID
    // in capitals and .tmp.
    const QRegularExpression temporary(
        "^" + QRegularExpression::escape(QFileInfo(destination).absolutePath()) +
        R"(/\.nubo-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.tmp$)");
    EXPECT_TRUE(temporary.match(renames[1].first).hasMatch()) << renames[1].first.toStdString();
    EXPECT_EQ(renames[1].second, destination);
    EXPECT_EQ(readAll(destination), bytes);
    // After a copy the rename no longer moves the partial away, so it has to be removed in a step
    // of its own.
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_FALSE(QFile::exists(renames[1].first));
}

TEST_F(DownloadEngineTest, AFailedPlacementKeepsTheVerifiedPartial) {
    TransferFileOps ops = TransferFileOps::system();
    ops.rename = [](const char *, const char *) {
        // Unlike EXDEV, this error is no reason to copy instead, so the placement fails.
        errno = EACCES;
        return -1;
    };
    server.enqueue("GET", contentPath, content(200, bytes));
    auto downloads = engine();
    downloads->setFileOps(ops);
    const DriveError error = failure(*downloads, sha, 1000);
    EXPECT_EQ(error.kind(), DriveError::Kind::local);
    EXPECT_TRUE(error.detail().startsWith("écriture impossible : ")) << error.detail().toStdString();
    // The content is already verified, so the partial stays whole and a later attempt can place it
    // without asking the server, as with any complete partial.
    EXPECT_EQ(readAll(partial), bytes);
    EXPECT_EQ(QDir(QFileInfo(destination).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList());
}

// The check is told once the partial file holds the whole right content,
// before it is flushed and renamed into place (readers of the partial file
// may take all of it from then on), and never for content that fails.
TEST_F(DownloadEngineTest, TheCheckIsToldBeforeThePlacementAndOnlyForRightContent) {
    QByteArray wrong = bytes;
    // The length stays the same, so this content can fail by its hash alone.
    wrong[500] = 'x';
    ScriptedReply shortBody;
    shortBody.chunks = {BodyChunk{0, bytes.left(999)}};
    shortBody.chunkedEncoding = false;
    struct Case {
        const char *what;
        std::optional<ScriptedReply> reply; // none: nothing is asked of the server
        QByteArray kept;                    // in the partial file beforehand, marked with the hash
        bool placementFails;
        bool told;
        bool placed;
    };
    // Being told depends on the content and not on the placement: the last case is told although
    // its rename then fails. The three failing bodies cover hash, missing bytes and surplus bytes.
    const Case cases[] = {
        {"fresh right content", content(200, bytes), {}, false, true, true},
        {"resumed", content(206, bytes.mid(400), {{"Content-Range", "bytes 400-999/1000"}}), bytes.left(400),
         false, true, true},
        {"already complete", std::nullopt, bytes, false, true, true},
        {"the wrong hash", content(200, wrong), {}, false, false, false},
        {"a body that ends short", shortBody, {}, false, false, false},
        {"a body longer than the size", content(200, bytes + "more"), {}, false, false, false},
        {"right content that cannot be placed", content(200, bytes), {}, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one set of paths. The short body, for one, leaves 999 marked bytes
        // behind, which the next case would otherwise try to resume.
        DownloadEngine::discardPartial(partial);
        QFile::remove(destination);
        if (!c.kept.isEmpty()) keepPartial(c.kept, sha);
        if (c.reply) server.enqueue("GET", contentPath, *c.reply);
        auto downloads = engine();
        int told = 0;
        bool renamedBeforeTold = false;
        QByteArray heldWhenTold;
        // Starts as true, the wrong answer, so that the check below passes only if the callback
        // has set it.
        bool placedWhenTold = true;
        TransferFileOps ops = TransferFileOps::system();
        // The init-capture copies the system's rename before the field is overwritten. Calling
        // ops.rename in the body would lead back to this lambda.
        ops.rename = [&, rename = ops.rename, fails = c.placementFails](const char *from, const char *to) {
            if (told == 0) renamedBeforeTold = true;
            if (!fails) return rename(from, to);
            errno = EACCES;
            return -1;
        };
        downloads->setFileOps(ops);
        const DownloadEngine::Checked checked = [&] {
            ++told;
            // The partial has to be read inside the callback, since a successful placement moves
            // it away right afterwards.
            heldWhenTold = readAll(partial);
            placedWhenTold = QFile::exists(destination);
        };
        // Stays false when the download throws, so an expected failure ends up here too; which
        // error it was is left to the other tests.
        bool placed = false;
        try {
            placed = test::runVirtual(downloads->download("file1", std::nullopt, sha, 1000, destination,
                                                          partial, {}, CancellationToken::none(), checked),
                                      *clock, &waits) == sha;
        } catch (const DriveError &) {
        }
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(told, c.told ? 1 : 0);
        EXPECT_FALSE(renamedBeforeTold && c.told);
        if (c.told) {
            EXPECT_EQ(heldWhenTold, bytes);
            EXPECT_FALSE(placedWhenTold);
        }
        if (c.placed) {
            EXPECT_EQ(readAll(destination), bytes);
        }
    }
}

TEST_F(DownloadEngineTest, WithoutUserAttributesASidecarCarriesTheMarker) {
    TransferFileOps ops = TransferFileOps::system();
    ops.setAttribute = [](const char *, const char *, const void *, size_t) {
        // This is what setxattr reports on a file system without support for such attributes.
        errno = ENOTSUP;
        return -1;
    };
    const QString sidecar = DownloadEngine::markerSidecar(partial);
    ScriptedReply cut = content(200, bytes);
    cut.dropAfterBodyBytes = 600;
    server.enqueue("GET", contentPath, cut);
    auto downloads = engine();
    downloads->setFileOps(ops);
    EXPECT_EQ(failure(*downloads, sha, 1000).kind(), DriveError::Kind::offline);
    // The sidecar holds the hash as plain text, and readMarker() finds it there just as it finds
    // the attribute.
    EXPECT_EQ(readAll(sidecar), sha.toUtf8());
    EXPECT_EQ(DownloadEngine::readMarker(partial), sha);

    // The sidecar lets the next attempt resume, and goes with the partial.
    server.clearRequests();
    server.enqueue("GET", contentPath,
                   content(206, bytes.mid(600), {{"Content-Range", "bytes 600-999/1000"}}));
    EXPECT_EQ(run(*downloads, sha, 1000), sha);
    EXPECT_EQ(onlyRequest().header("Range"), "bytes=600-");
    EXPECT_FALSE(QFile::exists(sidecar));

    // Removed with the partial too.
    test::writeBytes(partial, bytes.left(100));
    test::writeBytes(sidecar, sha.toUtf8());
    server.enqueue(
        "GET", contentPath,
        content(206, bytes.mid(100),
                {{"Content-Range", "bytes 100-999/1000"}, {"ETag", quoted(Hashing::sha256Hex("new"))}}));
    EXPECT_EQ(failure(*downloads, sha, 1000).code(), "content_changed");
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_FALSE(QFile::exists(sidecar));
}

TEST_F(DownloadEngineTest, TheThrottlePacesTheBody) {
    const QByteArray large = patternBytes(400000);
    server.enqueue("GET", contentPath, content(200, large));
    auto downloads = engine(std::make_shared<Throttle>(100000));
    qint64 previous = 0;
    qint64 largestBlock = 0;
    const auto blocks = [&](qint64 written, qint64) {
        // written is a running total, so the size of a block is its difference from the previous
        // call.
        largestBlock = std::max(largestBlock, written - previous);
        previous = written;
    };
    EXPECT_EQ(run(*downloads, Hashing::sha256Hex(large), 400000, blocks), Hashing::sha256Hex(large));
    // A full bucket holds 100,000 bytes, one second's worth, and no single block may ask for more
    // than that.
    EXPECT_LE(largestBlock, 100000);
    // 400,000 bytes at 100,000 B/s from a full bucket: three seconds of waits.
    double waited = 0;
    for (double w : waits)
        waited += w;
    // The full bucket pays for the first 100,000 bytes; the other 300,000 wait one second per
    // 100,000. The waits are virtual, so the sum is exact but for rounding.
    EXPECT_NEAR(waited, 3.0, 1e-6);
}

// Placement that keeps what is there: the names each case finds in the
// folder, what the rename meets, and where the content lands.
TEST(IntegrityVerifier, PlacementKeepingExistingFiles) {
    struct Case {
        const char *name;
        QStringList present; // files in the folder before placement
        QStringList appear;  // files that appear just before each rename of the placement
        bool crossDevice;    // the source lies on another file system
        const char *placedAs;
    };
    // The wanted name gives way only to a file of exactly that name, so report.pdf is still free
    // beside REPORT.pdf. Once it is taken, the numbered names start at 2 and are compared without
    // regard to case: Report (2).PDF rules out report (2).pdf, which leads to 3.
    const std::vector<Case> cases = {
        {"free", {}, {}, false, "report.pdf"},
        {"taken", {"report.pdf"}, {}, false, "report (2).pdf"},
        {"taken under folded names", {"REPORT.pdf", "Report (2).PDF"}, {}, false, "report.pdf"},
        {"taken, and variants taken in another case",
         {"report.pdf", "Report (2).PDF"},
         {},
         false,
         "report (3).pdf"},
        {"taken as it is placed", {}, {"report.pdf"}, false, "report (2).pdf"},
        {"taken twice as it is placed", {}, {"report.pdf", "report (2).pdf"}, false, "report (3).pdf"},
        {"on another file system", {"report.pdf"}, {}, true, "report (2).pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString folder = dir.file("Downloads");
        QDir().mkpath(folder);
        for (const QString &name : c.present)
            test::writeBytes(folder + u'/' + name, "theirs");
        const QString source = dir.file("work/t1.part");
        QDir().mkpath(dir.file("work"));
        test::writeBytes(source, "ours");

        TransferFileOps ops = TransferFileOps::system();
        int renames = 0;
        bool refusedDevice = false;
        ops.renameNoReplace = [&, place = ops.renameNoReplace](const char *from, const char *to) {
            // The number of renames so far picks the file to create, so it turns up after a name
            // was chosen and just before it is used. In the case taken twice, report.pdf blocks
            // the first rename, report (2).pdf the second, and the third succeeds as report
            // (3).pdf.
            if (renames < c.appear.size()) test::writeBytes(folder + u'/' + c.appear[renames], "theirs");
            ++renames;
            // Only the first rename is refused this way, so the placement can finish from the
            // other side's file system.
            if (c.crossDevice && !refusedDevice) {
                refusedDevice = true;
                errno = EXDEV;
                return -1;
            }
            return place(from, to);
        };
        const QString placed = IntegrityVerifier::placeKeepingExisting(source, folder + "/report.pdf", ops);

        EXPECT_EQ(placed, folder + u'/' + c.placedAs);
        EXPECT_EQ(readAll(placed), "ours");
        EXPECT_FALSE(QFile::exists(source));
        // The folder must hold the earlier files and the placed one and nothing more, so a hidden
        // temporary left behind would show. Both lists are in name order.
        QStringList expected = c.present + c.appear;
        expected << c.placedAs;
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        for (const QString &name : c.present + c.appear)
            EXPECT_EQ(readAll(folder + u'/' + name), "theirs") << name.toStdString();
    }
}

TEST(IntegrityVerifier, TheSystemRenameNeverReplaces) {
    test::TempDir dir;
    const QString from = dir.file("from"), to = dir.file("to");
    test::writeBytes(from, "new");
    test::writeBytes(to, "old");
    const TransferFileOps ops = TransferFileOps::system();
    EXPECT_EQ(ops.renameNoReplace(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()),
              -1);
    // errno is read before the file checks below, whose own system calls could change it.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readAll(to), "old");
    EXPECT_EQ(readAll(from), "new");
    // With the target gone the same call succeeds, which shows that the existing file was the
    // reason for the refusal.
    QFile::remove(to);
    EXPECT_EQ(ops.renameNoReplace(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    EXPECT_EQ(readAll(to), "new");
    EXPECT_FALSE(QFile::exists(from));
}

TEST(IntegrityVerifier, PlacementThatCannotWriteKeepsTheSource) {
    test::TempDir dir;
    const QString source = dir.file("t1.part");
    test::writeBytes(source, "ours");
    TransferFileOps ops = TransferFileOps::system();
    // Every name is refused, so trying another number or a copy beside the destination cannot help
    // either.
    ops.renameNoReplace = [](const char *, const char *) {
        errno = EACCES;
        return -1;
    };
    try {
        IntegrityVerifier::placeKeepingExisting(source, dir.file("Downloads/report.pdf"), ops);
        ADD_FAILURE();
    } catch (const DriveError &error) {
        EXPECT_TRUE(error.detail().startsWith("écriture impossible : ")) << error.detail().toStdString();
    }
    EXPECT_EQ(readAll(source), "ours");
    // entryList() is also empty for a folder that does not exist, so this holds whether or not the
    // placement created Downloads.
    EXPECT_EQ(QDir(dir.file("Downloads")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(IntegrityVerifier, Verify) {
    test::TempDir dir;
    const QString file = dir.file("ten");
    test::writeBytes(file, "0123456789");
    const QString sha = Hashing::sha256Hex("0123456789");
    EXPECT_NO_THROW(IntegrityVerifier::verify(file, sha.toUpper(), 10));
    // An empty hash leaves only the size to check, and a missing size below leaves only the hash.
    EXPECT_NO_THROW(IntegrityVerifier::verify(file, {}, 10));
    EXPECT_NO_THROW(IntegrityVerifier::verify(file, sha, std::nullopt));
    try {
        // The hash is right here, so the error must come from the size, and its text names the
        // size found before the one expected.
        IntegrityVerifier::verify(file, sha, 12);
        ADD_FAILURE();
    } catch (const DriveError &error) {
        EXPECT_EQ(error, DriveError::integrity("taille 10 au lieu de 12"));
    }
    try {
        IntegrityVerifier::verify(file, Hashing::sha256Hex("x"), 10);
        ADD_FAILURE();
    } catch (const DriveError &error) {
        EXPECT_EQ(error, DriveError::integrity("empreinte SHA-256 différente"));
    }
    // A file that cannot be read raises a system_error and not a DriveError, so a caller that
    // handles only the latter would let it through.
    EXPECT_THROW(IntegrityVerifier::verify(dir.file("absent"), sha, 10), std::system_error);
}

} // namespace
