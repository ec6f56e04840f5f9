// The engines' main paths against the stateful drive server.
#include "sync/DownloadEngine.h"
#include "sync/UploadEngine.h"

#include "EngineTestSupport.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "core/store/MetadataStore.h"
#include "tests/support/TestSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <sys/xattr.h>

using namespace nubo;
using nubo::test::MiB;
using nubo::test::patternBytes;
using nubo::test::readAll;

namespace {

// Fixture that joins a real client and engines to an in-process server, all driven by one manual
// clock. Members are built in declaration order and destroyed in reverse, so scope must stay below
// clock, and routes below the server it is built on.
class EnginesOnDriveServerTest : public testing::Test {
protected:
    EnginesOnDriveServerTest()
        : clock(std::make_shared<ManualClock>())
        , scope(clock) {}

    // The server must be started before its base URL is read. The download engine gets its own
    // configuration with the same zero resourceTimeout as the client: with an hour-long watchdog
    // pending, runVirtual would jump straight to its deadline whenever it found no earlier
    // sleeper.
    void SetUp() override {
        server.start();
        api = test::testClient(server.baseUrl());
        store = std::make_shared<MetadataStore>(dir.file("mirror.sqlite"));
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        configuration.resourceTimeout = 0;
        downloads = std::make_unique<DownloadEngine>(api, nullptr, configuration);
    }

    // Runs a coroutine to its end on the fixture's clock and rethrows what it threw, so tests can
    // catch engine errors as if the call were synchronous.
    template <class T> T run(QCoro::Task<T> task) { return test::runVirtual(std::move(task), *clock); }

    // Writes the bytes to a file in the temporary folder, replacing any earlier content, and
    // returns its path.
    QString localFile(const QString &name, const QByteArray &bytes) {
        test::writeBytes(dir.file(name), bytes);
        return dir.file(name);
    }

    // Uses the same t.part on each call, so a second download finds whatever a failed first one
    // kept.
    QString download(const DriveItem &item, const QString &to) {
        return run(
            downloads->download(item.id, item.versionID, item.sha256, item.size, to, dir.file("t.part")));
    }

    std::shared_ptr<ManualClock> clock;
    ScopedClock scope;
    testserver::DriveServer server{QStringLiteral("test-token")};
    testserver::CoreRoutes routes{server};
    test::TempDir dir;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<MetadataStore> store;
    std::unique_ptr<DownloadEngine> downloads;
    UploadEngine uploads{nullptr, nullptr, nullptr, QStringLiteral("Poste")};
};

TEST_F(EnginesOnDriveServerTest, UploadAndDownloadRoundTrip) {
    // The odd 123 bytes keep the size from being a whole number of MiB, so the end of the file
    // cannot fall on a MiB boundary.
    const QByteArray bytes = patternBytes(5 * MiB + 123);
    UploadEngine engine(api, store, nullptr, QStringLiteral("Poste"));
    const UploadOutcome outcome =
        run(engine.upload(localFile("big.bin", bytes),
                          UploadTarget::newFile(routes.rootId(), "big.bin", ConflictPolicy::fail)));
    ASSERT_EQ(outcome.kind, UploadOutcome::Kind::stored);
    EXPECT_EQ(outcome.item.sha256, Hashing::sha256Hex(bytes));
    EXPECT_EQ(routes.content(outcome.item.id), bytes);

    // The test does not create this subfolder itself, and its accented name also takes the path
    // through file name encoding.
    const QString to = dir.file("Téléchargements/big.bin");
    EXPECT_EQ(download(outcome.item, to), outcome.item.sha256);
    EXPECT_EQ(readAll(to), bytes);
}

TEST_F(EnginesOnDriveServerTest, AnInterruptedUploadResumesFromTheServersCount) {
    const QByteArray bytes = patternBytes(3 * MiB);
    const QString path = localFile("a.bin", bytes);
    UploadEngine engine(api, store, nullptr, QStringLiteral("Poste"));
    const UploadTarget target = UploadTarget::newFile(routes.rootId(), "a.bin", ConflictPolicy::fail);
    CancellationToken token;
    // Cancels from inside the progress callback, and only once the server has counted some bytes;
    // cancelling at zero would leave nothing to resume.
    const auto stopAfterFirstChunk = [&token](qint64 received, qint64) {
        if (received > 0) token.cancel();
    };
    EXPECT_THROW(run(engine.upload(path, target, stopAfterFirstChunk, token)), CancelledError);

    // The second run repeats the same path and target without a token and records each reported
    // count.
    std::vector<qint64> heard;
    const UploadOutcome outcome =
        run(engine.upload(path, target, [&heard](qint64 received, qint64) { heard.push_back(received); }));
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), MiB); // the session reopened where the server stood
    // The content was sent in two runs; the position-dependent pattern would reveal a gap or an
    // overlap where they meet.
    EXPECT_EQ(routes.content(outcome.item.id), bytes);
}

