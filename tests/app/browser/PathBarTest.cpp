/*
 * Checks the path bar from both sides: changes of the navigator and of the mirror must show in its
 * crumbs and overflow menu, and clicks and drops on crumbs must come back as navigation or as
 * calls to a drop handler. The first fixture fills a mirror by hand and records drops instead of
 * carrying them out. The second sets no handler, so a drop takes the bar's own path and the moved
 * item's parent is checked. After a row changes in the mirror, the model's revision has to be
 * bumped before the bar is read again.
 */
#include "app/browser/ItemDrag.h"
#include "app/browser/PathBar.h"
#include "core/model/ShownText.h"
#include "tests/app/actions/ActionsFixture.h"
#include "tests/app/browser/MirrorFixture.h"

#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

using namespace nubo;
using namespace nubo::test;

namespace {

struct DropCall {
    QString destination;
    bool fromThisProcess = false;
};

class PathBarTest : public MirrorTest {
protected:
    // The tests start at the root of the drive section, with no folder open.
    PathBarTest() {
        nav().setSection(SidebarItem::drive);
    }

    // Makes a bar whose drops are recorded.
    std::unique_ptr<PathBar> bar() {
        auto made = std::make_unique<PathBar>(&model, &nav());
        // The lambda writes into the fixture, which outlives the bar because each bar is a local
        // of a test body. It returns true to report the drop as taken, and the tests read that
        // result back from the crumb's drop().
        made->setDropHandler([this](const QMimeData *, const QString &destination, AppModel *, bool fromThisProcess) {
            drops.push_back({destination, fromThisProcess});
            return true;
        });
        // At 900 pixels the short names used here have ample room, so the tests see shortening by
        // the number of folders.
        made->resize(900, PathBar::barHeight);
        made->show();
        return made;
    }

    // Takes the plain names, not the button texts, in which an ampersand is doubled.
    static QStringList names(const PathBar &bar) {
        QStringList out;
        for (CrumbView *crumb : bar.crumbs()) out.append(crumb->name());
        return out;
    }
    static QStringList menuNames(const PathBar &bar) {
        QStringList out;
        // Without an overflow button there may be no menu either; the list then stays empty, which
        // is what the short chains expect.
        if (QMenu *menu = bar.overflowMenu())
            for (QAction *action : menu->actions()) out.append(readText(action->text()));
        return out;
    }
    // The row as shown: crumbs by name, "…" for the overflow button.
    static QStringList row(const PathBar &bar) {
        QStringList out;
        const QList<CrumbView *> crumbs = bar.crumbs();
        // Needs at least the root crumb: value(0) of an empty list is a null pointer.
        out.append(crumbs.value(0)->name());
        for (int i = 1; i < crumbs.size(); ++i) {
            // The button stands after the root and the first folder, so it goes in before crumb 2.
            // For A to E the crumbs are "Mon Drive", A, D, E and the row reads "Mon Drive", A,
            // "…", D, E.
            if (i == 2 && bar.overflowButton()) out.append(QStringLiteral("…"));
            out.append(crumbs[i]->name());
        }
        return out;
    }
    // A file dropped from another program.
    QMimeData *files() {
        // The file really exists on disk until the fixture's temporary folder goes. The caller
        // owns the returned data.
        writeFile(dir.file(QStringLiteral("posé.txt")), "p");
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(dir.file(QStringLiteral("posé.txt")))});
        return data;
    }

    TempDir dir;
    std::vector<DropCall> drops;
};

} // namespace

