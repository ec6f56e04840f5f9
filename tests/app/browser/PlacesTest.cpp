// The browser's places filled: the path bar in the drive section only, the
// filter bar while a local search runs, and the inspector column following
// the selection while the navigator shows it.

#include "app/browser/FilterBar.h"
#include "app/browser/InspectorView.h"
#include "app/browser/PathBar.h"
#include "app/browser/SingleInspector.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QSplitter>

using namespace nubo;
using namespace nubo::test;

namespace {

class PlacesTest : public BrowserTest {
protected:
    // The rows go in before the view is built, so it opens on a filled root.
    PlacesTest() {
        put({folder(QStringLiteral("d"), QStringLiteral("Dossier")), file(QStringLiteral("a"), QStringLiteral("a.txt")),
             file(QStringLiteral("b"), QStringLiteral("b.txt"))});
        view = std::make_unique<BrowserView>(&model, &nav());
        view->resize(1100, 700);
        view->show();
        settle();
    }
    // Updates may be queued and queue others in turn, hence several rounds.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Asks whether the place is hidden within the view, whatever the state of the window itself.
    bool shown(QWidget *place) const { return place->isVisibleTo(view.get()); }

    // Being a member of the derived class, the view is destroyed before the base's model and
    // navigator, to which it holds pointers.
    std::unique_ptr<BrowserView> view;
};

} // namespace

TEST_F(PlacesTest, BarsShowWhereTheyBelong) {
    ASSERT_NE(view->pathBarSlot()->findChild<PathBar *>(), nullptr);
    ASSERT_NE(view->filterBarSlot()->findChild<FilterBar *>(), nullptr);
    EXPECT_TRUE(shown(view->pathBarSlot()));
    EXPECT_FALSE(shown(view->filterBarSlot()));

    nav().navigate(QStringLiteral("d"), Navigator::Direction::deeper);
    settle();
    // The root crumb and "Dossier".
    EXPECT_EQ(view->pathBarSlot()->findChild<PathBar *>()->crumbs().size(), 2);

    nav().setSearchText(QStringLiteral("a"));
    settle();
    EXPECT_TRUE(shown(view->filterBarSlot()));
    nav().setSearchText(QString());
    settle();
    EXPECT_FALSE(shown(view->filterBarSlot()));

    nav().setSection(SidebarItem::recent);
    settle();
    EXPECT_FALSE(shown(view->pathBarSlot()));
    // With no text at all, a filter alone counts as a search and brings the bar up, also outside
    // the drive section.
    LocalSearch starredOnly{QString()};
    starredOnly.starredOnly = true;
    nav().setFilter(starredOnly);
    settle();
    EXPECT_TRUE(shown(view->filterBarSlot()));
}

TEST_F(PlacesTest, InspectorColumnFollowsTheSelectionWhileShown) {
    auto *inspector = view->inspectorSlot()->findChild<InspectorView *>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_FALSE(shown(view->inspectorSlot()));

    nav().setSelection({QStringLiteral("a")});
    nav().setShowInspector(true);
    settle();
    EXPECT_TRUE(shown(view->inspectorSlot()));
    // The inspector is the splitter's second pane. value() gives 0 when there is no such pane, so
    // the check fails instead of reading out of range.
    EXPECT_EQ(view->splitter()->sizes().value(1), 300);
    // Asserted, because single() is used on the next line.
    ASSERT_EQ(inspector->content(), InspectorView::Content::single);
    EXPECT_EQ(inspector->single()->item().id, QStringLiteral("a"));

    nav().setSelection({QStringLiteral("a"), QStringLiteral("b")});
    settle();
    EXPECT_EQ(inspector->content(), InspectorView::Content::summary);

    // Ids the mirror no longer holds never reach the pane.
    store->remove({QStringLiteral("a"), QStringLiteral("b")});
    model.bumpRevision();
    settle();
    EXPECT_EQ(inspector->content(), InspectorView::Content::empty);

    // Hiding depends on the navigator's flag alone, as the selection is not touched here.
    nav().setShowInspector(false);
    settle();
    EXPECT_FALSE(shown(view->inspectorSlot()));
}