TEST_F(EnginesOnDriveServerTest, VersionsAndConflictCopies) {
    const QString fileID = routes.addFile("notes.txt", "first");
    // Keeps the version the file has now; it serves as the base of both uploads below.
    const DriveItem first = *run(api->item(fileID, ItemKind::file));
    UploadEngine engine(api, store, nullptr, QStringLiteral("Poste"));

    // A new version from the current base.
    const UploadTarget fromFirst =
        UploadTarget::newVersion(fileID, routes.rootId(), "notes.txt", first.versionID);
    const UploadOutcome second = run(engine.upload(localFile("second", "second"), fromFirst));
    // The expected value is built from the outcome's own item, so this checks the kind of outcome
    // and not the item itself; the content is compared separately.
    EXPECT_EQ(second, UploadOutcome::stored(second.item));
    EXPECT_EQ(routes.content(fileID), "second");

    // Another one from the same, now stale, base: kept beside the file as a conflict copy.
    const UploadOutcome third = run(engine.upload(localFile("third", "third"), fromFirst));
    EXPECT_EQ(third, UploadOutcome::conflictCopy(third.item, fileID));
    // The label goes before the extension. Poste is the name given to the engine, and the date and
    // time are constant because the test runs on manual time.
    EXPECT_EQ(third.item.name, "notes (conflit Poste 2023-11-14 22.13).txt");
    EXPECT_EQ(routes.content(third.item.id), "third");
    EXPECT_EQ(routes.content(fileID), "second");
}

TEST_F(EnginesOnDriveServerTest, DownloadsResumeWithRangesAndNoticeChangedContent) {
    const QByteArray bytes = patternBytes(2 * MiB);
    const QString fileID = routes.addFile("a.bin", bytes);
    const DriveItem item = *run(api->item(fileID, ItemKind::file));
    const QString partial = dir.file("t.part");
    const QByteArray marker = DownloadEngine::markerAttribute();

    // Half of it is already here.
    test::writeBytes(partial, bytes.left(MiB));
    const QByteArray sha = item.sha256.toUtf8();
    // The file must exist before the attribute can be set, hence the write first. The attribute
    // ties the partial to the hash of the content it came from. Stop if it cannot be set, because
    // the resume checked below depends on it.
    ASSERT_EQ(::setxattr(QFile::encodeName(partial).constData(), marker.constData(), sha.constData(),
                         size_t(sha.size()), 0),
              0);
    std::vector<qint64> written;
    EXPECT_EQ(run(downloads->download(fileID, std::nullopt, item.sha256, item.size, dir.file("a.bin"),
                                      partial, [&written](qint64 w, qint64) { written.push_back(w); })),
              item.sha256);
    // The reported count includes the kept bytes: a first value above 1048576 means the transfer
    // went on from there.
    EXPECT_GT(written.front(), MiB); // the first bytes written continue the kept half
    EXPECT_EQ(readAll(dir.file("a.bin")), bytes);

    // The file changed on the server since the partial was made: If-Range makes
    // the server send the whole new content, whose entity tag tells.
    test::writeBytes(partial, bytes.left(MiB));
    ::setxattr(QFile::encodeName(partial).constData(), marker.constData(), sha.constData(),
               size_t(sha.size()), 0);
    UploadEngine engine(api, store, nullptr, QStringLiteral("Poste"));
    // Based on the version read earlier, which is still current, so the same file gets the new
    // content instead of a conflict copy being made.
    run(engine.upload(localFile("v2", "new content"),
                      UploadTarget::newVersion(fileID, routes.rootId(), "a.bin", item.versionID)));
    try {
        // The caller still asks for the old hash and size, which the server's current content no
        // longer matches.
        run(downloads->download(fileID, std::nullopt, item.sha256, item.size, dir.file("a.bin"), partial));
        ADD_FAILURE() << "the download should fail";
    } catch (const DriveError &error) {
        EXPECT_EQ(error.code(), "content_changed");
    }
    // The partial must go, or the next attempt would start again from bytes of the old content.
    EXPECT_FALSE(QFile::exists(partial));

    // A kept partial as long as the content but with other bytes: the server
    // has nothing past its end, and the bytes fail the check.
    const DriveItem current = *run(api->item(fileID, ItemKind::file));
    // Differs from the server's content only in the case of the last letter. Both are 11 bytes
    // long, so size alone cannot tell them apart.
    QByteArray wrong("new contenT");
    test::writeBytes(partial, wrong);
    // Marked with the current hash, so the partial passes for a part of this very content and only
    // the final hash can expose it.
    const QByteArray currentSha = current.sha256.toUtf8();
    ::setxattr(QFile::encodeName(partial).constData(), marker.constData(), currentSha.constData(),
               size_t(currentSha.size()), 0);
    try {
        run(downloads->download(fileID, std::nullopt, current.sha256, current.size, dir.file("a.bin"),
                                partial));
        ADD_FAILURE() << "the download should fail";
    } catch (const DriveError &error) {
        EXPECT_EQ(error.code(), "integrity");
    }
    EXPECT_FALSE(QFile::exists(partial));
}

