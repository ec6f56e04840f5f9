// Downloads into a file: the answer checked, the digest of what arrived, the file placed,
// and no temporary file left behind on any way out.

#include "tests/nextapi_endpoints/EndpointTestSupport.h"

#include "nextapi/NextDownloads.h"
#include "nextapi/NextGrants.h"
#include "nextapi/NextVersions.h"

#include <QDir>
#include <QFile>

using namespace nubo;
using nubo::test::blockOn;
using nubo::test::endpointClient;
using nubo::test::nextFailureOf;
using nubo::test::readAll;
using nubo::test::sha256Hex;
using nubo::test::TempDir;
using nubo::testserver::ScriptedReply;
using nubo::testserver::ScriptedServer;

namespace {

// Replies are queued under the path without a query; requests that arrive with "?download=1" still
// take them.
const QByteArray contentPath = "/api/v1/shared/g/files/f/content";
const QString emptyDigest =
    QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

// Creates the parent folders first, so a test can name a nested path directly. The function
// returns void because ASSERT_TRUE needs that; a failed open leaves this helper and not the
// calling test. The bytes are flushed when the file object goes out of scope.
void writeAll(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

ScriptedReply content(const QByteArray &bytes) {
    ScriptedReply reply;
    reply.body = bytes;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    return reply;
}

// Points the temporary folder at `path` for its lifetime, so that what a download leaves
// there can be counted.
class ScopedTempPath {
public:
    // The old value is read in the initializer list, before the body overwrites it. Qt looks up
    // TMPDIR for its temporary path on Unix, so later downloads in this process follow the change.
    explicit ScopedTempPath(const QString &path)
        : m_old(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", path.toUtf8());
    }
    ~ScopedTempPath() { qputenv("TMPDIR", m_old); }

private:
    QByteArray m_old;
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // With `expected` unset no digest is compared. There is no way to pass a cancellation token
    // here, so the cancellation test calls next::downloadShared itself.
    QCoro::Task<QString> downloadShared(const QString &destination, std::optional<QString> expected = {}) {
        return next::downloadShared(endpointClient(server.baseUrl()), "g", "f", destination,
                                    std::move(expected));
    }

    // What is left in the temporary folder, joined.
    QString leftovers() const {
        // Hidden entries are listed too, so a temporary file whose name starts with a dot is also
        // counted. An empty result means nothing was left.
        return QDir(temporary.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            .join(u',');
    }

    ScriptedServer server;
    TempDir target;
    TempDir temporary;
    // Declared after `temporary` because it needs that folder's path. Being destroyed first, it
    // also puts TMPDIR back before the folder object goes away. Placed files go to `target`, so
    // they do not show up in leftovers().
    ScopedTempPath useTemporary{temporary.path()};
};

} // namespace

TEST_F(DownloadTest, TheContentIsPlacedAndItsDigestReturned) {
    // 3,145,749 bytes: 3 MiB, 17 more and the four of "tail". The uneven size and the different
    // ending make a lost or repeated last piece show in the digest.
    const QByteArray bytes = QByteArray(3 * 1024 * 1024 + 17, 'x') + "tail";
    const struct {
        const char *what;
        QByteArray body;
        QString destination;
        std::optional<QByteArray> existing;
    } cases[] = {
        {"into a folder that does not exist", bytes, target.file("a/b/c.bin"), std::nullopt},
        {"over an existing file", "new", target.file("d.bin"), QByteArray("old content")},
        {"an empty body", "", target.file("e.bin"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.existing) writeAll(c.destination, *c.existing);
        server.enqueue("GET", contentPath, content(c.body));
        const QString digest = blockOn(downloadShared(c.destination));
        EXPECT_EQ(digest, sha256Hex(c.body));
        EXPECT_EQ(digest.size(), 64);
        EXPECT_EQ(readAll(c.destination), c.body);
        EXPECT_EQ(leftovers().toStdString(), "");
    }
    // Checks the helper itself against a digest written out above, since the comparisons in the
    // loop rely on it.
    EXPECT_EQ(sha256Hex(""), emptyDigest);

    // The request list is not cleared between the cases, so the first entry belongs to the
    // download into a new folder.
    const auto request = server.requests().first();
    EXPECT_EQ(request.requestLine, "GET /api/v1/shared/g/files/f/content?download=1 HTTP/1.1");
    EXPECT_EQ(request.header("Accept"), "*/*");
    // Asks for the body without a content coding, so the digest is taken over the bytes of the
    // file itself.
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
}

// Covers a refusal by the server and a connection lost half-way. For the 401 the code is
// "unauthenticated" although the body says "whatever": the status decides there, while the 404
// keeps the code from its body.
TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
    const QString destination = target.file("sub/file.bin");
    const struct {
        const char *what;
        ScriptedReply reply;
        NextError::Kind kind;
        const char *code;
    } cases[] = {
        {"not found", ScriptedReply::json(404, R"({"error":"not_found","message":"No such file"})"),
         NextError::Kind::server, "not_found"},
        {"not signed in", ScriptedReply::json(401, R"({"error":"whatever"})"),
         NextError::Kind::unauthenticated, "unauthenticated"},
        {"cut off mid-way",
         [] {
             ScriptedReply r = content(QByteArray(100000, 'y'));
             // The connection drops after 5,000 of the 100,000 bytes, so the failure comes when
             // part of the content has already been sent.
             r.dropAfterBodyBytes = 5000;
             return r;
         }(),
         NextError::Kind::offline, "offline"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.enqueue("GET", contentPath, c.reply);
        const NextError error = nextFailureOf(downloadShared(destination));
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(leftovers().toStdString(), "");
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(destination).absolutePath())); // the folder is not even made
    }
    server.enqueue("GET", contentPath,
                   ScriptedReply::json(404, R"({"error":"not_found","message":"No such file"})"));
    const NextError notFound = nextFailureOf(downloadShared(destination));
    EXPECT_TRUE(notFound.isNotFound());
    // The description is the message from the server's JSON, passed on as it came.
    EXPECT_EQ(notFound.errorDescription(), "No such file");
}

// The body arrives in full and the failure comes from placing it: a file cannot take the place of
// a folder that has something in it. The folder keeps its content and the temporary file is still
// cleared away.
TEST_F(DownloadTest, ADirectoryAtTheDestinationIsNeverRemoved) {
    const QString destination = target.file("folder");
    writeAll(destination + "/inside.txt", "keep me");
    server.enqueue("GET", contentPath, content("data"));
    const NextError error = nextFailureOf(downloadShared(destination));
    EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
    EXPECT_EQ(readAll(destination + "/inside.txt"), "keep me");
    EXPECT_EQ(leftovers().toStdString(), "");
}

TEST_F(DownloadTest, AnExpectedDigestIsCheckedBeforeAnythingIsPlaced) {
    const QString destination = target.file("checked.bin");
    writeAll(destination, "previous");
    server.enqueue("GET", contentPath, content("data"));
    // "data" arrives where the digest of "other" is expected, so the old file must survive
    // untouched.
    const NextError mismatch = nextFailureOf(downloadShared(destination, sha256Hex("other")));
    EXPECT_EQ(mismatch.kind(), NextError::Kind::invalidResponse);
    EXPECT_EQ(readAll(destination), "previous");
    EXPECT_EQ(leftovers().toStdString(), "");

    server.enqueue("GET", contentPath, content("data"));
    // The expected digest may be in upper case; the returned one is in lower case all the same.
    EXPECT_EQ(blockOn(downloadShared(destination, sha256Hex("data").toUpper())), sha256Hex("data"));
    EXPECT_EQ(readAll(destination), "data");
}

TEST_F(DownloadTest, ATemporaryFileOnAnotherFileSystemIsCopiedThenRenamed) {
    // /dev/shm is normally a memory file system on Linux, apart from the one holding the target
    // folder. A plain rename cannot cross that border.
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "no second file system";
    // The process id keeps test processes running at the same time out of each other's folder.
    const QString shm =
        QStringLiteral("/dev/shm/nubo-download-test-") + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(shm);
    {
        // Overrides the fixture's setting for this block. TMPDIR points back to the fixture's
        // folder before the shared-memory folder is removed.
        const ScopedTempPath elsewhere(shm);
        const QString destination = target.file("across.bin");
        writeAll(destination, "old");
        server.enqueue("GET", contentPath, content("moved across"));
        EXPECT_EQ(blockOn(downloadShared(destination)), sha256Hex("moved across"));
        EXPECT_EQ(readAll(destination), "moved across");
        EXPECT_EQ(QDir(shm).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // The target folder must hold just the finished file, so an intermediate copy made beside
        // it would be noticed.
        EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"across.bin"});
    }
    QDir(shm).removeRecursively();
}

