// The rows of a folder seen through a grant: their menus by role, a file's
// detail line, and the thumbnails that load while a row is in view.

#include "app/sharing/SharedItemTexts.h"
#include "app/sharing/SharedThumbnails.h"
#include "app/ui/Formatting.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QSignalSpy>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// The menu's titles, "—" for a divider and " !" after a destructive entry.
QStringList sharedMenuTitles(const std::vector<ItemMenuEntry> &menu) {
    // The divider check comes first, so a divider's own title or destructive flag would not show
    // here.
    QStringList out;
    for (const ItemMenuEntry &entry : menu)
        out << (entry.kind == ItemMenuEntry::Kind::divider
                    ? QStringLiteral("—")
                    : entry.title + (entry.destructive ? QStringLiteral(" !") : QString()));
    return out;
}

} // namespace

// The first half passes no actions, since titles do not depend on them. The second half calls the
// editor's menus for real.
TEST(SharedItemTexts, MenusByRole) {
    struct Case {
        GrantRole role;
        QStringList folder;
        QStringList file;
    };
    // The closing " !" is added by sharedMenuTitles() for a destructive entry; the menu's own
    // title ends at "propriétaire".
    const QString trash = QStringLiteral("Mettre à la corbeille du propriétaire !");
    const Case cases[] = {
        {GrantRole::viewer, {"Ouvrir"}, {"Coup d’œil", "Télécharger"}},
        {GrantRole::editor,
         {"Ouvrir", "Renommer…", trash},
         {"Coup d’œil", "Télécharger", "—", "Renommer…", trash}},
        {GrantRole::uploader, {"Ouvrir"}, {"Coup d’œil", "Télécharger"}},
    };
    // The role is printed as a number on failure, to tell which of the three cases broke.
    for (const Case &c : cases) {
        EXPECT_EQ(sharedMenuTitles(sharedFolderMenu(c.role, {})), c.folder) << int(c.role);
        EXPECT_EQ(sharedMenuTitles(sharedFileMenu(c.role, {})), c.file) << int(c.role);
    }

    // Each entry calls its own action, with its symbol.
    QStringList called;
    // The callbacks are matched by position: open, preview, download, rename, trash. They all have
    // the same shape, so a swapped pair would compile and show up just in the order checked below.
    const SharedRowActions actions{[&] { called << "open"; }, [&] { called << "preview"; },
                                   [&] { called << "download"; }, [&] { called << "rename"; },
                                   [&] { called << "trash"; }};
    QStringList symbols;
    for (const auto &menu :
         {sharedFolderMenu(GrantRole::editor, actions), sharedFileMenu(GrantRole::editor, actions)})
        for (const ItemMenuEntry &entry : menu)
            if (entry.action) {
                // The divider has no action and is passed over, symbol included. The folder menu
                // gives 3 calls and the file menu 4 of its 5 entries, hence the 7 names expected.
                entry.action();
                symbols << entry.symbol;
            }
    EXPECT_EQ(called, (QStringList{"open", "rename", "trash", "preview", "download", "rename", "trash"}));
    EXPECT_EQ(symbols,
              (QStringList{"folder", "pencil", "trash", "eye", "arrow.down.circle", "pencil", "trash"}));
}

TEST(SharedItemTexts, DetailLine) {
    NextFile file;
    file.size = 2048;
    // Without a date the separator stays, with nothing behind it.
    EXPECT_EQ(sharedFileDetail(file), formatByteCount(2048) + QStringLiteral(" · "));
    file.updatedAt = Date{1700000000};
    EXPECT_EQ(sharedFileDetail(file),
              formatByteCount(2048) + " · " + formatAbbreviatedDate(Date{1700000000}));
    // updatedAt is still set from the step before, so this shows that contentAt wins when both are
    // there.
    file.contentAt = Date{1600000000};
    // A negative size is handed to the formatter as it is, neither hidden nor turned into 0.
    file.size = -5;
    EXPECT_EQ(sharedFileDetail(file), formatByteCount(-5) + " · " + formatAbbreviatedDate(Date{1600000000}));
    EXPECT_EQ(sharedPreviewID(QStringLiteral("f1")), QStringLiteral("shared-f1"));
}

