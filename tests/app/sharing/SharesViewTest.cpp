// "Partagés par moi": the rows of the account's links, what their buttons and
// menus offer for items the mirror holds or lacks, revealing an item in the
// drive, the silent revocation, and the progress until the first reload.

#include "app/sharing/SharesView.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/sharing/ShareTexts.h"
#include "app/sharing/StatusBadge.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/store/MetadataStore.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Builds a small mirror in a store and opens the links view on it against the scripted server,
// then checks three things: the texts and menu computed for a row, the page and rows the view
// shows, and what its actions do to the navigator and on the wire. Links reach the view through
// the model, so a test that needs rows from the start calls setShares before open(). Opening also
// starts a background reload, and idle() must return before its outcome, or the list of requests,
// is examined.
ShareLink shareLink(const QString &id, const QString &status, std::optional<QString> target,
                    const QString &name, ItemKind type = ItemKind::file) {
    ShareLink link;
    link.id = id;
    link.status = status;
    link.targetId = std::move(target);
    link.targetName = name;
    link.type = type;
    link.createdAt = Date{1700000000};
    return link;
}

// Keeps the order of the entries, so comparing the result with a list checks both which entries a
// menu offers and how they are arranged.
std::vector<QString> entryTitles(const std::vector<ItemMenuEntry> &entries) {
    std::vector<QString> out;
    for (const ItemMenuEntry &entry : entries)
        out.push_back(entry.title);
    return out;
}

class SharesViewTest : public SharingTest {
protected:
    SharesViewTest() {
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // The tree is r0 holding the folder d1 and the file f1, with f2 inside d1. That gives the
        // reveal test an item directly under the root, one a level down, and a folder.
        store->upsert({driveItem(QStringLiteral("r0"), QString(), ItemKind::folder, std::nullopt),
                       driveItem(QStringLiteral("d1"), QStringLiteral("Projets"), ItemKind::folder,
                                 QStringLiteral("r0")),
                       driveItem(QStringLiteral("f1"), QStringLiteral("Logo.png"), ItemKind::file,
                                 QStringLiteral("r0")),
                       driveItem(QStringLiteral("f2"), QStringLiteral("Plan.pdf"), ItemKind::file,
                                 QStringLiteral("d1"))});
        store->setMeta(QStringLiteral("root"), QStringLiteral("r0"));
        model.setStore(store);
    }
    // The view was handed plain pointers to the model and the navigator, so it goes first, while
    // both still exist. The base destructor then stops the model and the server.
    ~SharesViewTest() override { view.reset(); }

    void open() {
        view = std::make_unique<SharesView>(&model, &nav);
        view->resize(700, 500);
        view->show();
    }
    // Pumps until the model counts no background task. False means the wait gave up, which is why
    // callers assert on it before reading results.
    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0; });
    }
    // Looks the row up by its linkId property and skips rows hidden inside the view. The result is
    // null when no row matches, so a test should check it before reaching for a row's children.
    QWidget *row(const QString &id) const {
        for (QWidget *r : view->findChildren<QWidget *>(QStringLiteral("shares-row")))
            if (r->property("linkId").toString() == id && r->isVisibleTo(view.get())) return r;
        return nullptr;
    }
    // The tests read index 0 as the list, 1 as the progress and 2 as the empty state; reordering
    // the pages of the stack breaks them.
    int page() const { return view->findChild<QStackedWidget *>()->currentIndex(); }

    std::shared_ptr<MetadataStore> store;
    Navigator nav;
    std::unique_ptr<SharesView> view;
};

} // namespace

