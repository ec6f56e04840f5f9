/*
 * Checks how a navigator's section and sheet turn into widgets. The plain tests go through the
 * mapping tables without building a widget, and the fixture tests put a DetailRouter or
 * SheetRouter straight on the model's navigator. A router reacts before setSection() or setSheet()
 * returns, using the factory registered in ShellViews or else a placeholder page. Replaced widgets
 * may go later, so tests turn the event loop before they expect a QPointer to be null. For sheets
 * the link runs both ways: closing the dialog clears the navigator's sheet, and clearing the sheet
 * closes the dialog.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/DetailRouter.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextCollections.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncConflict.h"
#include "tests/app/support/AppTestSupport.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Only the fields the tests look at are set, the others keep their defaults.
DriveItem item(const QString &id, const QString &name, ItemKind kind = ItemKind::file) {
    DriveItem i;
    i.id = id;
    i.name = name;
    i.kind = kind;
    return i;
}

// The routers are locals of each test, so they are destroyed before the views, the model and the
// environment they depend on.
class RoutingTest : public ::testing::Test {
protected:
    RoutingTest()
        : model(env.environment) {}

    // The same navigator the routers are given, which is how a change made by a test reaches them.
    Navigator &nav() { return *model.nav(); }

    TestEnvironment env;
    AppModel model;
    ShellViews views;
};

} // namespace

TEST(DetailRoutes, EverySectionHasItsView) {
    // Five sections share BrowserView, and downloads and transfers share TransfersView. The router
    // test below relies on this sharing: a move within a group must keep the widget.
    const struct {
        SidebarItem section;
        const char *view;
    } cases[] = {
        {SidebarItem::drive, "BrowserView"},         {SidebarItem::recent, "BrowserView"},
        {SidebarItem::favorites, "BrowserView"},     {SidebarItem::offline, "BrowserView"},
        {SidebarItem::trash, "BrowserView"},         {SidebarItem::shared, "SharesView"},
        {SidebarItem::portals, "PortalsView"},       {SidebarItem::downloads, "TransfersView"},
        {SidebarItem::transfers, "TransfersView"},   {SidebarItem::conflicts, "ConflictsView"},
        {SidebarItem::storage, "StorageView"},       {SidebarItem::collections, "CollectionsView"},
        {SidebarItem::sharedWithMe, "SharedWithMeView"}, {SidebarItem::activity, "ActivityView"},
        {SidebarItem::admin, "AdminView"},
    };
    for (const auto &c : cases) EXPECT_EQ(viewName(detailViewFor(c.section)), QString::fromUtf8(c.view));
}

TEST_F(RoutingTest, SectionsOfOneViewKeepItAndOthersReplaceIt) {
    // Counts how often the factory runs, which shows a rebuild even if the new widget happened to
    // get the old one's address.
    int browsers = 0;
    views.details[DetailView::browser] = [&browsers](AppModel &, Navigator &, QWidget *parent) {
        ++browsers;
        auto *view = new QWidget(parent);
        view->setObjectName(QStringLiteral("browser"));
        return view;
    };
    // The router builds the view of the current section in its constructor, so the count is
    // already 1 before any section is set.
    DetailRouter router(&model, &nav(), &views);
    ASSERT_EQ(browsers, 1);
    // A QPointer turns null when its widget is destroyed, so the end of the browser can be checked
    // later without touching freed memory.
    const QPointer<QWidget> browser = router.current();
    EXPECT_EQ(browser->objectName(), QStringLiteral("browser"));
    // All five map to the browser view, so the widget from the constructor must survive every step
    // and the factory must not run again.
    for (SidebarItem section :
         {SidebarItem::recent, SidebarItem::favorites, SidebarItem::offline, SidebarItem::trash, SidebarItem::drive}) {
        nav().setSection(section);
        EXPECT_EQ(router.current(), browser.data());
    }
    EXPECT_EQ(browsers, 1);

    // A view not built yet: a placeholder page titled with the section.
    nav().setSection(SidebarItem::shared);
    // No factory is registered for this view. The cast gives null for any other widget, and the
    // assert stops the test before it is used.
    auto *page = qobject_cast<PlaceholderPage *>(router.current());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), title(SidebarItem::shared));
    EXPECT_EQ(page->objectName(), QStringLiteral("placeholder-page"));
    // One turn of the event loop lets a deferred deletion of the replaced browser happen.
    QTest::qWait(0);
    EXPECT_TRUE(browser.isNull()); // the browser went with its state

    // Downloads and transfers share one transfer centre (its placeholder follows the title).
    nav().setSection(SidebarItem::transfers);
    const QPointer<QWidget> transfers = router.current();
    // Taken before the switch and compared after it, since both sections lead to
    // DetailView::transfers. Going by the section alone would build the view twice.
    const int builds = router.builds();
    nav().setSection(SidebarItem::downloads);
    EXPECT_EQ(router.current(), transfers.data());
    EXPECT_EQ(router.builds(), builds);
    EXPECT_EQ(router.view(), DetailView::transfers);

    // A hidden section still routes when set from elsewhere.
    nav().setSection(SidebarItem::admin);
    EXPECT_EQ(qobject_cast<PlaceholderPage *>(router.current())->title(), title(SidebarItem::admin));
    nav().setSection(SidebarItem::recent);
    // The first browser was destroyed when its section was left, so coming back to one of its
    // sections runs the factory a second time.
    EXPECT_EQ(browsers, 2);
}

TEST(SheetRoutes, ViewPerCaseAndServer) {
    const DriveItem file = item(QStringLiteral("f"), QStringLiteral("a.txt"));
    const ServerMeta v1 = ServerMeta::v1();
    // Only versions gives different views for the two servers in this table: VersionsSheet with v1
    // and VersionsTimeline with api 2.
    ServerMeta v2;
    v2.api = 2;
    const struct {
        SheetKind sheet;
        const ServerMeta *meta;
        const char *view;
    } cases[] = {
        {SheetKind::newFolder(QStringLiteral("root")), &v2, "NameSheet"},
        {SheetKind::rename(file), &v2, "NameSheet"},
        {SheetKind::move({file}), &v2, "MoveSheet"},
        {SheetKind::share(file), &v2, "ShareSheet"},
        {SheetKind::portal(file), &v2, "PortalSheet"},
        {SheetKind::versions(file), &v1, "VersionsSheet"},
        {SheetKind::versions(file), &v2, "VersionsTimeline"},
        {SheetKind::conflict(SyncConflict{}), &v2, "ConflictSheet"},
        {SheetKind::members(file), &v2, "MembersSheet"},
        {SheetKind::collection(std::nullopt), &v2, "CollectionEditor"},
        {SheetKind::ask(std::nullopt), &v2, "AskView"},
        {SheetKind::suggest({file}), &v2, "SuggestionsSheet"},
    };
    for (const auto &c : cases) EXPECT_EQ(SheetRouter::viewFor(c.sheet, *c.meta), QString::fromUtf8(c.view));
}

TEST_F(RoutingTest, OneDialogPerSheetIdAndClosingClearsTheSheet) {
    QMainWindow window;
    window.show();
    std::vector<QString> made;
    // The key is the name that SheetRouter::viewFor returns for a share. The factory notes the
    // item's name each time it runs, so made also counts the dialogs built.
    views.sheets[QStringLiteral("ShareSheet")] = [&made](AppModel &, Navigator &, const SheetKind &sheet,
                                                         QWidget *parent) {
        made.push_back(sheet.as<SheetKind::Share>()->item.name);
        return new QDialog(parent);
    };
    SheetRouter router(&model, &nav(), &views, &window);
    EXPECT_EQ(router.sheet(), nullptr);

    nav().setSheet(SheetKind::share(item(QStringLiteral("f"), QStringLiteral("a.txt"))));
    const QPointer<QDialog> first = router.sheet();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // Window modal blocks only the dialog's parent window, so other windows of the application can
    // still be used.
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    // The same id with a new payload keeps the dialog.
    nav().setSheet(SheetKind::share(item(QStringLiteral("f"), QStringLiteral("renamed.txt"))));
    // Both sheets are about item f, so they have the same id. The factory ran once, with "a.txt",
    // and the dialog stays open with what the user has entered.
    EXPECT_EQ(router.sheet(), first.data());
    EXPECT_EQ(made.size(), 1u);

    // Another id: a new dialog, and the old one's closing leaves the new sheet alone.
    nav().setSheet(SheetKind::share(item(QStringLiteral("g"), QStringLiteral("b.txt"))));
    const QPointer<QDialog> second = router.sheet();
    ASSERT_TRUE(second);
    EXPECT_NE(second.data(), first.data());
    // The old dialog is gone after this turn of the event loop. If its closing cleared the
    // navigator's sheet without checking whose it was, the sheet for g would vanish here.
    QTest::qWait(0);
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(nav().sheet());
    EXPECT_EQ(nav().sheet()->as<SheetKind::Share>()->item.id, QStringLiteral("g"));

    // Escape closes the sheet; the navigator's sheet goes with it.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_FALSE(nav().sheet());
    EXPECT_EQ(router.sheet(), nullptr);

    // Clearing the navigator's sheet closes the dialog.
    nav().setSheet(SheetKind::share(item(QStringLiteral("h"), QStringLiteral("c.txt"))));
    const QPointer<QDialog> third = router.sheet();
    ASSERT_TRUE(third);
    nav().setSheet(std::nullopt);
    // Both outcomes are fine: the dialog may be deleted already, or hidden and waiting for
    // deletion.
    EXPECT_TRUE(third.isNull() || !third->isVisible());
}

TEST_F(RoutingTest, UnregisteredSheetsShowTheirViewsName) {
    QMainWindow window;
    window.show();
    SheetRouter router(&model, &nav(), &views, &window);
    // Set after the router was built but before the sheet is asked for. The title checked below is
    // the v1 name, so the server is read when the sheet opens.
    model.setMeta(ServerMeta::v1());
    nav().setSheet(SheetKind::versions(item(QStringLiteral("f"), QStringLiteral("a.txt"))));
    ASSERT_TRUE(router.sheet());
    auto *page = router.sheet()->findChild<PlaceholderPage *>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("VersionsSheet"));
}

TEST_F(RoutingTest, TheAskSheetHasItsSizeAndEitherCallbackClosesIt) {
    QMainWindow window;
    window.show();
    // The factory below moves the two callbacks out here, so the test can call them the way the
    // view would.
    std::function<void()> opened, closed;
    std::optional<DriveItem> asked;
    Navigator *handed = nullptr;
    // This view has a factory of its own that returns a plain widget, not a dialog. The router
    // supplies the dialog around it, in the fixed size checked below.
    views.ask = [&](AppModel &, Navigator *nav, const std::optional<DriveItem> &item, std::function<void()> onOpen,
                    std::function<void()> onClose, QWidget *parent) {
        handed = nav;
        asked = item;
        opened = std::move(onOpen);
        closed = std::move(onClose);
        return new QWidget(parent);
    };
    SheetRouter router(&model, &nav(), &views, &window);
    // The first pass calls the open callback, the second the close callback. Each pass sets the
    // sheet again, which builds a new view and replaces both callbacks.
    for (int callback = 0; callback < 2; ++callback) {
        nav().setSheet(SheetKind::ask(item(QStringLiteral("f"), QStringLiteral("a.txt"))));
        ASSERT_TRUE(router.sheet());
        EXPECT_EQ(router.sheet()->size(), QSize(620, 640));
        EXPECT_EQ(handed, &nav());
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->id, QStringLiteral("f"));
        (callback == 0 ? opened : closed)();
        EXPECT_FALSE(nav().sheet());
        EXPECT_EQ(router.sheet(), nullptr);
    }
}