namespace {

QByteArray png(int width, int height) {
    return encodedImage(width, height, "PNG");
}

// The reply claims to be a PNG whatever the bytes are, so a bad body has to be caught when it is
// decoded, not by its type.
ScriptedReply picture(const QByteArray &bytes, int delayMs = 0) {
    return bytesReply(bytes, "image/png", delayMs);
}

// `thumb` tells whether the server has a thumbnail; when false, request() sends nothing.
NextFile thumbFile(const QString &id, bool thumb) {
    NextFile file;
    file.id = id;
    file.name = id + QStringLiteral(".png");
    file.thumb = thumb;
    return file;
}

class SharedThumbnailsTest : public SharingTest {
protected:
    // Waits for the loads and for the model's background tasks. The result must be asserted,
    // because a wait that runs out returns false.
    bool idle() {
        return waitUntil([&] { return thumbs.loading().isEmpty() && model.backgroundTaskCount() == 0; });
    }
    // Holds a pointer to the inherited model. As a member of the derived class it is destroyed
    // before that model.
    SharedThumbnails thumbs{&model};
};

} // namespace

TEST_F(SharedThumbnailsTest, ThePictureWhenTheServerHasOneElseTheIcon) {
    server.enqueue("GET", "/api/v1/shared/g1/files/wide/preview/thumb", picture(png(64, 16)));
    server.enqueue("GET", "/api/v1/shared/g1/files/junk/preview/thumb", picture("pas une image"));
    // 40 bytes hold the PNG signature (8) and the header chunk (25) but no complete picture: the
    // size can be read, the pixels cannot.
    server.enqueue("GET", "/api/v1/shared/g1/files/cut/preview/thumb", picture(png(64, 64).left(40)));
    server.enqueue("GET", "/api/v1/shared/g1/files/gone/preview/thumb",
                   ScriptedReply::json(404, R"({"error":"not_found","message":"x"})"));
    // Set up before the first request, so no signal can be missed.
    QSignalSpy loaded(&thumbs, &SharedThumbnails::loaded);
    for (const QString id : {"wide", "junk", "cut", "gone"})
        EXPECT_FALSE(thumbs.request("g1", thumbFile(id, true)));
    EXPECT_FALSE(thumbs.request("g1", thumbFile("none", false)));
    ASSERT_TRUE(idle());

    // The first call started the load and returned nothing; this second one returns the picture
    // now held, at the size the server sent.
    const std::optional<QImage> wide = thumbs.request("g1", thumbFile("wide", true));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->size(), QSize(64, 16));
    for (const QString id : {"junk", "cut", "gone"})
        EXPECT_FALSE(thumbs.request("g1", thumbFile(id, true))) << id.toStdString();
    // Painting again asks nothing more; the file without a thumbnail asked nothing at all.
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_TRUE(loaded.contains(QVariantList{QStringLiteral("wide")}));
    EXPECT_FALSE(loaded.contains(QVariantList{QStringLiteral("gone")}));

    // Without a second-family client nothing is asked.
    thumbs.clear();
    model.setNext(nullptr);
    EXPECT_FALSE(thumbs.request("g1", thumbFile("wide", true)));
    EXPECT_TRUE(thumbs.loading().isEmpty());
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(SharedThumbnailsTest, ARowThatLeavesTheViewStopsItsLoadAndLoadsAgainWhenBack) {
    // The 2 seconds keep this load under way while the row leaves the view.
    server.enqueue("GET", "/api/v1/shared/g1/files/a/preview/thumb", picture(png(8, 8), 2000));
    // The reply is good for two requests: one now, one after the row has come back.
    server.enqueue("GET", "/api/v1/shared/g1/files/b/preview/thumb", picture(png(8, 8)), 2);
    QSignalSpy loaded(&thumbs, &SharedThumbnails::loaded);
    thumbs.request("g1", thumbFile("a", true));
    thumbs.request("g1", thumbFile("b", true));
    // Both requests must have reached the server first; otherwise "a" might be dropped before it
    // was ever asked, and the count of 3 at the end would not hold.
    ASSERT_TRUE(server.waitForRequests(2, 5000));
    EXPECT_EQ(thumbs.loading(), (QSet<QString>{"a", "b"}));

    thumbs.keepOnly({"b"});
    EXPECT_EQ(thumbs.loading().contains("a"), false);
    ASSERT_TRUE(idle());
    // One signal for two loads: the one that was stopped stays silent.
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first().first().toString(), QStringLiteral("b"));
    EXPECT_TRUE(thumbs.request("g1", thumbFile("b", true)).has_value());

    // Back in view: asked again, no picture kept from before.
    thumbs.keepOnly({});
    EXPECT_FALSE(thumbs.request("g1", thumbFile("b", true)));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(thumbs.request("g1", thumbFile("b", true)).has_value());
    // One request for "a" and two for "b".
    EXPECT_EQ(server.requests().size(), 3);
}
