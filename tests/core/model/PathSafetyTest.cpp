/*
 * Checks the rules that keep a name or path inside a chosen folder, against real folders and
 * symbolic links on disk. The fixture lays out a work folder with links of each kind, and the
 * tests ask child(), contains() and realPath() about them. refusedPath() turns a thrown Violation
 * into the path it carries, so that a test can tell what was refused. Tests of single names and of
 * free names need no links and run without the fixture.
 */
#include "core/model/PathSafety.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace nubo;

namespace {

// A work folder with a link out of it, a link inside it and a dangling link.
class PathSafetyTest : public ::testing::Test {
protected:
    // QFile::link takes the target first and the link's own path second. The outside folder has a
    // temporary root of its own, so a link to it really leaves the work folder. The last link is
    // relative and is resolved from the folder that holds it: it points to work/sub/not-yet, where
    // sub exists and not-yet does not.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder()));
        ASSERT_TRUE(QDir().mkpath(outside.path() + QStringLiteral("/elsewhere")));
        ASSERT_TRUE(QDir().mkpath(folder() + QStringLiteral("/sub")));
        ASSERT_TRUE(
            QFile::link(outside.path() + QStringLiteral("/elsewhere"), folder() + QStringLiteral("/out")));
        ASSERT_TRUE(QFile::link(folder() + QStringLiteral("/sub"), folder() + QStringLiteral("/in")));
        ASSERT_TRUE(
            QFile::link(outside.path() + QStringLiteral("/missing"), folder() + QStringLiteral("/dangling")));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("sub/not-yet"), folder() + QStringLiteral("/dangling-inside")));
    }
    QString folder() const { return root.path() + QStringLiteral("/work"); }

    test::TempDir root;
    test::TempDir outside;
};

// The path carried by the violation, or an empty string when child() accepts the name. A name bad
// in itself comes back as it was given, a refused link as the joined path.
QString refusedPath(const QString &folder, const QString &name) {
    try {
        PathSafety::child(folder, name);
    } catch (const PathSafety::Violation &violation) {
        return violation.path();
    }
    return QString();
}

} // namespace

TEST(PathSafety, SafeComponents) {
    // The length limit is 255 bytes of UTF-8, not 255 characters: é takes two bytes, so 128 of
    // them make 256 and fail, while 255 plain letters pass. A backslash is an ordinary character
    // here.
    const std::pair<QString, bool> cases[] = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("a\u0000b"), false},
        {QString(256, u'a'), false},
        {QString(128, u'\u00e9'), false}, // 256 bytes
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..x"), true},
        {QString(255, u'a'), true},
        {QStringLiteral("   "), true},
        {QStringLiteral("a\\b"), true},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(PathSafety::isSafeComponent(name), safe) << name.toStdString();
}

TEST_F(PathSafetyTest, ChildOfPlainNames) {
    EXPECT_EQ(PathSafety::child(folder(), QStringLiteral("report.pdf")),
              folder() + QStringLiteral("/report.pdf"));
    EXPECT_EQ(PathSafety::child(folder() + u'/', QStringLiteral("report.pdf")),
              folder() + QStringLiteral("/report.pdf"));
    EXPECT_EQ(PathSafety::child(folder(), QStringLiteral("sub")), folder() + QStringLiteral("/sub"));
    // A link that stays inside is accepted, and the result keeps the link's name instead of its
    // target.
    EXPECT_EQ(PathSafety::child(folder(), QStringLiteral("in")), folder() + QStringLiteral("/in"));
}

TEST_F(PathSafetyTest, RefusesUnsafeNamesAndEscapingLinks) {
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("../x")), QStringLiteral("../x"));
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("..")), QStringLiteral(".."));
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("a\u0000")), QStringLiteral("a\u0000"));
    EXPECT_EQ(refusedPath(folder(), QString(300, u'x')), QString(300, u'x'));
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("out")), folder() + QStringLiteral("/out"));
    // A dangling link would send a later write wherever it points: refused,
    // also when it points inside for now.
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("dangling")), folder() + QStringLiteral("/dangling"));
    EXPECT_EQ(refusedPath(folder(), QStringLiteral("dangling-inside")),
              folder() + QStringLiteral("/dangling-inside"));
    EXPECT_FALSE(QFile::exists(outside.path() + QStringLiteral("/missing"))); // nothing created
}