TEST_F(DownloadTest, ACancelledTransferIsCancelled) {
    ScriptedReply slow = content("x");
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("GET", contentPath, slow);
    const CancellationToken token;
    const QString destination = target.file("never.bin");
    QCoro::Task<QString> running =
        next::downloadShared(endpointClient(server.baseUrl()), "g", "f", destination, std::nullopt, token);
    // Cancelling before the request has reached the server would exercise a different path from
    // stopping a transfer that waits for its answer.
    ASSERT_TRUE(server.waitForRequests(1, 20000));
    token.cancel();
    EXPECT_EQ(nextFailureOf(std::move(running)).kind(), NextError::Kind::cancelled);
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_EQ(leftovers().toStdString(), "");
}

TEST_F(DownloadTest, VersionsDownloadWithoutTheDownloadFlag) {
    server.enqueue("GET", "/api/v1/files/f/versions/v/content", content("v1"));
    const QString destination = target.file("v.bin");
    EXPECT_EQ(blockOn(next::downloadVersion(endpointClient(server.baseUrl()), "f", "v", destination)),
              sha256Hex("v1"));
    EXPECT_EQ(server.requests().first().requestLine, "GET /api/v1/files/f/versions/v/content HTTP/1.1");
    EXPECT_EQ(server.requests().first().header("Accept"), "*/*");

    const NextClient signedOut = endpointClient(server.baseUrl(), std::nullopt);
    EXPECT_EQ(nextFailureOf(next::downloadVersion(signedOut, "f", "v", destination)).kind(),
              NextError::Kind::unauthenticated);
    // Still the one request from the signed-in download: without a token the call fails before it
    // sends.
    EXPECT_EQ(server.requests().size(), 1);
}
