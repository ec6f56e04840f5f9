/*
 * Checks the main window's sidebar, the layer that carries the command palette, and the banner
 * offering to turn on the file manager location. The sidebar tests set state on a real AppModel
 * and its Navigator, then compare the rows computed by sidebarRows or drive a shown SidebarList
 * with mouse clicks. Data runs from model to list, and a choice runs back from list to navigator;
 * one test holds that a rebuild of the rows doesn't send such a choice. The banner tests run on a
 * hand-driven clock, so a wait of three seconds takes no real time.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/FinderBanner.h"
#include "app/shell/MainView.h"
#include "app/shell/ShellViews.h"
#include "app/shell/Sidebar.h"
#include "app/ui/Components.h"
#include "core/model/Listing.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncConflict.h"
#include "sync/SyncStatus.h"
#include "tests/app/shell/CommandsFixture.h"
#include "tests/app/support/AppTestSupport.h"

#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Builds a collection by hand. Leaving count or icon unset is a case of its own: the row then
// shows a badge of 0 and a default symbol.
SmartCollection collection(const QString &id, const QString &name, std::optional<qint64> count = std::nullopt,
                           std::optional<QString> icon = std::nullopt) {
    SmartCollection c;
    c.id = id;
    c.name = name;
    c.count = count;
    c.icon = std::move(icon);
    return c;
}

// A conflict counts as open while resolvedAt is unset, so a closed one gets an arbitrary time of
// one second. The item id is derived from the conflict's own id: "a" gives "item-a".
SyncConflict conflict(const QString &id, bool open) {
    SyncConflict c;
    c.id = id;
    c.itemID = QStringLiteral("item-") + id;
    if (!open) c.resolvedAt = Date::fromSeconds(1);
    return c;
}

// The identifiers of the sidebar's rows, headers by their titles.
QStringList shown(const std::vector<SidebarRow> &rows) {
    QStringList out;
    for (const SidebarRow &row : rows)
        out.append(row.kind == SidebarRow::Kind::header ? row.title : row.identifier);
    return out;
}

// Returns -1 when no row has the identifier, which keeps a missing row apart from a row whose
// badge is 0. The first match wins.
qint64 badgeOf(const std::vector<SidebarRow> &rows, const QString &identifier) {
    for (const SidebarRow &row : rows)
        if (row.identifier == identifier) return row.badge;
    return -1;
}

// The model is built from env.environment, so env must stay declared before model: members are
// constructed in that order and destroyed in reverse, which keeps the environment alive for the
// model's whole life.
class SidebarTest : public ::testing::Test {
protected:
    SidebarTest()
        : model(env.environment) {}

    // The model's own navigator, so that a section set here is the one the rows and the list see.
    Navigator &nav() { return *model.nav(); }

    TestEnvironment env;
    AppModel model;
};

} // namespace

TEST_F(SidebarTest, GroupsAndRowsFollowFeaturesRoleAndConflicts) {
    // The library group, which opens the row list in each case below.
    const QStringList base = {"Bibliothèque", "sidebar-drive", "sidebar-recent", "sidebar-favorites", "sidebar-offline"};
    struct Case {
        const char *name;
        ServerMeta meta;
        QString role;
        std::vector<SyncConflict> conflicts;
        // The current section is an input too, because the conflicts row also appears while that
        // section is open.
        SidebarItem section;
        QStringList rows;
    };
    // The conflicts row needs an open conflict or the conflicts section itself. The "Serveur"
    // group needs the role to be exactly "admin" and API 2: "admin" on API 1 and "Admin" on a
    // newer server both go without it. The collections, sharing and activity rows come with their
    // features.
    const Case cases[] = {
        {"a plain server",
         ServerMeta::v1(),
         {},
         {},
         SidebarItem::drive,
         base + QStringList{"Partage", "sidebar-shared", "sidebar-portals", "Activité", "sidebar-transfers",
                            "sidebar-trash", "Cet ordinateur", "sidebar-storage"}},
        {"every feature, an administrator on API 2",
         metaWith({ServerMeta::Feature::collections, ServerMeta::Feature::collab, ServerMeta::Feature::activity}),
         QStringLiteral("admin"),
         {conflict(QStringLiteral("a"), true)},
         SidebarItem::drive,
         base + QStringList{"Collections", "sidebar-new-collection", "Partage", "sidebar-shared",
                            "sidebar-sharedWithMe", "sidebar-portals", "Activité", "sidebar-transfers",
                            "sidebar-conflicts", "sidebar-activity", "sidebar-trash", "Cet ordinateur", "sidebar-storage",
                            "Serveur", "sidebar-admin"}},
        {"an administrator on API 1",
         metaWith({}, 1),
         QStringLiteral("admin"),
         {conflict(QStringLiteral("a"), false)},
         SidebarItem::drive,
         base + QStringList{"Partage", "sidebar-shared", "sidebar-portals", "Activité", "sidebar-transfers",
                            "sidebar-trash", "Cet ordinateur", "sidebar-storage"}},
        {"no open conflict, but the section shows them; a role that only looks like admin",
         metaWith({}),
         QStringLiteral("Admin"),
         {conflict(QStringLiteral("a"), false)},
         SidebarItem::conflicts,
         base + QStringList{"Partage", "sidebar-shared", "sidebar-portals", "Activité", "sidebar-transfers",
                            "sidebar-conflicts", "sidebar-trash", "Cet ordinateur", "sidebar-storage"}},
    };
    // The same model serves all the cases, so each one sets meta, account, conflicts and section
    // again; otherwise a value would leak in from the case before.
    for (const Case &c : cases) {
        model.setMeta(c.meta);
        Account account;
        account.id = QStringLiteral("u");
        account.role = c.role;
        model.setAccount(account);
        model.setConflicts(c.conflicts);
        nav().setSection(c.section);
        // Comparing the whole list checks the order and the absence of rows as well as their
        // presence.
        EXPECT_EQ(shown(sidebarRows(model, nav())), c.rows) << c.name;
    }
}

TEST_F(SidebarTest, BadgesCountTransfersConflictsGrantsAndCollections) {
    model.setMeta(metaWith({ServerMeta::Feature::collections, ServerMeta::Feature::collab}));
    // The transfers badge adds running and queued: 2 + 3 = 5.
    SyncStatus status;
    status.transfers.running = 2;
    status.transfers.queued = 3;
    model.setStatus(status);
    // Conflicts a and c are open and b is resolved, so the badge must read 2, not 3.
    model.setConflicts({conflict(QStringLiteral("a"), true), conflict(QStringLiteral("b"), false),
                        conflict(QStringLiteral("c"), true)});
    // Four default grants will do, since the badge depends on their number and not on their
    // content.
    model.setGrants(std::vector<SharedGrant>(4));
    model.setCollections({collection(QStringLiteral("c1"), QStringLiteral("Photos"), 12),
                          collection(QStringLiteral("c2"), QStringLiteral("Sans compte"))});
    // With collections on, rows 0 to 4 are the library header and its four entries, and row 5 is
    // the "Collections" header. The two collections therefore stand at rows 6 and 7, which the
    // index checks below rely on.
    auto rows = sidebarRows(model, nav());
    EXPECT_EQ(badgeOf(rows, QStringLiteral("sidebar-transfers")), 5);
    EXPECT_EQ(badgeOf(rows, QStringLiteral("sidebar-conflicts")), 2);
    EXPECT_EQ(badgeOf(rows, QStringLiteral("sidebar-sharedWithMe")), 4);
    EXPECT_EQ(badgeOf(rows, QStringLiteral("sidebar-drive")), 0);
    EXPECT_EQ(rows[6].title, QStringLiteral("Photos"));
    EXPECT_EQ(rows[6].badge, 12);
    // A collection without a count shows 0, and one without an icon gets the stacked squares.
    EXPECT_EQ(rows[7].badge, 0);
    EXPECT_EQ(rows[7].symbol, QStringLiteral("square.stack.3d.up"));
    model.setStatus(SyncStatus{});
    // The result is 0 and not -1: the transfers row stays when nothing is being transferred.
    EXPECT_EQ(badgeOf(sidebarRows(model, nav()), QStringLiteral("sidebar-transfers")), 0);
}

TEST_F(SidebarTest, CollectionHighlightFollowsTheChosenOrTheFirstCollection) {
    model.setMeta(metaWith({ServerMeta::Feature::collections}));
    model.setCollections({collection(QStringLiteral("c1"), QStringLiteral("Un")),
                          collection(QStringLiteral("c2"), QStringLiteral("Deux"))});
    // Computes the rows afresh on each call, so it reflects the navigator at that moment. The ids
    // come back as a list so that two highlighted rows at once would show.
    const auto highlighted = [this] {
        QStringList ids;
        for (const SidebarRow &row : sidebarRows(model, nav()))
            if (row.highlighted) ids.append(row.collectionID);
        return ids;
    };
    EXPECT_EQ(highlighted(), QStringList());
    nav().setSection(SidebarItem::collections);
    // No collection has been chosen yet, so the first one stands in for the choice.
    EXPECT_EQ(highlighted(), QStringList{"c1"});
    nav().setCollectionID(QStringLiteral("c2"));
    EXPECT_EQ(highlighted(), QStringList{"c2"});
    // An id that matches no collection highlights nothing; the fallback to the first applies when
    // no id is set, not when the id is unknown.
    nav().setCollectionID(QStringLiteral("gone"));
    EXPECT_EQ(highlighted(), QStringList());
}

TEST_F(SidebarTest, ClicksChooseSectionsCollectionsAndTheEditor) {
    model.setMeta(metaWith({ServerMeta::Feature::collections}));
    model.setCollections({collection(QStringLiteral("c1"), QStringLiteral("Un")),
                          collection(QStringLiteral("c2"), QStringLiteral("Deux"))});
    SidebarList list(&model, &nav(), nullptr);
    // The list gets a size and is shown before the clicks, because they aim at the visual
    // rectangles of its rows.
    list.resize(224, 700);
    list.show();
    // A failed ASSERT in this lambda leaves the lambda, not the test, so the checks after the call
    // still run.
    const auto click = [&list](const QModelIndex &index) {
        ASSERT_TRUE(index.isValid());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    };
    click(list.indexOf(QStringLiteral("sidebar-recent")));
    EXPECT_EQ(nav().section(), SidebarItem::recent);
    EXPECT_EQ(list.currentIndex(), list.indexOf(QStringLiteral("sidebar-recent")));
    // A header is no row to choose.
    click(list.model()->index(0, 0));
    EXPECT_EQ(nav().section(), SidebarItem::recent);

    // One click has two effects here: it opens the collections section and chooses c2.
    click(list.indexOfCollection(QStringLiteral("c2")));
    EXPECT_EQ(nav().section(), SidebarItem::collections);
    EXPECT_EQ(nav().collectionID(), QStringLiteral("c2"));
    // Already in collections: only the collection changes; the navigator clears nothing.
    nav().setSearchText(QStringLiteral("photo"));
    click(list.indexOfCollection(QStringLiteral("c1")));
    EXPECT_EQ(nav().collectionID(), QStringLiteral("c1"));
    EXPECT_EQ(nav().searchText(), QStringLiteral("photo"));

    click(list.indexOf(QStringLiteral("sidebar-new-collection")));
    // Stops the test if no sheet opened, since the next line dereferences it.
    ASSERT_TRUE(nav().sheet());
    const SheetKind::Collection *editor = nav().sheet()->as<SheetKind::Collection>();
    ASSERT_NE(editor, nullptr);
    // An editor without a collection is the one for creating a new collection.
    EXPECT_FALSE(editor->collection);
}

TEST_F(SidebarTest, ARefreshNeverWritesTheSelectionBack) {
    SidebarList list(&model, &nav(), nullptr);
    list.show();
    nav().setSection(SidebarItem::trash);
    EXPECT_EQ(list.currentIndex(), list.indexOf(QStringLiteral("sidebar-trash")));
    // The spy starts after the deliberate change to trash, so the count of 0 below covers just
    // what the refresh does.
    QSignalSpy sections(&nav(), &Navigator::sectionChanged);
    // New groups replace the rows (the list's model resets) while the section stays.
    const int resets = list.resets();
    model.setMeta(metaWith({ServerMeta::Feature::collections, ServerMeta::Feature::activity}));
    // Shows that the rows really were rebuilt; without a reset the checks that follow would prove
    // nothing.
    EXPECT_GT(list.resets(), resets);
    EXPECT_EQ(sections.count(), 0);
    EXPECT_EQ(nav().section(), SidebarItem::trash);
    // The collections group and the activity row come in above trash, so its row number changes
    // and the selection has to be found again by identifier.
    EXPECT_EQ(list.currentIndex(), list.indexOf(QStringLiteral("sidebar-trash")));
    // A section without a row (downloads turns into transfers; admin is hidden) selects nothing, silently.
    nav().setSection(SidebarItem::admin);
    EXPECT_FALSE(list.selectionModel()->hasSelection());
    EXPECT_EQ(nav().section(), SidebarItem::admin);
    // Badges change in place.
    SyncStatus status;
    status.transfers.queued = 1;
    const int before = list.resets();
    model.setStatus(status);
    // An equal reset count means the badge was updated without rebuilding the rows.
    EXPECT_EQ(list.resets(), before);
    EXPECT_EQ(list.indexOf(QStringLiteral("sidebar-transfers")).data(SidebarList::BadgeRole).toLongLong(), 1);
}

TEST_F(SidebarTest, CollectionRowTitlesStayPlain) {
    model.setMeta(metaWith({ServerMeta::Feature::collections}));
    // Markup, an ampersand, a line break and 300 more letters in one title: far wider than the
    // list's 224 pixels, and easily altered if it were read as rich text.
    const QString odd = QStringLiteral("<b>Gras</b> & [*]\nsuite ") + QString(300, u'x');
    model.setCollections({collection(QStringLiteral("c1"), odd, std::nullopt, QStringLiteral("no.such.symbol"))});
    SidebarList list(&model, &nav(), nullptr);
    list.resize(224, 500);
    list.show();
    const QModelIndex row = list.indexOfCollection(QStringLiteral("c1"));
    EXPECT_EQ(row.data(Qt::DisplayRole).toString(), odd);
    // Grabbing the widget makes it paint, so the odd title and the unknown symbol name go through
    // the drawing code too.
    EXPECT_FALSE(list.grab().toImage().isNull());
}

// ---- the palette's layer ----

TEST_F(SidebarTest, PaletteLayerClosesOnTheDimmingOnly) {
    MainView view(&model, &nav(), nullptr);
    view.resize(1180, 760);
    view.show();
    // The overlay doesn't exist until the palette is first asked for.
    EXPECT_FALSE(view.palette());
    nav().setShowPalette(true);
    ASSERT_TRUE(view.palette());
    PaletteOverlay *overlay = view.palette();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), view.rect());
    EXPECT_EQ(overlay->card()->y(), PaletteOverlay::cardTop);
    // Black at 0.14 over the window.
    QImage drawn(overlay->size(), QImage::Format_ARGB32);
    // A transparent start means the alpha read below comes from the overlay's painting alone.
    drawn.fill(Qt::transparent);
    // Empty render flags leave out the window background and the child widgets, so the card isn't
    // drawn into the image.
    overlay->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
    const QColor dim = drawn.pixelColor(5, 5);
    // 255 × 0.14 = 35.7, which rounds to 36.
    EXPECT_EQ(dim.alpha(), qRound(255 * 0.14));
    EXPECT_EQ(dim.red(), 0);

    // The event goes straight to the overlay, even though the point lies on the card. The overlay
    // must therefore tell the card from the dimming by position.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->card()->geometry().center());
    EXPECT_TRUE(nav().showPalette());
    // Ten pixels in from the bottom left corner is outside the card, so this click closes the
    // palette.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(10, view.height() - 10));
    EXPECT_FALSE(nav().showPalette());
    EXPECT_FALSE(overlay->isVisible());
}

// ---- the file manager banner ----

class FinderBannerTest : public SidebarTest {
protected:
    // QSettings outlives a single test, so a dismissal left by an earlier one is removed before
    // any banner is built. The destructor removes it again for the tests that follow.
    FinderBannerTest() {
        QSettings().remove(FinderBannerDismissal::key);
        model.setPhase(AppModel::Phase::signedIn);
    }
    ~FinderBannerTest() override { QSettings().remove(FinderBannerDismissal::key); }

    // Each refresh asks the fake for its domains once, so the number of recorded calls is the
    // number of refreshes.
    int refreshes() const { return int(env.domains->callsOf(QStringLiteral("domains")).size()); }

    // The clock the banner's loop sleeps on; it moves when a test calls advance.
    ManualTime time;
};

TEST_F(FinderBannerTest, ShownWhileRegisteredAndDisabledAndAsksEveryThreeSeconds) {
    FinderEnableBanner banner(&model);
    // Not registered at all: hidden, and no loop.
    EXPECT_TRUE(banner.isHidden());
    EXPECT_FALSE(banner.isWatching());

    // The fake system and the model's flags are set separately: the fake answers the later
    // refreshes, the flags decide what the banner shows now.
    env.domains->registerDomain(QStringLiteral("nubo"), false);
    model.setFinderRegistered(true);
    model.setFinderEnabled(false);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_TRUE(banner.isWatching());
    // The loop must be asleep before time moves; an advance made earlier would not count towards
    // its wait.
    ASSERT_TRUE(time->waitForSleepers(1));
    EXPECT_EQ(refreshes(), 0);
    // 2.9 seconds must not trigger a refresh, and the further 0.1 completes the three seconds.
    time->advance(2.9);
    EXPECT_EQ(refreshes(), 0);
    time->advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return refreshes() == 1; }));
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(3);
    ASSERT_TRUE(waitUntil([&] { return refreshes() == 2; }));

    // The user enables the location: the next refresh finds it, the banner goes, the loop ends.
    env.domains->setEnabled(QStringLiteral("nubo"), true);
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(3);
    ASSERT_TRUE(waitUntil([&] { return model.finderEnabled(); }));
    EXPECT_TRUE(banner.isHidden());
    ASSERT_TRUE(waitUntil([&] { return !banner.isWatching(); }));
    // Thirty seconds would be ten more rounds. The count stays at 3, the third being the refresh
    // that found the location enabled.
    time->advance(30);
    QTest::qWait(20);
    EXPECT_EQ(refreshes(), 3);
}

TEST_F(FinderBannerTest, MasquerHidesItForGoodInEveryWindow) {
    model.setFinderRegistered(true);
    FinderEnableBanner first(&model);
    // Two banners on one model stand for two windows; closing the first must hide the second too.
    FinderEnableBanner second(&model);
    first.show();
    EXPECT_FALSE(first.isHidden());
    EXPECT_EQ(first.closeButton()->accessibleName(), QStringLiteral("Masquer"));
    QTest::mouseClick(first.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(first.isHidden());
    EXPECT_TRUE(second.isHidden());
    EXPECT_FALSE(first.isWatching());
    // Kept in the application's own settings, not the shared defaults suite.
    EXPECT_TRUE(QSettings().value(QStringLiteral("finderBannerDismissed")).toBool());
    EXPECT_FALSE(readFile(env.defaultsPath()).contains("finderBannerDismissed"));
    // A banner built after the dismissal starts hidden, so the choice is read at construction as
    // well.
    FinderEnableBanner later(&model);
    EXPECT_TRUE(later.isHidden());
}

TEST_F(FinderBannerTest, TheButtonTurnsTheLocationOnItself) {
    // The location is registered and off (its folder is not mounted), the
    // setting off too: the button turns both on, with no system pane.
    model.settings()->setFinderIntegration(false);
    env.domains->registerDomain(QStringLiteral("nubo"), false);
    model.setFinderRegistered(true);
    FinderEnableBanner banner(&model);
    EXPECT_EQ(banner.settingsButton()->text(), QStringLiteral("Activer l’emplacement"));
    QTest::mouseClick(banner.settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model.finderEnabled(); }));
    EXPECT_TRUE(model.settings()->finderIntegration());
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("add")).size(), 1u);
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(FinderBannerTest, StopsAskingWhenSignedOut) {
    model.setFinderRegistered(true);
    FinderEnableBanner banner(&model);
    ASSERT_TRUE(time->waitForSleepers(1));
    model.setPhase(AppModel::Phase::signedOut);
    // The wait ends with one last look, then the loop stops.
    time->advance(3);
    ASSERT_TRUE(waitUntil([&] { return !banner.isWatching(); }));
    // Zero or one refresh is accepted, as the loop may or may not ask once more when its last wait
    // ends.
    EXPECT_LE(refreshes(), 1);
}