TEST_F(PathSafetyTest, ContainsComparesRealPaths) {
    EXPECT_TRUE(PathSafety::contains(folder(), folder()));
    EXPECT_TRUE(PathSafety::contains(folder(), folder() + QStringLiteral("/sub/new/deeper")));
    EXPECT_TRUE(PathSafety::contains(folder(), folder() + QStringLiteral("/in/x")));
    EXPECT_FALSE(PathSafety::contains(folder(), folder() + QStringLiteral("/out/x")));
    // Appending "bc" gives the sibling folder workbc, which shares the prefix but not the parent.
    // The next path climbs from work/sub up to the root's own x, outside work.
    EXPECT_FALSE(PathSafety::contains(folder(), folder() + QStringLiteral("bc")));
    EXPECT_FALSE(PathSafety::contains(folder(), folder() + QStringLiteral("/sub/../../x")));
    EXPECT_TRUE(PathSafety::contains(QStringLiteral("/a/b"), QStringLiteral("/a/b/c")));
    EXPECT_FALSE(PathSafety::contains(QStringLiteral("/a/b"), QStringLiteral("/a/bc")));
    // The root already ends in a slash, so a prefix test that adds one of its own would look for
    // "//" and miss.
    EXPECT_TRUE(PathSafety::contains(QStringLiteral("/"), QStringLiteral("/anything")));
}

TEST_F(PathSafetyTest, RealPathResolvesTheExistingPart) {
    const QString real = PathSafety::realPath(folder() + QStringLiteral("/in/new/file.txt"));
    // The expected path goes through realPath too, because the temporary folder may itself lie
    // behind a link.
    EXPECT_EQ(real, PathSafety::realPath(folder()) + QStringLiteral("/sub/new/file.txt"));
    EXPECT_EQ(PathSafety::realPath(QStringLiteral("/nonexistent-nubo/a/b")),
              QStringLiteral("/nonexistent-nubo/a/b"));
    EXPECT_EQ(PathSafety::realPath(QStringLiteral("/nonexistent-nubo//a/./b/../c")),
              QStringLiteral("/nonexistent-nubo/a/c"));
    EXPECT_EQ(PathSafety::realPath(QStringLiteral("/")), QStringLiteral("/"));
}

// A free name among a folder's entries: names compared with case and
// composition folded, further names passed over on request, the name
// sanitised first, and an unreadable folder counted as empty.
TEST(PathSafety, FreeChild) {
    test::TempDir dir;
    const QString folder = dir.path();
    for (const QString &name :
         {QStringLiteral("rapport.pdf"), QStringLiteral("Caf\u00e9.txt"), QStringLiteral(".hidden")})
        ASSERT_TRUE(QFile(folder + u'/' + name).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/dossier")));
    struct Case {
        QString wanted;
        QSet<QString> taken;
        QString expected;
    };
    // The counter starts at 2 and goes before the extension, and the wanted spelling is kept apart
    // from composition: "cafe" with a combining accent and .TXT meets the existing Café.txt, so it
    // becomes the composed "café (2).TXT". A name is sanitised before it is compared: ".hidden"
    // loses its dot and is then free, although a file called .hidden is there.
    const std::vector<Case> cases = {
        {QStringLiteral("notes.txt"), {}, QStringLiteral("notes.txt")},
        {QStringLiteral("Rapport.pdf"), {}, QStringLiteral("Rapport (2).pdf")},
        {QStringLiteral("cafe\u0301.TXT"), {}, QStringLiteral("caf\u00e9 (2).TXT")},
        {QStringLiteral("Dossier"), {}, QStringLiteral("Dossier (2)")},
        {QStringLiteral("notes.txt"), {QStringLiteral("notes.txt")}, QStringLiteral("notes (2).txt")},
        {QStringLiteral("a/b:c"), {}, QStringLiteral("a_b_c")},
        {QStringLiteral(".."), {}, QStringLiteral("sans-nom")},
        {QStringLiteral(".hidden"), {}, QStringLiteral("hidden")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PathSafety::freeChild(folder, c.wanted, c.taken), folder + u'/' + c.expected)
            << c.wanted.toStdString();
    EXPECT_EQ(PathSafety::freeChild(folder + QStringLiteral("/missing"), QStringLiteral("rapport.pdf")),
              folder + QStringLiteral("/missing/rapport.pdf"));
}
