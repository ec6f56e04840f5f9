/*
 * Runs an AppModel with a hand-made session against a scripted server and checks what the model
 * does with the server's answers. A feature read comes first: it decides whether the engine gets
 * an event source and which lists are fetched, and a failed read changes nothing. The deposit
 * tests reuse that session with a manual clock to follow which notices are announced and which ids
 * are remembered. The focus tests fill the local mirror and watch what the menu bridge is told as
 * the phase, the navigators and the mirror change. Published focus and posted notices arrive later
 * than the call that causes them, so helpers run the event loop or wait before comparing.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/Navigator.h"
#include "core/api/APIClient.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/ServerMeta.h"
#include "platform/Actor.h"
#include "sync/APIClientTransport.h"
#include "sync/NextEventSource.h"
#include "sync/SyncEngine.h"
#include "tests/app/support/AppTestSupport.h"
#include "testserver/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;

namespace {

// One well-formed grant, and below it one well-formed collection, so a list that was read has size
// 1 and one that was not read stays empty.
const char *grantsBody =
    R"([{"grantId":"g","role":"uploader","owner":{"displayName":"O"},"folder":{"id":"d","name":"D","workspaceName":"W"},"createdAt":"2024-05-01"}])";
const char *collectionsBody = R"([{"id":"c","name":"C","rule":{"match":"all","conditions":[]}}])";

// Builds the valid form of the answer: "api" as a number and "features" as an array of strings.
// The failure cases further down each break one of these points.
QByteArray metaBody(const QStringList &features) {
    return QJsonDocument(
               QJsonObject{{"api", 1}, {"version", "9"}, {"features", QJsonArray::fromStringList(features)}})
        .toJson(QJsonDocument::Compact);
}

// A model with a session set up by hand over a scripted server: a core
// client, a mirror, an engine (not started) on the model's sync thread and a
// second-family client.
class FeaturesTest : public ::testing::Test {
protected:
    FeaturesTest()
        : model(env.environment) {
        // The server has to run before the client is built, because the client takes its base URL.
        server.start();
        env.environment.tokens->writeToken(QStringLiteral("tok"));
        api = std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens, QStringLiteral("t"));
        model.setApi(api);
        auto store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("m/metadata.sqlite")));
        model.setStore(store);
        auto *made = new SyncEngine(api, store, model.network(), env.container.file(QStringLiteral("work")),
                                    QStringLiteral("test"), model.powerSource(), 30);
        // The engine lives on the sync thread from here on, so the fixture reaches it by hopping
        // there and does not call it directly.
        made->moveToThread(model.syncThread());
        // An object must not be deleted from a thread other than its own while events may reach
        // it. deleteLater() hands the deletion to the sync thread, whichever thread drops the last
        // reference.
        engine = std::shared_ptr<SyncEngine>(made, [](SyncEngine *e) { e->deleteLater(); });
        model.setEngine(engine);
        model.setNext(std::make_shared<NextClient>(
            std::make_shared<APIClientTransport>(api, BasicNextTransport::defaultSession())));
    }
    ~FeaturesTest() override {
        // The fixture gives up its own reference before the model stops, so it does not keep the
        // engine alive beyond that. The server goes last, since the model may still be using it
        // while it stops.
        engine.reset();
        awaitStop(model.stop());
        server.stop();
    }

    // Reads the event source on the engine's own thread and waits for the result. The raw pointer
    // stays valid because the fixture holds the engine during the wait, so this must not be called
    // after engine.reset().
    std::shared_ptr<RemoteEventSource> source() {
        SyncEngine *e = engine.get();
        return blockOn(hop(e, [e] { return e->eventSource(); }));
    }
    // Gives the requests as "GET /path" in order of arrival, which lets a test compare both what
    // was asked and in which order.
    QList<QByteArray> paths() const {
        QList<QByteArray> list;
        for (const auto &request : server.requests())
            list.append(request.method + ' ' + request.path());
        return list;
    }
    void answerMeta(const ScriptedReply &reply) { server.enqueue("GET", "/api/v1/meta", reply); }

    TestEnvironment env;
    ScriptedServer server;
    AppModel model;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<SyncEngine> engine;
};

TEST_F(FeaturesTest, TheServersFeaturesGateTheEventSourceAndTheLists) {
    // "collections" is left out and an unknown name is added: the first must cause no request for
    // that list, and the second must do no harm.
    answerMeta(ScriptedReply::json(200, metaBody({"events", "collab", "no-such-feature"})));
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, grantsBody));
    blockOn(model.refreshMeta());
    EXPECT_EQ(model.meta().version, QStringLiteral("9"));
    EXPECT_EQ(paths(), (QList<QByteArray>{"GET /api/v1/meta", "GET /api/v1/shared-with-me"}));
    EXPECT_EQ(model.grants().size(), 1u);
    EXPECT_TRUE(model.collections().empty());
    // The cast shows that the source is of the second family's kind, not merely that one is
    // present.
    const auto installed = std::dynamic_pointer_cast<NextEventSource>(source());
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->idleTimeout(), 60);

    // "events" again: the source stays the one installed.
    server.clearRequests();
    answerMeta(ScriptedReply::json(200, metaBody({"events", "collections"})));
    server.enqueue("GET", "/api/v1/collections", ScriptedReply::json(200, collectionsBody));
    blockOn(model.refreshMeta());
    // Compares pointers: a source rebuilt at each refresh would drop its connection without need.
    EXPECT_EQ(source(), installed);
    EXPECT_EQ(model.collections().size(), 1u);
    EXPECT_EQ(model.grants().size(), 1u); // no longer offered: the list stays as it was
    EXPECT_EQ(paths(), (QList<QByteArray>{"GET /api/v1/meta", "GET /api/v1/collections"}));

    // No "events" any more: the engine only polls.
    answerMeta(ScriptedReply::json(200, metaBody({})));
    blockOn(model.refreshMeta());
    EXPECT_FALSE(source());

    // A server without "/meta" is the first version, without features.
    answerMeta(ScriptedReply::json(200, metaBody({"events"})));
    // The events are switched on again so that the 404 that follows has a source to remove.
    blockOn(model.refreshMeta());
    EXPECT_TRUE(source());
    answerMeta(ScriptedReply::json(404, R"({"error":"not_found","message":"no"})"));
    blockOn(model.refreshMeta());
    EXPECT_EQ(model.meta(), ServerMeta::v1());
    EXPECT_FALSE(source());
}

TEST_F(FeaturesTest, AFailedFeatureReadLeavesEverythingAsItWas) {
    answerMeta(ScriptedReply::json(200, metaBody({"events", "collab", "collections"})));
    server.enqueue("GET", "/api/v1/collections", ScriptedReply::json(200, collectionsBody));
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, grantsBody));
    blockOn(model.refreshMeta());
    // The state to compare with: each failure below must leave exactly this meta and this source.
    const ServerMeta meta = model.meta();
    const std::shared_ptr<RemoteEventSource> installed = source();
    ASSERT_TRUE(installed);

    // One server error, then four answers with status 200 that cannot be used: "api" as a string,
    // "features" as a string, features that are numbers, and a body that is not JSON.
    const ScriptedReply failures[] = {
        ScriptedReply::json(500, R"({"error":"internal","message":"<b>boom</b>"})"),
        ScriptedReply::json(200, R"({"api":"1","version":"9","features":["events"]})"),
        ScriptedReply::json(200, R"({"api":1,"version":"9","features":"events"})"),
        ScriptedReply::json(200, R"({"api":1,"version":"9","features":[1,2]})"),
        ScriptedReply::json(200, "not json"),
    };
    for (const ScriptedReply &failure : failures) {
        server.clearRequests();
        answerMeta(failure);
        blockOn(model.refreshMeta());
        EXPECT_EQ(model.meta(), meta);
        EXPECT_EQ(source(), installed);
        EXPECT_EQ(paths(), QList<QByteArray>{"GET /api/v1/meta"}); // and no list is read
    }
    // Failed list reads keep the lists.
    answerMeta(ScriptedReply::json(200, metaBody({"events", "collab", "collections"})));
    // The two lists fail in different ways, one by an id of the wrong type and one by its status,
    // while the feature read itself succeeds.
    server.enqueue("GET", "/api/v1/collections", ScriptedReply::json(200, R"([{"id":5}])"));
    server.enqueue("GET", "/api/v1/shared-with-me",
                   ScriptedReply::json(503, R"({"error":"x","message":"y"})"));
    blockOn(model.refreshMeta());
    EXPECT_EQ(model.collections().size(), 1u);
    EXPECT_EQ(model.grants().size(), 1u);
}

TEST_F(FeaturesTest, TheTeardownForgetsTheFeaturesAndTheLists) {
    answerMeta(ScriptedReply::json(200, metaBody({"collab"})));
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, grantsBody));
    blockOn(model.refreshMeta());
    ASSERT_EQ(model.grants().size(), 1u);
    // The fixture's reference is dropped first; otherwise the engine would live on after the
    // teardown has let go of it.
    engine.reset();
    blockOn(model.teardown());
    EXPECT_EQ(model.meta(), ServerMeta::v1());
    EXPECT_TRUE(model.grants().empty());
    EXPECT_FALSE(model.next());
    EXPECT_FALSE(model.engine());
    EXPECT_FALSE(model.store());
    // Without a session nothing is asked.
    server.clearRequests();
    blockOn(model.refreshMeta());
    blockOn(model.refreshSharedWithMe());
    EXPECT_TRUE(server.requests().isEmpty());
}

// ---- deposit notices ----

QJsonObject notice(const QString &id, bool read,
                   const QJsonObject &data = {{"name", "Ana"}, {"placed", 2}, {"title", "Devis"}},
                   const QString &kind = QStringLiteral("request.submission")) {
    // The default data gives a complete notice: a name, a count and a title. Tests replace it to
    // see what the text falls back on.
    return QJsonObject{
        {"id", id}, {"kind", kind}, {"data", data}, {"read", read}, {"createdAt", "2024-05-01T10:00:00Z"}};
}

QByteArray notices(const QList<QJsonObject> &list) {
    QJsonArray array;
    for (const QJsonObject &each : list)
        array.append(each);
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Adds a manual clock and the notification helpers to the session. Each check needs its own queued
// answer, and deliver() has to run before the shown notices are counted.
class DepositTest : public FeaturesTest {
protected:
    void answer(const QList<QJsonObject> &list) {
        server.enqueue("GET", "/api/v1/notifications", ScriptedReply::json(200, notices(list)));
    }
    // Runs a check a minute and a moment after the last one.
    void check() {
        // The extra millisecond matters: a check is skipped when exactly sixty seconds have passed
        // since the last one.
        time->advance(60.001);
        blockOn(model.checkDeposits());
    }
    // Reads the remembered ids from the stored settings and not from the model, so it shows what a
    // later start would find.
    QStringList seen() const {
        return model.environment().defaults()->value(AppModel::seenNotificationsKey()).toStringList();
    }
    int requests() const { return int(server.requests().size()); }
    QStringList shownBodies() const {
        QStringList bodies;
        for (const auto &shown : env.notifications->shown)
            bodies.append(readText(shown.body));
        return bodies;
    }
    void deliver() {
        // Notices are posted asynchronously; comparing before the count reaches zero could miss
        // some of them.
        waitUntil([this] { return model.notifier()->pendingPosts() == 0; });
    }

    ManualTime time;
};

// While the settings hold no list of seen ids, a check fills it in silence, so a first start does
// not announce old deposits. From then on a notice is announced if it is a deposit, unread and not
// yet in the list.
TEST_F(DepositTest, TheFirstCheckOnlyRemembersAndLaterOnesAnnounceEachNewUnreadNoticeOnce) {
    answer(
        {notice("n1", false), notice("n2", true), notice("x1", false, {}, QStringLiteral("share.opened"))});
    check();
    deliver();
    EXPECT_TRUE(env.notifications->shown.empty());
    // "x1" is of another kind and is not remembered, whereas "n2" is, although it was already
    // read.
    EXPECT_EQ(seen(), (QStringList{"n1", "n2"}));

    // Of these five, n1 and n2 are known and n4 is already read, which leaves n3 and n5 to
    // announce. The empty name and the missing title of n5 bring in the two fallback wordings.
    answer({notice("n3", false), notice("n1", false), notice("n4", true), notice("n2", true),
            notice("n5", false, {{"name", ""}, {"placed", 3}})});
    check();
    deliver();
    EXPECT_EQ(shownBodies(),
              (QStringList{QStringLiteral("Ana a déposé 2 fichier(s) dans « Devis »."),
                           QStringLiteral("Quelqu’un a déposé 3 fichier(s) dans « un portail ».")}));
    // The ids follow the order of the latest answer, with the known and the already read ones
    // included.
    EXPECT_EQ(seen(), (QStringList{"n3", "n1", "n4", "n2", "n5"}));

    answer({notice("n3", false), notice("n5", false)}); // the same unread notices: nothing new
    check();
    deliver();
    EXPECT_EQ(env.notifications->shown.size(), 2u);
}

TEST_F(DepositTest, ChecksWaitAMinuteUnlessANoticeEventResetTheirClock) {
    answer({});
    check();
    ASSERT_EQ(requests(), 1);
    time->advance(30);
    blockOn(model.checkDeposits());
    time->advance(30); // exactly a minute since the last check: not enough
    blockOn(model.checkDeposits());
    EXPECT_EQ(requests(), 1);
    // Setting the last check to the distant past is how a notice event makes the next check due at
    // once, here without moving the clock.
    model.setLastDepositCheck(AppModel::distantPast());
    answer({});
    blockOn(model.checkDeposits());
    EXPECT_EQ(requests(), 2);

    // A failed request still spends the minute; so does an answer of the wrong shape.
    server.enqueue("GET", "/api/v1/notifications",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"y"})"));
    check();
    server.enqueue(
        "GET", "/api/v1/notifications",
        ScriptedReply::json(
            200,
            R"([{"id":"n","kind":"request.submission","data":[],"read":false,"createdAt":"2024-05-01T10:00:00Z"}])"));
    check();
    EXPECT_EQ(requests(), 4);
    // No time has passed since the malformed answer, so a fifth request would mean that it had not
    // used up its minute.
    blockOn(model.checkDeposits());
    EXPECT_EQ(requests(), 4);
    // The malformed notice had an id, but the answer was dropped as a whole and "n" was not
    // remembered.
    EXPECT_TRUE(seen().isEmpty());

    // Switched off, or without a core client: no request.
    model.settings()->setNotifyDeposits(false);
    // The clock moves past the minute again, so the switch alone explains why no request is made.
    check();
    EXPECT_EQ(requests(), 4);
}

TEST_F(DepositTest, TheNewestAnswersIdsAreKeptWhenMoreThanFiveHundredAreKnown) {
    QStringList old;
    for (int i = 0; i < 600; ++i)
        old.append(QStringLiteral("old-%1").arg(i));
    {
        // The inner block releases the settings object before the check reads the key.
        auto defaults = model.environment().defaults();
        defaults->setValue(AppModel::seenNotificationsKey(), old);
    }
    QList<QJsonObject> answerList;
    // The answer repeats old-599, old-598 and old-597, the end of the stored list, which a plain
    // cut at 500 would lose.
    for (int i = 0; i < 3; ++i)
        answerList.append(notice(QStringLiteral("old-%1").arg(599 - i), true));
    answerList.append(notice(QStringLiteral("new"), false));
    answer(answerList);
    check();
    const QStringList kept = seen();
    ASSERT_EQ(kept.size(), 500);
    // The four ids of the answer come first and leave 496 places for the older ones, which follow
    // in their stored order from old-0.
    EXPECT_EQ(kept.mid(0, 4), (QStringList{"old-599", "old-598", "old-597", "new"}));
    EXPECT_EQ(kept.at(4), QStringLiteral("old-0"));
    // The ids the server still returns are known: they are not announced again.
    answer(answerList);
    check();
    deliver();
    // The one notice is "new", from the first of the two checks. Since the key already existed,
    // that check did not count as a silent first one.
    EXPECT_EQ(env.notifications->shown.size(), 1u);
}

TEST_F(DepositTest, JunkUnderTheSeenKeyCountsAsAKeyWithoutIds) {
    {
        auto defaults = model.environment().defaults();
        // A number where a list of ids belongs. The key exists, so the check announces n1 and does
        // not just remember it.
        defaults->setValue(AppModel::seenNotificationsKey(), 42);
    }
    // Each value has the wrong type: the name and the title fall back on their wordings and the
    // count becomes 0, but the notice is still shown.
    answer({notice("n1", false, {{"name", 7}, {"placed", "many"}, {"title", QJsonValue::Null}})});
    check();
    deliver();
    EXPECT_EQ(shownBodies(),
              QStringList{QStringLiteral("Quelqu’un a déposé 0 fichier(s) dans « un portail ».")});
    EXPECT_EQ(seen(), QStringList{"n1"});
}

// ---- the key window's focus ----

class FocusTest : public FeaturesTest {
protected:
    FocusTest() {
        DriveItem root;
        root.id = QStringLiteral("root");
        root.kind = ItemKind::folder;
        DriveItem live;
        live.id = QStringLiteral("L");
        live.parentID = QStringLiteral("root");
        live.rev = 1;
        // A copy of the live item, so the two differ in nothing but the id and the trash date.
        DriveItem trashed = live;
        trashed.id = QStringLiteral("T");
        trashed.trashedAt = Date::fromSeconds(1);
        model.store()->upsert({root, live, trashed});
        // The mirror's "root" entry names the root folder; without it the drive section has no
        // folder, as the end of the next test shows.
        model.store()->setMeta(QStringLiteral("root"), QStringLiteral("root"));
    }
    std::optional<WindowFocus> published() {
        // The focus is recomputed in a later turn of the event loop, so pending events have to run
        // before the bridge is read.
        QCoreApplication::processEvents();
        return model.menuBridge()->focus();
    }
};

TEST_F(FocusTest, TheFocusFollowsWhatItReads) {
    model.setPhase(AppModel::Phase::signedOut);
    model.publishFocus();
    EXPECT_EQ(model.windowFocus(), std::nullopt);
    EXPECT_EQ(published(), std::nullopt);

    model.setPhase(AppModel::Phase::signedIn);
    ASSERT_TRUE(published());
    EXPECT_TRUE(published()->hasFolder);
    EXPECT_EQ(published()->section, SidebarItem::drive);

    model.nav()->setSection(SidebarItem::recent);
    EXPECT_FALSE(published()->hasFolder); // the root is known, but this is no folder view
    model.nav()->navigate(QStringLiteral("L"), Navigator::Direction::deeper);
    EXPECT_EQ(published()->folderID, QStringLiteral("L"));
    EXPECT_TRUE(published()->canGoBack);

    // An id the mirror does not hold is not counted until the mirror has it
    // (a listing from the beginning brings it back): the commands act on the
    // mirror's items.
    model.nav()->setSelection({QStringLiteral("L"), QStringLiteral("unknown")});
    EXPECT_EQ(published()->selectionCount, 1);
    EXPECT_FALSE(published()->selectionHasTrashed);
    model.nav()->setSelection({QStringLiteral("unknown")});
    EXPECT_EQ(published()->selectionCount, 0);
    // Copies L under the missing id, so the item that appears in the mirror is an ordinary live
    // one.
    DriveItem unknown = *model.store()->item(QStringLiteral("L"));
    unknown.id = QStringLiteral("unknown");
    model.store()->upsert({unknown});
    // Writing to the mirror does not by itself refresh the focus; the new revision is what makes
    // the model count the selection again.
    model.bumpRevision();
    EXPECT_EQ(published()->selectionCount, 1);
    model.nav()->setSelection({QStringLiteral("L"), QStringLiteral("unknown")});
    EXPECT_EQ(published()->selectionCount, 2);
    model.nav()->setSelection({QStringLiteral("L"), QStringLiteral("T")});
    EXPECT_TRUE(published()->selectionHasTrashed);

    model.setLocked(true);
    model.settings()->setSyncPaused(true);
    model.setFinderRegistered(true);
    // Registered but not enabled: both are needed before the focus reports it as ready.
    EXPECT_FALSE(published()->finderReady);
    model.setFinderEnabled(true);
    const WindowFocus focus = *published();
    EXPECT_TRUE(focus.locked);
    EXPECT_TRUE(focus.paused);
    EXPECT_TRUE(focus.finderReady);

    // A change of the mirror is seen at the next revision.
    model.store()->setMeta(QStringLiteral("root"), std::nullopt);
    // The root is already gone from the mirror, but the published focus still dates from the
    // previous revision.
    EXPECT_TRUE(published()->hasFolder);
    model.bumpRevision();
    EXPECT_FALSE(published()->hasFolder);
}

TEST_F(FocusTest, TheKeyWindowsNavigatorIsFollowedAndTheBridgeToldOnlyOfRealChanges) {
    model.setPhase(AppModel::Phase::signedIn);
    model.publishFocus();
    // The spy is attached after the first publication, so its count covers the changes made below.
    QSignalSpy changes(model.menuBridge(), &MenuBridge::focusChanged);
    auto window = std::make_unique<QObject>();
    // The first claim gets the model's primary navigator, and the second gets one of its own. Both
    // are tied to the window object, whose end releases them.
    Navigator *second = model.claimNavigator(window.get()); // the primary one
    Navigator *third = model.claimNavigator(window.get());
    ASSERT_NE(second, third);
    third->setSelection({QStringLiteral("L")});
    published();
    // A selection was made, but in a navigator that is not the active one, so the bridge has
    // nothing to report.
    EXPECT_EQ(changes.count(), 0); // not the key window's

    model.setActiveNav(third);
    EXPECT_EQ(published()->selectionCount, 1);
    EXPECT_EQ(changes.count(), 1);
    third->setSelection({QStringLiteral("L"), QStringLiteral("T")});
    EXPECT_EQ(published()->selectionCount, 2);
    model.nav()->setSelection({QStringLiteral("T")}); // the primary one is not followed now
    published();
    EXPECT_EQ(changes.count(), 2);

    // Several changes in one turn make one recompute; a change back to the same focus tells nobody.
    third->setSelection({});
    // Cleared and restored before the event loop runs: the recompute sees L and T again, finds the
    // same focus and sends no signal.
    third->setSelection({QStringLiteral("L"), QStringLiteral("T")});
    published();
    EXPECT_EQ(changes.count(), 2);

    // The key window's navigator goes away: the primary one is used again.
    window.reset();
    // The count drops from 2 to 1: it now comes from the primary navigator, where T was selected
    // while nobody followed it.
    EXPECT_EQ(published()->selectionCount, 1);
    model.nav()->setSelection({});
    EXPECT_EQ(published()->selectionCount, 0);
}

TEST_F(FocusTest, AdministratorsAreAccountsWhoseRoleIsExactlyAdmin) {
    // The role is compared exactly, so a capital letter or a trailing space is enough to fail. The
    // first row stands for having no account at all.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false},
        {QStringLiteral("admin"), true},
        {QStringLiteral("Admin"), false},
        {QStringLiteral("admin "), false},
        {QStringLiteral("user"), false},
    };
    for (const auto &[role, admin] : cases) {
        if (role)
            model.setAccount(Account{QStringLiteral("u"), QString(), QString(), *role, QString()});
        else
            model.setAccount(std::nullopt);
        EXPECT_EQ(model.isAdmin(), admin);
    }
}

} // namespace