TEST(SharesTexts, TheCaptionAndTheMenuOfARow) {
    // With neither a target nor a name, the row falls back to a placeholder. Its caption leaves
    // out the label, expiry and password parts but still prints a count of zero.
    ShareLink deleted = shareLink(QStringLiteral("s1"), QStringLiteral("revoked"), std::nullopt, QString());
    EXPECT_EQ(sharedTargetName(deleted), QStringLiteral("(élément supprimé)"));
    EXPECT_EQ(sharesRowCaption(deleted), QStringLiteral("créé le ") +
                                             formatAbbreviatedDateTime(deleted.createdAt) +
                                             QStringLiteral(" · 0 ouverture(s)"));
    ShareLink full = shareLink(QStringLiteral("s2"), QStringLiteral("active"), QStringLiteral("f1"),
                               QStringLiteral("Logo.png"));
    full.label = QStringLiteral("Client");
    full.expiresAt = Date{1800000000};
    full.hasPassword = true;
    full.viewCount = 12;
    EXPECT_EQ(sharesRowCaption(full),
              QStringLiteral("Client · créé le ") + formatAbbreviatedDateTime(full.createdAt) +
                  QStringLiteral(" · expire le ") + formatAbbreviatedDateTime(*full.expiresAt) +
                  QStringLiteral(" · mot de passe · 12 ouverture(s)"));

    struct Case {
        const char *status;
        bool known;
        std::vector<QString> entries;
    };
    // Revoking is offered for an active link only, and showing the item depends on the known flag:
    // an expired link to a known item still gets it. The loop passes no target id in any case, so
    // the flag alone has to decide.
    const Case cases[] = {
        {"active", true, {QStringLiteral("Afficher l’élément"), QStringLiteral("Révoquer")}},
        {"active", false, {QStringLiteral("Révoquer")}},
        {"expired", true, {QStringLiteral("Afficher l’élément")}},
        {"revoked", false, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(entryTitles(sharesRowMenu(shareLink("s", QString::fromUtf8(c.status), std::nullopt, "x"),
                                            c.known, {}, {})),
                  c.entries)
            << c.status;
}

TEST_F(SharesViewTest, ProgressUntilTheFirstReloadThenTheEmptyState) {
    // The reload fails (no scripted answer): the view ends on the empty state.
    open();
    // Read before idle() gives the reload a chance to finish; after the wait the progress page
    // would already be gone.
    EXPECT_EQ(page(), 1);
    EXPECT_TRUE(view->loading());
    ASSERT_TRUE(idle());
    EXPECT_FALSE(view->loading());
    EXPECT_EQ(page(), 2);
    EXPECT_EQ(view->findChild<NBOEmptyState *>()->titleView()->text(),
              QStringLiteral("Aucun lien de partage"));
}

TEST_F(SharesViewTest, LinksTheModelHoldsShowAtOnceWithTheirButtons) {
    // Set before open() so that the list is there on the first look. The links cover an active one
    // whose target f1 is in the mirror, an expired one whose target the mirror lacks and which has
    // no name, and a revoked one without a target.
    model.setShares(
        {shareLink(QStringLiteral("s1"), QStringLiteral("active"), QStringLiteral("f1"),
                   QStringLiteral("Logo.png")),
         shareLink(QStringLiteral("s2"), QStringLiteral("expired"), QStringLiteral("gone"), QString()),
         shareLink(QStringLiteral("s3"), QStringLiteral("revoked"), std::nullopt, QStringLiteral("X"))});
    // The reload is made to fail, so the rows checked after idle() can only be those given to
    // setShares.
    server.enqueue("GET", "/api/v1/shares", ScriptedReply::json(500, R"({"error":"x","message":"y"})"), -1);
    open();
    EXPECT_EQ(page(), 0);
    ASSERT_NE(row(QStringLiteral("s1")), nullptr);
    EXPECT_TRUE(
        row(QStringLiteral("s1"))->findChild<QPushButton *>(QStringLiteral("shares-manage"))->isEnabled());
    EXPECT_EQ(row(QStringLiteral("s1"))->findChild<StatusBadge *>()->text(), QStringLiteral("Actif"));
    EXPECT_FALSE(
        row(QStringLiteral("s2"))->findChild<QPushButton *>(QStringLiteral("shares-manage"))->isEnabled());
    EXPECT_EQ(row(QStringLiteral("s2"))->findChild<NBOText *>(QStringLiteral("shares-name"))->text(),
              QStringLiteral("(élément supprimé)"));
    EXPECT_FALSE(
        row(QStringLiteral("s3"))->findChild<QPushButton *>(QStringLiteral("shares-manage"))->isEnabled());
    ASSERT_TRUE(idle());
    // A failed reload keeps the list.
    EXPECT_EQ(model.shares().size(), 3u);
    EXPECT_EQ(page(), 0);

    QTest::mouseClick(row(QStringLiteral("s1"))->findChild<QPushButton *>(QStringLiteral("shares-manage")),
                      Qt::LeftButton);
    ASSERT_TRUE(nav.sheet().has_value());
    // The sheet must carry the mirror's own item for f1, not one pieced together from the link's
    // id and name.
    EXPECT_EQ(*nav.sheet(), SheetKind::share(*model.item(QStringLiteral("f1"))));
}

TEST_F(SharesViewTest, RevealOpensTheFolderThatHoldsTheItemAndSelectsIt) {
    open();
    struct Case {
        const char *item;
        std::optional<QString> folder;
    };
    // An item directly under the root gives no folder id, and f2 gives its parent d1. A folder
    // opens itself rather than its parent, and is selected too: d1 gives d1.
    const Case cases[] = {{"f1", std::nullopt}, {"f2", QStringLiteral("d1")}, {"d1", QStringLiteral("d1")}};
    for (const Case &c : cases) {
        view->reveal(*model.item(QString::fromUtf8(c.item)));
        EXPECT_EQ(nav.section(), SidebarItem::drive) << c.item;
        EXPECT_EQ(nav.folderID(), c.folder) << c.item;
        // Navigator and view are shared by the three rounds, so equality with a set of one also
        // shows that the previous round's selection was replaced.
        EXPECT_EQ(nav.selection(), QSet<QString>{QString::fromUtf8(c.item)}) << c.item;
    }
}

TEST_F(SharesViewTest, RevokeIsSilentAndReloads) {
    const ShareLink active = shareLink(QStringLiteral("s1"), QStringLiteral("active"), QStringLiteral("f1"),
                                       QStringLiteral("Logo.png"));
    model.setShares({active});
    open();
    ASSERT_TRUE(idle());
    // Drops the reload that open() caused; otherwise its GET would come first in lines() and the
    // exact comparison below would fail.
    server.clearRequests();
    server.enqueue("DELETE", "/api/v1/shares/s1",
                   ScriptedReply::json(403, R"({"error":"x","message":"non"})"));
    view->revoke(active);
    ASSERT_TRUE(idle());
    // The refused DELETE is still followed by a reload, in that order, and the 403 message never
    // reaches the banner.
    EXPECT_EQ(lines(), (QList<QByteArray>{"DELETE /api/v1/shares/s1", "GET /api/v1/shares"}));
    EXPECT_FALSE(model.banner().has_value());
}