TEST_F(EnginesOnDriveServerTest, UploadsRideOutRateLimitsAndLostAnswers) {
    const QByteArray bytes = patternBytes(3 * MiB);
    // Guards offsets, which the fault plan fills while handling requests and the test reads at the
    // end.
    std::mutex mutex;
    std::vector<qint64> offsets;
    server.setFaultPlan([&](const httplib::Request &request) {
        using Fault = testserver::DriveServer::Fault;
        // Only chunk requests are counted and disturbed; others go through with an empty Fault.
        if (request.method != "PATCH" || request.has_param("offset") == false) return Fault{};
        std::lock_guard lock(mutex);
        offsets.push_back(std::stoll(request.get_param_value("offset")));
        // The offset has just been added, so the size is the number of this chunk request,
        // starting at 1.
        switch (offsets.size()) {
        case 2: // told to wait
            return Fault{
                Fault::Kind::status, 503, {{"error", "rate_limited"}, {"message", "m"}, {"retryAfterS", 3}}};
        case 3: // applied, but the answer is lost on the way
            return Fault{Fault::Kind::dropAfterApply, 0, {}};
        default:
            return Fault{};
        }
    });
    UploadEngine engine(api, store, nullptr, QStringLiteral("Poste"));
    std::vector<double> waits;
    const UploadOutcome outcome =
        test::runVirtual(engine.upload(localFile("a.bin", bytes),
                                       UploadTarget::newFile(routes.rootId(), "a.bin", ConflictPolicy::fail)),
                         *clock, &waits);

    EXPECT_EQ(routes.content(outcome.item.id), bytes);
    // The 3 s are the retryAfterS of the refused second request; the 0.8 s follow the lost answer
    // to the third. Both pass in virtual time.
    test::expectWaits(waits, {3, 0.8});
    // After the lost answer the engine asked where the server stood, which
    // already held every byte: nothing was sent again.
    std::lock_guard lock(mutex);
    // The refused chunk is sent again from the same offset. The third request completes the 3 MiB,
    // so it carried the remaining 2 MiB: chunks are not all of one size.
    EXPECT_EQ(offsets, (std::vector<qint64>{0, MiB, MiB}));
}

TEST_F(EnginesOnDriveServerTest, ADownloadCutShortResumesFromThePartial) {
    const QByteArray bytes = patternBytes(MiB);
    const QString fileID = routes.addFile("a.bin", bytes);
    const DriveItem item = *run(api->item(fileID, ItemKind::file));
    std::atomic<int> contentRequests = 0;
    std::string secondRange;
    server.setFaultPlan([&](const httplib::Request &request) {
        using Fault = testserver::DriveServer::Fault;
        if (request.path.find("/content") == std::string::npos) return Fault{};
        // Only the first content request is cut; later ones are served whole and leave their Range
        // header in secondRange.
        if (++contentRequests == 1) return Fault{Fault::Kind::dropAfterApply, 0, {}};
        secondRange = request.get_header_value("Range");
        return Fault{};
    });
    try {
        download(item, dir.file("a.bin"));
        ADD_FAILURE() << "the first attempt should fail";
    } catch (const DriveError &error) {
        EXPECT_EQ(error.kind(), DriveError::Kind::offline);
    }
    const qint64 kept = QFileInfo(dir.file("t.part")).size();
    // Both bounds matter: above zero there is something to resume, below 1 MiB the first transfer
    // really was cut.
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, MiB);

    EXPECT_EQ(download(item, dir.file("a.bin")), item.sha256);
    // The range is open-ended and starts at the first byte not held: with 300000 bytes kept, it
    // would be bytes=300000-.
    EXPECT_EQ(secondRange, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(readAll(dir.file("a.bin")), bytes);
}

} // namespace
