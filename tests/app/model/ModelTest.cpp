/*
 * Exercises AppModel as the hub of the app's state: its starting values, which writes signal a
 * change, the pending-work count, the hand-out of navigators to windows, and reveal(). Each
 * fixture test gets its own model built on a TestEnvironment, whose fake network and window
 * counter let a test push input in and read effects back. RevealTest adds a filled MetadataStore
 * and the signedIn phase, since reveal() looks items up there before it moves the primary
 * navigator and asks for a window. The last test needs no model: it runs the built program and
 * reads what it prints.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/model/ThumbnailStore.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "platform/BuildConfig.h"
#include "sync/PowerState.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"
#include "tests/app/support/AppTestSupport.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class ModelTest : public ::testing::Test {
protected:
    // The model is built from env.environment, so env must stay declared above model. Members are
    // constructed in declaration order and destroyed in reverse, which also means the model goes
    // away before the environment it was given.
    ModelTest()
        : model(env.environment) {}

    ManualTime time;
    TestEnvironment env;
    AppModel model;
};

// Pins the state before any sign-in, when the session objects are still empty. The settings,
// thumbnail store, menu bridge and network monitor are already there, so callers can use them in
// the launching phase.
TEST_F(ModelTest, AFreshModelStartsLaunchingWithEmptySession) {
    EXPECT_EQ(model.phase(), AppModel::Phase::launching);
    EXPECT_TRUE(model.online());
    EXPECT_FALSE(model.locked());
    EXPECT_EQ(model.meta(), ServerMeta::v1());
    EXPECT_EQ(model.policy().concurrency, 1);
    EXPECT_EQ(model.policy().measuredLimit, 3);
    EXPECT_EQ(model.power(), PowerState::unconstrained());
    EXPECT_EQ(model.status(), SyncStatus());
    EXPECT_EQ(model.lastDepositCheck(), AppModel::distantPast());
    EXPECT_LT(model.lastDepositCheck().toQDateTime().date().year(), 2);
    // The comparison is exact, so the model has to take its time from the same clock that the
    // fixture holds.
    EXPECT_EQ(model.lastActive(), time->now());
    EXPECT_EQ(model.revision(), 0);
    EXPECT_FALSE(model.api());
    EXPECT_FALSE(model.store());
    EXPECT_FALSE(model.engine());
    EXPECT_FALSE(model.next());
    EXPECT_FALSE(model.bootstrapped());
    EXPECT_FALSE(model.primaryNavigatorClaimed());
    EXPECT_EQ(model.activeNav(), nullptr);
    EXPECT_EQ(model.menuBridge()->focus(), std::nullopt);
    // The constant parts exist from the start; the thumbnail store has no client yet.
    ASSERT_NE(model.settings(), nullptr);
    EXPECT_TRUE(model.settings()->finderIntegration());
    EXPECT_FALSE(model.thumbnails()->api());
    EXPECT_EQ(model.network()->status(), NetworkStatus::unknown());
    // Nothing was written: the defaults file does not exist yet.
    EXPECT_FALSE(QFile::exists(env.defaultsPath()));
}

TEST_F(ModelTest, TheNetworkMonitorFollowsItsSourceFromTheStart) {
    // Stops the test here if the model did not install its callback, because the next line calls
    // it.
    ASSERT_TRUE(env.network->report);
    env.network->report(NetworkStatus{false, false, false});
    EXPECT_FALSE(model.network()->status().online);
}

// Banner::make gives each banner its own identity, and a copy keeps it. That is why writing
// `first` twice signals once, while a second banner with the same text signals again. Clearing
// counts as one change, and clearing an already empty banner is silent, which makes three in
// total.
TEST_F(ModelTest, BannersAreObservedByIdentity) {
    QSignalSpy spy(&model, &AppModel::bannerChanged);
    const Banner first = Banner::make(QStringLiteral("Renommer : échec"), true);
    model.setBanner(first);
    model.setBanner(first); // the same banner: nobody is told
    EXPECT_EQ(spy.count(), 1);
    model.setBanner(Banner::make(first.text, true)); // the same text again is a new banner
    EXPECT_EQ(spy.count(), 2);
    model.setBanner(std::nullopt);
    model.setBanner(std::nullopt);
    EXPECT_EQ(spy.count(), 3);
}

// Contrasts two signalling rules. The store and the active navigator signal on each write, even
// null over null, so listeners can be called with nothing changed. The revision compares values:
// writing 0 over the initial 0 is silent, and only the bump to 1 is reported.
TEST_F(ModelTest, ObjectReferencesSignalEveryWrite) {
    QSignalSpy store(&model, &AppModel::storeChanged);
    QSignalSpy active(&model, &AppModel::activeNavChanged);
    QSignalSpy revision(&model, &AppModel::revisionChanged);
    model.setStore(nullptr);
    model.setStore(nullptr);
    model.setActiveNav(model.nav());
    model.setActiveNav(model.nav());
    model.setRevision(0);
    model.bumpRevision();
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(active.count(), 2);
    EXPECT_EQ(revision.count(), 1);
    EXPECT_EQ(model.revision(), 1);
}

TEST_F(ModelTest, PendingCountAddsOnlyPositiveFinderWork) {
    struct Case {
        int operations, running, queued, paused, failed;
        qint64 inFinder;
        qint64 expected;
    };
    // The sum is operations + running + queued + paused, plus the Finder count when it is
    // positive. Second row: 2 + 1 + 3 + 1 = 7, with the 2 failed transfers left out. Last row: 3 +
    // 1 = 4, because -3 is treated as 0 and not subtracted.
    const Case cases[] = {
        {0, 0, 0, 0, 4, 0, 0},  // failed transfers do not count
        {2, 1, 3, 1, 2, 0, 7},  //
        {0, 0, 0, 0, 0, 12, 12}, // counted even without a session
        {3, 0, 1, 0, 0, -3, 4},  // a negative count written by the extension hides nothing
    };
    for (const Case &c : cases) {
        SyncStatus status;
        status.pendingOperations = c.operations;
        // Set to a non-zero value in each case, so that adding conflicts to the total would break
        // all four expectations.
        status.openConflicts = 5;
        status.transfers.running = c.running;
        status.transfers.queued = c.queued;
        status.transfers.paused = c.paused;
        status.transfers.failed = c.failed;
        model.setStatus(status);
        model.setPendingInFinder(c.inFinder);
        EXPECT_EQ(model.pendingCount(), c.expected);
        // The getter returns the raw number, even -3; the negative value is only ignored while
        // summing.
        EXPECT_EQ(model.pendingInFinder(), c.inFinder);
    }
}

// The first claim receives the model's own navigator, and later claims receive new ones while it
// is taken. A new navigator copies the folder that the primary one shows but not its history, so
// `b` starts in A with nothing to go back to.
TEST_F(ModelTest, NavigatorsFollowTheWindows) {
    QObject second;
    QObject third;
    Navigator *first = model.claimNavigator();
    EXPECT_EQ(first, model.nav());
    EXPECT_TRUE(model.primaryNavigatorClaimed());
    first->navigate(QStringLiteral("A"), Navigator::Direction::deeper);

    Navigator *b = model.claimNavigator(&second);
    Navigator *c = model.claimNavigator(&third);
    EXPECT_NE(b, model.nav());
    EXPECT_NE(c, b);
    EXPECT_EQ(b->folderID(), QStringLiteral("A"));
    EXPECT_EQ(c->folderID(), QStringLiteral("A"));
    EXPECT_TRUE(b->backStack().empty());
    EXPECT_EQ(b->parent(), &second);

    // A second window closing frees nothing; the active navigator is cleared.
    model.setActiveNav(b);
    model.releaseNavigator(b);
    EXPECT_EQ(model.activeNav(), nullptr);
    EXPECT_TRUE(model.primaryNavigatorClaimed());

    // The first window closes: the next window gets the primary navigator as it was.
    model.setActiveNav(c);
    model.releaseNavigator(first);
    EXPECT_FALSE(model.primaryNavigatorClaimed());
    EXPECT_EQ(model.activeNav(), c);
    Navigator *fourth = model.claimNavigator();
    EXPECT_EQ(fourth, model.nav());
    EXPECT_EQ(fourth->folderID(), QStringLiteral("A"));
    // The single entry is the root, recorded when `first` moved to A. Releasing the primary
    // navigator does not reset it, so its folder and history pass to the next window.
    EXPECT_EQ(fourth->backStack().size(), 1u);
}

// A model with a mirror: root, Docs (a folder in the root), Docs/a.pdf,
// b.txt in the root, a trashed file, and the "root" meta key.
class RevealTest : public ModelTest {
protected:
    // The base fixture is constructed first, so env.container and model are ready for use here.
    // The "root" meta key names the item that stands for the drive's root, which lets reveal()
    // turn that ID into the navigator's empty folder ID.
    RevealTest()
        : store(std::make_shared<MetadataStore>(env.container.file(QStringLiteral("m/metadata.sqlite")))) {
        store->upsert({folder("root", std::nullopt, ""), folder("docs", QStringLiteral("root"), "Docs"),
                       file("a", QStringLiteral("docs"), "a.pdf"), file("b", QStringLiteral("root"), "b.txt"),
                       trashed(file("t", QStringLiteral("root"), "t.txt"))});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setStore(store);
        model.setPhase(AppModel::Phase::signedIn);
    }

    // Leaves `kind` at its default, which folder() then overrides. A parent of std::nullopt is
    // used for the root item alone.
    static DriveItem file(const char *id, std::optional<QString> parent, const char *name) {
        DriveItem item;
        item.id = QString::fromUtf8(id);
        item.name = QString::fromUtf8(name);
        item.parentID = std::move(parent);
        item.rev = 1;
        return item;
    }
    static DriveItem folder(const char *id, std::optional<QString> parent, const char *name) {
        DriveItem item = file(id, std::move(parent), name);
        item.kind = ItemKind::folder;
        return item;
    }
    static DriveItem trashed(DriveItem item) {
        item.trashedAt = Date::fromSeconds(1'600'000'000);
        item.trashRoot = true;
        return item;
    }
    static SheetKind versionsSheet(const DriveItem &item) { return SheetKind::versions(item); }

    std::shared_ptr<MetadataStore> store;
};

TEST_F(RevealTest, ItemReadsTheMirror) {
    EXPECT_EQ(model.item(QStringLiteral("a"))->name, QStringLiteral("a.pdf"));
    EXPECT_EQ(model.item(QStringLiteral("nope")), std::nullopt);
    // The fixture's own shared pointer keeps the mirror alive, so the empty answer comes from the
    // model having no store and not from lost data.
    model.setStore(nullptr);
    EXPECT_EQ(model.item(QStringLiteral("a")), std::nullopt);
}

TEST_F(RevealTest, RevealDrivesThePrimaryNavigatorAndBringsAWindowForward) {
    struct Case {
        const char *id;
        bool withSheet;
        std::optional<QString> folder;
        QSet<QString> selection;
    };
    // Without a sheet a folder is opened itself; with one it is treated like a file and selected
    // in its parent. So "docs" gives folder docs with no selection in the first row, and the root
    // with docs selected in the second.
    const Case cases[] = {
        {"docs", false, QStringLiteral("docs"), {}},             // a folder is opened
        {"docs", true, std::nullopt, {QStringLiteral("docs")}},  // with a sheet: selected in its parent, the root
        {"root", false, std::nullopt, {}},                       // the root folder shows the root
        {"a", true, QStringLiteral("docs"), {QStringLiteral("a")}},
        {"b", false, std::nullopt, {QStringLiteral("b")}},       // its parent is the mirror's root
    };
    model.claimNavigator();
    Navigator *other = model.claimNavigator(&model);
    model.setActiveNav(other); // reveal works on the primary navigator, whatever is active
    int shown = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<QString> before = model.nav()->folderID();
        // Starting from another section makes the return to drive visible. The sheet is emptied by
        // hand because a section change keeps it, and one left by an earlier case would fail the
        // no-sheet check.
        model.nav()->setSection(SidebarItem::trash);
        model.nav()->setSheet(std::nullopt);
        model.reveal(QString::fromUtf8(c.id), c.withSheet ? AppModel::SheetBuilder(versionsSheet) : nullptr);
        EXPECT_EQ(model.nav()->section(), SidebarItem::drive);
        EXPECT_EQ(model.nav()->folderID(), c.folder);
        EXPECT_EQ(model.nav()->selection(), c.selection);
        // reveal() navigates as deeper even when it goes up: the second case moves from docs to
        // the root and still reports deeper. The third case finds the root already open, so only
        // the section changes and the direction is lateral.
        EXPECT_EQ(model.nav()->direction(),
                  before == c.folder ? Navigator::Direction::lateral : Navigator::Direction::deeper);
        if (c.withSheet)
            EXPECT_EQ(model.nav()->sheet(), SheetKind::versions(*model.item(QString::fromUtf8(c.id))));
        else
            EXPECT_FALSE(model.nav()->sheet().has_value());
        EXPECT_EQ(other->folderID(), std::nullopt);
        EXPECT_EQ(model.activeNav(), other);
        // Each successful reveal asks for a window exactly once, even when the folder was already
        // open.
        EXPECT_EQ(env.windows->shown, ++shown);
    }
}

// With the key removed, the model cannot tell that the parent "root" is the drive's root. It falls
// back to opening that ID like an ordinary folder, so the folder ID is "root" and not empty.
TEST_F(RevealTest, WithoutTheRootKeyTheParentIsOpenedByItsID) {
    store->setMeta(QStringLiteral("root"), std::nullopt);
    model.reveal(QStringLiteral("b"));
    EXPECT_EQ(model.nav()->folderID(), QStringLiteral("root"));
    EXPECT_EQ(model.nav()->selection(), QSet<QString>{QStringLiteral("b")});
}

TEST_F(RevealTest, NothingHappensForTrashedOrUnknownItemsOrWhenSignedOut) {
    model.reveal(QStringLiteral("t"));
    model.reveal(QStringLiteral("unknown"));
    // The phase changes only after the first two calls, so those are refused because of the item
    // itself. Item "a" could be revealed while signed in, which leaves the phase as the sole
    // reason for the third refusal.
    model.setPhase(AppModel::Phase::signedOut);
    model.reveal(QStringLiteral("a"), versionsSheet);
    EXPECT_EQ(model.nav()->folderID(), std::nullopt);
    EXPECT_TRUE(model.nav()->selection().isEmpty());
    EXPECT_FALSE(model.nav()->sheet().has_value());
    EXPECT_EQ(env.windows->shown, 0);
}

TEST(AppExecutable, PrintsItsVersion) {
    QProcess nubo;
    nubo.start(QStringLiteral(NUBO_APP_EXECUTABLE), {QStringLiteral("--version")});
    // Waits up to 60 seconds. waitForFinished also returns false when the program could not be
    // started, so the checks below run only on a finished process.
    ASSERT_TRUE(nubo.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    EXPECT_EQ(nubo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(nubo.exitCode(), 0);
    EXPECT_EQ(nubo.readAllStandardOutput().trimmed(), QByteArray("Nubo ") + QByteArray(NUBO_VERSION));
}

} // namespace
