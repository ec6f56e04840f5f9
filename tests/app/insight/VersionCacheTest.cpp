/*
 * Checks the cache that keeps downloaded file versions on disk, against the test server. SetUp
 * creates a file with two versions and keeps the older one; the tests fetch it and then look at
 * the folder tree below the container. A version is downloaded, checked against its SHA-256 and
 * stored under its file and version ids, and a later fetch goes by that name alone. The tests also
 * cover what must leave no trace: wrong fingerprints, ids that would lead out of the folder, and
 * two fetches at the same time.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/VersionCache.h"
#include "nextapi/NextError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class VersionCacheTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
        fileId = server.endpoints.addFile(u"Notes.md"_qs, "première\n");
        server.endpoints.addVersion(fileId, "seconde\n");
        const VersionList list = blockOn(next::versions(*model->next(), fileId));
        ASSERT_EQ(list.versions.size(), 2u);
        // The list ends with the oldest version, here "première". The ASSERT guards that order,
        // since the tests compare the cached file with this content.
        old = list.versions.back();
        ASSERT_FALSE(old.current);
    }

    QString container() const { return env.environment.container; }
    QString cacheRoot() const { return container() + u"/cache"_qs; }
    QString fetch(const VersionInfo &version, const QString &file, const QString &extension = u"md"_qs) {
        return blockOn(versioncache::fetch(*model->next(), container(), file, version, extension));
    }
    // The NextError a fetch fails with (an unexpected success fails the test).
    NextError failure(const VersionInfo &version, const QString &file, const QString &extension = u"md"_qs) {
        try {
            fetch(version, file, extension);
        } catch (const NextError &error) {
            return error;
        }
        ADD_FAILURE() << "the fetch succeeded";
        // ADD_FAILURE does not leave the function, so a value is still needed; the test is already
        // marked as failed.
        return NextError::invalidResponse({});
    }
    // Walks down all subfolders and includes hidden and system entries, so a leftover staging file
    // shows up even under a dotted name. Folders themselves are not listed, and a missing folder
    // gives an empty list.
    static QStringList filesBelow(const QString &folder) {
        QStringList out;
        const QDir dir(folder);
        for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden |
                                                       QDir::NoDotAndDotDot | QDir::System)) {
            if (info.isDir())
                out << filesBelow(info.filePath());
            else
                out << info.filePath();
        }
        return out;
    }

    QString fileId;
    VersionInfo old;
};

} // namespace

TEST_F(VersionCacheTest, FetchesOnceIntoAPrivateFolderAndReusesTheFile) {
    const QString path = fetch(old, fileId);
    EXPECT_EQ(path, cacheRoot() + u"/versions/"_qs + fileId + u"/"_qs + old.id + u".md"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("première\n"));
    file.close();
    EXPECT_EQ(QFileInfo(path).path(), QFileInfo(path).absolutePath());
    // In Qt's permission flags the two low hex digits stand for group and others, so the mask
    // 0x0077 catches their read, write and execute bits.
    EXPECT_EQ(QFile::permissions(QFileInfo(path).path()) & 0x0077, 0); // no group or other bits
    EXPECT_EQ(QFile::permissions(cacheRoot() + u"/versions"_qs) & 0x0077, 0);
    EXPECT_FALSE(QFileInfo(path).isExecutable());
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList{path}); // no staging file left

    // A file under the version's name is a verified one: reused without a request.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The new content no longer fits the fingerprint on purpose. Getting it back proves that the
    // file was neither downloaded nor checked again.
    file.write("déjà là");
    file.close();
    server.server.setFaultPlan([](const httplib::Request &) {
        return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, 500, {}};
    });
    EXPECT_EQ(fetch(old, fileId), path);
    server.server.setFaultPlan({});
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("déjà là"));
}

TEST_F(VersionCacheTest, AFingerprintMismatchLeavesNothing) {
    // A fingerprint that differs and one that is absent end in the same error; a missing value
    // does not skip the check.
    for (const QString &sha : {QString(64, u'0'), QString()}) {
        VersionInfo wrong = old;
        wrong.sha256 = sha;
        const NextError error = failure(wrong, fileId);
        EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
        EXPECT_EQ(error.text(), u"empreinte différente"_qs);
        // Neither the final file nor a partial one may stay, because any file under the version's
        // name would be reused by the next fetch.
        EXPECT_EQ(filesBelow(cacheRoot()), QStringList());
    }
    // The next fetch downloads again and succeeds.
    EXPECT_TRUE(QFileInfo(fetch(old, fileId)).isFile());
}

TEST_F(VersionCacheTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    VersionInfo dotted = old;
    dotted.id = u"../../escape"_qs;
    VersionInfo dots = old;
    dots.id = u".."_qs;
    VersionInfo dotInside = old;
    dotInside.id = u"v.sh"_qs;
    // Each of the three parts that form the path is tested: file id, version id and extension. A
    // plain dot inside a version id is refused too, even though "v.sh" would not leave the folder.
    const std::vector<std::tuple<VersionInfo, QString, QString>> cases = {
        {old, u".."_qs, u"md"_qs},       {old, u"a/b"_qs, u"md"_qs}, {old, QString(), u"md"_qs},
        {dotted, fileId, u"md"_qs},      {dots, fileId, QString()},  {dotInside, fileId, u"md"_qs},
        {old, fileId, u"md/../../x"_qs},
    };
    for (const auto &[version, file, extension] : cases) {
        SCOPED_TRACE((file + u" "_qs + version.id + u" "_qs + extension).toStdString());
        EXPECT_EQ(failure(version, file, extension).kind(), NextError::Kind::invalidResponse);
    }
    // Even the versions folder is missing, so the names are checked before any folder is created.
    EXPECT_FALSE(QFileInfo::exists(cacheRoot() + u"/versions"_qs));
}

TEST_F(VersionCacheTest, FetchesOfOneVersionAtOnceShareOneDownload) {
    // Holds back the answers to content requests until release, which keeps the first download
    // open while the second fetch starts.
    HeldAnswers held(server.server, [](const std::string &path) {
        return path.find("/versions/") != std::string::npos && path.ends_with("/content");
    });
    auto first = versioncache::fetch(*model->next(), container(), fileId, old, u"md"_qs);
    auto second = versioncache::fetch(*model->next(), container(), fileId, old, u"md"_qs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.asked() >= 1; }, 10000));
    // Gives a second request time to reach the server; without this pause the count of 1 could
    // simply be read too early.
    QTest::qWait(200);
    EXPECT_EQ(held.asked(), 1);
    held.release();
    const QString one = blockOn(std::move(first));
    const QString other = blockOn(std::move(second));
    EXPECT_EQ(one, other);
    // Counted again after both have finished, in case the second fetch went to the server only
    // once the first was done.
    EXPECT_EQ(held.asked(), 1);
    EXPECT_EQ(filesBelow(cacheRoot()), QStringList{one});
}