TEST_F(PathBarTest, ChainIsShortenedFromFiveFoldersOnWithTheHiddenOnesInTheMenuInOrder) {
    struct Case {
        QString letters;
        QStringList row;
        QStringList menu;
    };
    // Up to four folders all show. From five on, the first and the last two stay and the rest go
    // to the menu: seven folders hide 7 - 3 = 4, B to E.
    const Case cases[] = {
        {QString(), {"Mon Drive"}, {}},
        {"A", {"Mon Drive", "A"}, {}},
        {"ABCD", {"Mon Drive", "A", "B", "C", "D"}, {}},
        {"ABCDE", {"Mon Drive", "A", "…", "D", "E"}, {"B", "C"}},
        {"ABCDEFG", {"Mon Drive", "A", "…", "F", "G"}, {"B", "C", "D", "E"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.letters.toStdString());
        // Each case reuses the ids of the one before (fA, fB and so on), so its chain replaces or
        // extends the rows already there.
        const QStringList ids = chainOf(c.letters);
        nav().navigate(ids.isEmpty() ? std::nullopt : std::optional<QString>(ids.last()),
                       Navigator::Direction::deeper);
        // Built after the navigation, so this checks the chain a new bar starts with; the next
        // test covers a bar that already exists.
        auto pathBar = bar();
        EXPECT_EQ(row(*pathBar), c.row);
        EXPECT_EQ(menuNames(*pathBar), c.menu);
        EXPECT_EQ(pathBar->overflowButton() != nullptr, !c.menu.isEmpty());
        // Only the last crumb is current, drawn in the medium font and the primary colour.
        const QList<CrumbView *> crumbs = pathBar->crumbs();
        for (int i = 0; i < crumbs.size(); ++i) EXPECT_EQ(crumbs[i]->isCurrent(), i == crumbs.size() - 1) << i;
        if (QToolButton *overflow = pathBar->overflowButton()) {
            EXPECT_EQ(overflow->accessibleName(), QStringLiteral("Dossiers intermédiaires"));
            EXPECT_EQ(overflow->popupMode(), QToolButton::InstantPopup);
            EXPECT_EQ(overflow->property("symbol").toString(), QStringLiteral("ellipsis"));
        }
    }
}

TEST_F(PathBarTest, ChainFollowsTheFolderAndTheMirrorAndFallsBackToTheRoot) {
    const QStringList ids = chainOf(QStringLiteral("AB"));
    auto pathBar = bar();
    // Folders A and B are in the mirror, but none is open yet.
    EXPECT_EQ(names(*pathBar), QStringList{"Mon Drive"});
    EXPECT_TRUE(pathBar->crumbs().first()->isCurrent());

    nav().navigate(ids[1], Navigator::Direction::deeper);
    EXPECT_EQ(names(*pathBar), (QStringList{"Mon Drive", "A", "B"}));
    CrumbView *kept = pathBar->crumbs()[1];

    // A rename reaches the bar with the revision; the crumb of that folder stays the same widget.
    add(ids[0], QStringLiteral("A & co"));
    model.bumpRevision();
    EXPECT_EQ(names(*pathBar), (QStringList{"Mon Drive", "A & co", "B"}));
    EXPECT_EQ(pathBar->crumbs()[1], kept);
    // Qt reads a single ampersand in a button's text as the mark of a shortcut key, so it is
    // doubled to be drawn as one.
    EXPECT_EQ(kept->text(), QStringLiteral("A && co"));

    // A folder the mirror no longer holds: "Mon Drive" alone, current.
    store->remove({ids[1]});
    model.bumpRevision();
    EXPECT_EQ(names(*pathBar), QStringList{"Mon Drive"});
    EXPECT_TRUE(pathBar->crumbs().first()->isCurrent());

    // No mirror at all.
    nav().navigate(ids[0], Navigator::Direction::deeper);
    // Folder A is still in the mirror, so only the missing store can explain the fallback to the
    // root.
    model.setStore(nullptr);
    EXPECT_EQ(names(*pathBar), QStringList{"Mon Drive"});
}

TEST_F(PathBarTest, ChainDeeperThanTheMirrorWalksIsShortenedToo) {
    QString parent = QStringLiteral("root");
    for (int i = 0; i < 300; ++i) {
        const QString id = QStringLiteral("d%1").arg(i);
        add(id, QStringLiteral("n%1").arg(i), ItemKind::folder, parent);
        parent = id;
    }
    nav().navigate(parent, Navigator::Direction::deeper);
    auto pathBar = bar();
    // The mirror reads 256 levels up from the folder: the visible crumbs are
    // the outermost of those and the last two.
    EXPECT_EQ(names(*pathBar), (QStringList{"Mon Drive", "n44", "n298", "n299"}));
    // 256 levels up from n299 end at n44. Three of those folders are visible, which leaves n45 to
    // n297, or 253 entries.
    EXPECT_EQ(menuNames(*pathBar).size(), 253);
    EXPECT_EQ(menuNames(*pathBar).first(), QStringLiteral("n45"));
}

TEST_F(PathBarTest, CrumbsAndMenuEntriesGoShallower) {
    const QStringList ids = chainOf(QStringLiteral("ABCDEF"));
    nav().navigate(ids.last(), Navigator::Direction::deeper);
    auto pathBar = bar();

    // The current crumb changes nothing.
    const auto backBefore = nav().backStack().size();
    // Neither the folder nor the length of the back stack may change, or Back would lead to the
    // folder already open.
    QTest::mouseClick(pathBar->crumbs().last(), Qt::LeftButton);
    EXPECT_EQ(nav().folderID(), ids.last());
    EXPECT_EQ(nav().backStack().size(), backBefore);

    // An entry of the menu: "C", recorded in the history.
    pathBar->overflowMenu()->actions()[1]->trigger();
    // The chain A to F hides B, C and D, so entry 1 is C, whose id is ids[2].
    EXPECT_EQ(nav().folderID(), ids[2]);
    EXPECT_EQ(nav().direction(), Navigator::Direction::shallower);
    EXPECT_EQ(nav().backStack().back(), ids.last());

    // A crumb: "A", then the root.
    QTest::mouseClick(pathBar->crumbs()[1], Qt::LeftButton);
    // The crumbs are read again before each click, since every move changes the chain.
    EXPECT_EQ(nav().folderID(), ids[0]);
    QTest::mouseClick(pathBar->crumbs()[0], Qt::LeftButton);
    // The root is the absence of a folder id, not the id "root".
    EXPECT_EQ(nav().folderID(), std::nullopt);
    EXPECT_EQ(nav().direction(), Navigator::Direction::shallower);
}

TEST_F(PathBarTest, DropsGoToTheCrumbsFolderAndTheRootCrumbNeedsTheMirrorsRoot) {
    const QStringList ids = chainOf(QStringLiteral("AB"));
    nav().navigate(ids[1], Navigator::Direction::deeper);
    auto pathBar = bar();
    const QList<CrumbView *> crumbs = pathBar->crumbs();
    // No QDrag takes this data over, so the test has to delete it.
    std::unique_ptr<QMimeData> data(files());

    EXPECT_TRUE(crumbs[2]->drop(data.get(), true));
    EXPECT_TRUE(crumbs[0]->drop(data.get(), false));
    ASSERT_EQ(drops.size(), 2u);
    EXPECT_EQ(drops[0].destination, ids[1]);
    EXPECT_TRUE(drops[0].fromThisProcess);
    // Unlike navigation, a drop needs a real folder id, which for the root comes from the mirror's
    // "root" entry.
    EXPECT_EQ(drops[1].destination, QStringLiteral("root"));
    EXPECT_FALSE(drops[1].fromThisProcess);

    // Through the drop events: the crumb is targeted while the drag hovers, and the drop lands.
    QDragEnterEvent enter(crumbs[1]->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(crumbs[1], &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(crumbs[1]->isTargeted());
    EXPECT_DOUBLE_EQ(crumbs[1]->scale(), 1.05);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(crumbs[1], &leave);
    EXPECT_FALSE(crumbs[1]->isTargeted());
    EXPECT_DOUBLE_EQ(crumbs[1]->scale(), 1.0);
    // The leave event cleared the target, so the crumb is entered again to start the drop from a
    // targeted state.
    QCoreApplication::sendEvent(crumbs[1], &enter);
    QDropEvent dropped(QPointF(crumbs[1]->rect().center()), Qt::CopyAction, data.get(), Qt::LeftButton,
                       Qt::NoModifier);
    QCoreApplication::sendEvent(crumbs[1], &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_FALSE(crumbs[1]->isTargeted());
    ASSERT_EQ(drops.size(), 3u);
    EXPECT_EQ(drops[2].destination, ids[0]);

    // Plain text is no drop for a crumb.
    QMimeData text;
    text.setText(QStringLiteral("bonjour"));
    QDragEnterEvent refused(crumbs[1]->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(crumbs[1], &refused);
    EXPECT_FALSE(refused.isAccepted());
    EXPECT_FALSE(crumbs[1]->isTargeted());

    // Without a readable "root" the root crumb refuses, and nothing is handed over.
    store->setMeta(QStringLiteral("root"), std::nullopt);
    EXPECT_FALSE(crumbs[0]->drop(data.get(), true));
    model.setStore(nullptr);
    // The crumbs are fetched anew, as the bar may have rebuilt them when the store went away.
    EXPECT_FALSE(pathBar->crumbs()[0]->drop(data.get(), true));
    // Still the three drops from before: neither refusal reached the handler.
    EXPECT_EQ(drops.size(), 3u);
}

namespace {

class CrumbDropTest : public ActionsTest {};

} // namespace

TEST_F(CrumbDropTest, ItemsDroppedOnCrumbsMoveIntoThatFolderOrTheRoot) {
    startSession();
    const QString a = serverFolder(QStringLiteral("A"));
    const QString b = serverFolder(QStringLiteral("B"), a);
    // One file starts outside both folders and the other inside B, so the two drops move items in
    // opposite directions.
    const DriveItem loose = pulled(server.core.addFile(QStringLiteral("libre.txt"), "l"));
    const DriveItem deep = pulled(server.core.addFile(QStringLiteral("profond.txt"), "p", b));
    model->nav()->navigate(b, Navigator::Direction::deeper);
    PathBar bar(model.get(), model->nav());
    const QList<CrumbView *> crumbs = bar.crumbs();
    ASSERT_EQ(crumbs.size(), 3);

    ItemDragData onA(model.get(), {loose});
    EXPECT_TRUE(crumbs[1]->drop(&onA, true));
    ItemDragData onRoot(model.get(), {deep});
    EXPECT_TRUE(crumbs[0]->drop(&onRoot, true));
    // The moves are only checked after the event loop has run a few rounds, to let queued work
    // finish.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(model->item(loose.id)->parentID, std::optional<QString>(a));
    EXPECT_EQ(model->item(deep.id)->parentID, std::optional<QString>(root()));
}
