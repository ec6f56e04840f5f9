// Local copies of files seen through a grant: where they live, the check of
// their digest before they are placed, the refusal of identifiers that are
// not one path component, reuse without a request and one download for two
// callers at once.

#include "app/ui/SecondFamily.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "nextapi/NextError.h"
#include "nextapi/NextFiles.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// The good content. Tests that expect its digest and send other bytes get a mismatch.
const QByteArray body = "contenu du rapport";

// The size is that of body, 18 bytes, whatever the server sends later. "nouveau contenu" has 15
// and is still accepted under its own digest, so these tests turn on the digest and not on the
// size.
NextFile sharedFile(const QString &id, const QString &name, std::optional<QString> sha256) {
    NextFile file;
    file.id = id;
    file.name = name;
    file.size = body.size();
    file.sha256 = std::move(sha256);
    return file;
}

ScriptedReply content(const QByteArray &bytes, int delayMs = 0) {
    return bytesReply(bytes, "application/octet-stream", delayMs);
}

// Only the permission bits, without the file type. A path that cannot be read gives 0, which fails
// the comparison with 0700.
unsigned mode(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Both copies are asked for before the first is awaited, and a QCoro task starts running when it
// is called, so the second call meets a download under way. Awaiting them one by one would only
// test the reuse of a finished copy. The grant and the file are taken by value because a coroutine
// may outlive its caller's temporaries.
QCoro::Task<QStringList> twoCopies(AppModel &model, QString grant, NextFile file) {
    auto first = model.sharedCopy(grant, file);
    auto second = model.sharedCopy(grant, file);
    QStringList out;
    out << co_await std::move(first);
    out << co_await std::move(second);
    co_return out;
}

class SharedCopyTest : public SharingTest {
protected:
    QString container() const { return env.environment.container; }
    QString copy(const QString &grant, const NextFile &file) {
        return blockOn(model.sharedCopy(grant, file));
    }
    // Turns an expected NextError into a value the test can look at. Other exceptions, such as
    // PathSafety::Violation, pass through. If nothing is thrown the test is marked as failed, and
    // the value returned only satisfies the signature.
    NextError failure(const QString &grant, const NextFile &file) {
        try {
            copy(grant, file);
        } catch (const NextError &error) {
            return error;
        }
        ADD_FAILURE() << "the copy did not fail";
        return NextError::cancelled();
    }
    // The entries below the shared cache, "folder/name" each.
    QStringList cached() const {
        QStringList out;
        const QString root = container() + QStringLiteral("/cache/shared");
        for (const QFileInfo &grant : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QFileInfo &folder :
                 QDir(grant.filePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QString &name : QDir(folder.filePath()).entryList(QDir::Files | QDir::Hidden))
                    out << folder.fileName() + u'/' + name;
        return out;
    }
};

} // namespace

TEST(SharedCopyPath, FolderOfTheGrantTheFileAndItsDigestThenTheCleanedName) {
    const QString digest = sha256Hex(body);
    struct Case {
        QString id;
        QString name;
        std::optional<QString> sha256;
        QString expected; // below <container>/cache/shared/g1
    };
    // The folder is the file's id, a hyphen and the first 12 characters of the digest. A shorter
    // digest is used whole, so "abc" gives "f1-abc"; a missing or empty one becomes "x". An empty
    // name or ".." turns into "sans-nom".
    const Case cases[] = {
        {"f1", "Rapport.pdf", digest, "f1-" + digest.left(12) + "/Rapport.pdf"},
        {"f1", "Rapport.pdf", std::nullopt, "f1-x/Rapport.pdf"},
        {"f1", "Rapport.pdf", QString(), "f1-x/Rapport.pdf"},
        {"f1", "court", QStringLiteral("abc"), "f1-abc/court"},
        {"f2", "..", digest, "f2-" + digest.left(12) + "/sans-nom"},
        {"f2", "", std::nullopt, "f2-x/sans-nom"},
        {"f3", "a/b.txt", std::nullopt, "f3-x/" + NameRules::sanitize("a/b.txt", "sans-nom")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppModel::sharedCopyFile("/c", "g1", sharedFile(c.id, c.name, c.sha256)),
                  "/c/cache/shared/g1/" + c.expected)
            << c.id.toStdString() << ' ' << c.name.toStdString();

    // Grant and file ids, and a digest that would make the folder name a path.
    const std::pair<QString, QString> unsafe[] = {{"..", "f1"},
                                                  {"a/b", "f1"},
                                                  {"", "f1"},
                                                  {"g1", ".."},
                                                  {"g1", "x/y"},
                                                  {"g1", ""},
                                                  {"g1", QString("f") + QChar(0)}};
    // A name is cleaned and used, but an id that is not one path component is refused, for the
    // grant as well as for the file.
    for (const auto &[grant, id] : unsafe)
        EXPECT_THROW(AppModel::sharedCopyFile("/c", grant, sharedFile(id, "a", digest)),
                     PathSafety::Violation)
            << grant.toStdString() << ' ' << id.toStdString();
    // This digest has 10 characters, fewer than the 12 that are kept, so all of it would reach the
    // folder name, slashes included.
    EXPECT_THROW(AppModel::sharedCopyFile("/c", "g1", sharedFile("f1", "a", QStringLiteral("ab/../../x"))),
                 PathSafety::Violation);
}

// Follows one file through its first download, its reuse and a change of content, then a leftover
// partial file and a file without a digest.
TEST_F(SharedCopyTest, DownloadedOnceCheckedAndReused) {
    server.enqueue("GET", "/api/v1/shared/g1/files/f1/content", content(body));
    const NextFile file = sharedFile("f1", "Rapport.pdf", sha256Hex(body));
    const QString target = AppModel::sharedCopyFile(container(), "g1", file);

    EXPECT_EQ(copy("g1", file), target);
    EXPECT_EQ(readFile(target), body);
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared/g1/files/f1/content?download=1"});
    // All three levels are checked, as the listing of an open parent would already show the ids of
    // grants and files.
    for (const QString &folder :
         {container() + "/cache/shared", container() + "/cache/shared/g1", QFileInfo(target).absolutePath()})
        EXPECT_EQ(mode(folder), 0700) << folder.toStdString();
    // 0111 covers the execute bits of owner, group and others: a downloaded file must not be
    // runnable.
    EXPECT_EQ(mode(target) & 0111, 0);

    // Present: reused as it is, without a request.
    server.clearRequests();
    EXPECT_EQ(copy("g1", file), target);
    EXPECT_TRUE(lines().isEmpty());

    // New content has a new digest, so a new folder; the old copy stays.
    const QByteArray changed = "nouveau contenu";
    server.enqueue("GET", "/api/v1/shared/g1/files/f1/content", content(changed));
    const QString next = copy("g1", sharedFile("f1", "Rapport.pdf", sha256Hex(changed)));
    EXPECT_NE(next, target);
    EXPECT_EQ(readFile(next), changed);
    EXPECT_EQ(readFile(target), body);
    // Counts from the clearing above, so the reuse added nothing and the new digest cost one
    // request.
    EXPECT_EQ(lines().size(), 1);

    // What a crash between writing and placing would have left is never taken for the copy.
    const NextFile other = sharedFile("f4", "Notes.txt", sha256Hex(body));
    const QString left = AppModel::sharedCopyFile(container(), "g1", other);
    // Lies in the very folder where the copy belongs, but under a temporary name. Finding the
    // folder is therefore not enough for reuse; the file must be there under its final name.
    writeFile(QFileInfo(left).absolutePath() + "/.nubo-download-Ab12Cd", "moitié");
    server.enqueue("GET", "/api/v1/shared/g1/files/f4/content", content(body));
    EXPECT_EQ(readFile(copy("g1", other)), body);

    // Without a digest: the folder ends in "-x" and whatever arrives is kept.
    server.enqueue("GET", "/api/v1/shared/g1/files/f2/content", content("n'importe quoi"));
    EXPECT_TRUE(copy("g1", sharedFile("f2", "", std::nullopt)).endsWith("/f2-x/sans-nom"));
    // Three since the last clearing: the changed f1, then f4 and f2.
    EXPECT_EQ(lines().size(), 3);
}

TEST_F(SharedCopyTest, AMismatchPlacesNothingAndSaysSo) {
    // Queued twice, because the second attempt below has to reach the server again.
    server.enqueue("GET", "/api/v1/shared/g1/files/f1/content", content("autre chose"), 2);
    const NextFile file = sharedFile("f1", "Rapport.pdf", sha256Hex(body));
    const NextError error = failure("g1", file);
    EXPECT_EQ(error.kind(), NextError::Kind::invalidResponse);
    EXPECT_EQ(userMessage(std::make_exception_ptr(error)),
              QStringLiteral("contenu différent de son empreinte"));
    // The names found are printed on failure, which tells a misplaced copy from a partial file
    // left behind.
    EXPECT_TRUE(cached().isEmpty()) << cached().join(u' ').toStdString();
    // Nothing was trusted: the next attempt asks again.
    failure("g1", file);
    EXPECT_EQ(lines().size(), 2);

    // A refused download leaves nothing either, with the server's text.
    server.enqueue("GET", "/api/v1/shared/g1/files/f3/content",
                   ScriptedReply::json(404, R"({"error":"not_found","message":"Introuvable"})"));
    EXPECT_EQ(failure("g1", sharedFile("f3", "b.txt", std::nullopt)).status(), 404);
    EXPECT_TRUE(cached().isEmpty());
}

TEST_F(SharedCopyTest, UnsafeIdsAndNoClientAreRefusedBeforeAnythingIsWritten) {
    EXPECT_THROW(copy("..", sharedFile("f1", "a.txt", std::nullopt)), PathSafety::Violation);
    EXPECT_THROW(copy("g1", sharedFile("../f1", "a.txt", std::nullopt)), PathSafety::Violation);
    EXPECT_THROW(copy("g1", sharedFile("..", "a.txt", std::nullopt)), PathSafety::Violation);
    // Not even the top folder exists, so the ids are checked before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(container() + "/cache/shared"));
    EXPECT_TRUE(lines().isEmpty());

    // The ids are valid this time, so the failure comes from the absent client alone.
    model.setNext(nullptr);
    EXPECT_EQ(failure("g1", sharedFile("f1", "a.txt", std::nullopt)).kind(),
              NextError::Kind::unauthenticated);
}

TEST_F(SharedCopyTest, TwoCopiesAtOnceShareOneDownload) {
    // The 300 ms keep the first download running while the second call is made. Two replies are
    // queued so that a second download would succeed and show up in the count of requests, instead
    // of failing for want of an answer.
    server.enqueue("GET", "/api/v1/shared/g1/files/f1/content", content(body, 300), 2);
    const NextFile file = sharedFile("f1", "Rapport.pdf", sha256Hex(body));
    const QStringList both = blockOn(twoCopies(model, "g1", file));
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0], both[1]);
    EXPECT_EQ(readFile(both[0]), body);
    EXPECT_EQ(lines().size(), 1);
}
