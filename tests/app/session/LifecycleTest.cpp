/*
 * Drives an AppModel through sign-in, restart, offline start, failed start, account change,
 * sign-out and stop, against an in-process or scripted server, and checks what each leaves in
 * memory, on disk, in the settings and in the token store. The fixture holds one environment that
 * outlives the models: a test alters it, then builds a new model to see the change. Time is the
 * test's own, so code that waits on the clock moves only when a test advances it. The engine lives
 * on the sync thread, so tests question it through hop() rather than calling it directly.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Notifier.h"
#include "app/model/ThumbnailStore.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "core/model/Listing.h"
#include "core/sharedconfig/SharedConfig.h"
#include "core/store/MetadataStore.h"
#include "platform/Actor.h"
#include "sync/SyncEngine.h"
#include "sync/SyncStatus.h"
#include "tests/app/session/SessionFixture.h"
#include "testserver/ScriptedServer.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;
using Call = MemoryProviderDomains::Call;

namespace {

// Expected whenever the server answers properly but grants no session; in these tests it comes
// together with a deleted token.
const QString closedByServer = QStringLiteral("La session de cet appareil a été fermée. Reconnectez-vous.");
// Built from the error itself, so the comparison follows that error's wording instead of repeating
// it here.
const QString offlineText = DriveError::offline(QString()).errorDescription();

// A background task of the model that keeps the session's engine across a
// hop to it and a wait for `reply` (an answer that may never come), then
// counts itself in `ended`.
QCoro::Task<void> holdEngineUntil(std::shared_ptr<SyncEngine> engine, Completion<void> reply,
                                  std::shared_ptr<int> ended) {
    // The shared_ptr parameter lives in the coroutine frame, so the engine stays alive across both
    // awaits and until the frame is destroyed, even if the model has dropped its own reference.
    SyncEngine *e = engine.get();
    auto call = hop(e, [] {});
    co_await std::move(call);
    co_await reply;
    ++*ended;
}

// The Completion is taken by value, so the frame owns its copy; resolving the caller's copy still
// wakes this one, since copies share their state.
QCoro::Task<void> awaitReply(Completion<void> reply) {
    co_await reply;
}

// A token store whose deletion fails, as a locked keyring's would.
class StuckTokenStore : public MemoryTokenStore {
public:
    using MemoryTokenStore::MemoryTokenStore;
    // Throws without calling the base method, so the token stays stored, and the sign-out has to
    // carry on past the exception.
    void deleteToken() override {
        throw DriveError::local(QStringLiteral("trousseau : suppression impossible (9)"));
    }
};

// Adds to the session fixture the link between the server's changes and its event channel, a
// restart, a clock-driven runner and a counter of sign-in state requests.
class LifecycleTest : public SessionTest {
protected:
    // Each change in the server's core is passed on as an event carrying the new head. The head
    // that exists already is published once by hand, without waiting for a change.
    LifecycleTest() {
        server.core.setChangeObserver([this](qint64 head) { server.next.publishChange(head); });
        server.next.publishChange(server.core.head());
    }

    // Takes the directory part of the database path, which depends on both the server address and
    // the account. The path is worked out from text alone, so it can be asked for before the
    // mirror exists or after it is deleted.
    QString mirrorFolder() const {
        return QFileInfo(
                   SharedConfig::databasePath(env.container.path(), server.server.baseUrl(), accountID()))
            .absolutePath();
    }
    // The name may contain slashes: "cache/thumbnails" gives a path two levels below the
    // container.
    QString folder(const QString &name) const { return env.container.path() + u'/' + name; }
    // Goes through the current model, so one must exist, even if it is signed out or torn down.
    // The caller owns the returned object.
    std::unique_ptr<QSettings> defaults() const { return model->environment().defaults(); }
    // Runs `task` while the clock moves a second at a time (the client's retries wait on it).
    void runWhileTimePasses(QCoro::Task<void> task) {
        // The task reports its end through this flag, which is also what stops the loop from
        // moving the clock any further.
        bool done = false;
        flagWhenDone(std::move(task), &done);
        // Each round first leaves the task some real time to progress, and moves the clock only if
        // it is still waiting; at most 60 seconds of clock time pass in all.
        for (int i = 0; i < 60 && !done; ++i) {
            waitUntil([&done] { return done; }, 100);
            if (!done) time->advance(1);
        }
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller's
        // own checks still run.
        ASSERT_TRUE(done);
    }
    // A new model on the same container and token store, as a restart makes it.
    void restart() {
        // The stop must finish first: the assignment below builds the new model before it destroys
        // the old one, so without it both would have the same mirror in use for a moment.
        awaitStop(model->stop());
        model = std::make_unique<AppModel>(env.environment);
    }
    int authStateRequests() const { return authStates.load(); }
    // Uses the server's fault hook merely to look at requests: an empty Fault is returned, and the
    // requests are answered as usual. It has to be installed before the requests that are to be
    // counted.
    void countAuthStates() {
        server.server.setFaultPlan([this](const httplib::Request &request) {
            if (request.path == "/api/v1/auth/state") ++authStates;
            return testserver::DriveServer::Fault{};
        });
    }

    // Atomic because the hook increments it while the server handles a request, and the test reads
    // it from its own thread.
    std::atomic<int> authStates = 0;
};

TEST_F(LifecycleTest, ADeviceCodeSignInStartsASessionThatSyncsAndFollowsRemoteChanges) {
    // The fixture starts with a usable token; without this the bootstrap would sign in at once and
    // no device code would be needed.
    tokens().deleteToken();
    blockOn(model->bootstrap());
    ASSERT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_FALSE(model->loginError());
    // The client exists while signed out, since the device link itself has to talk to the server.
    ASSERT_TRUE(model->api());

    server.core.setDeviceApproval(
        [](const testserver::DeviceLinkInfo &) { return testserver::DeviceDecision::approve; });
    model->startDeviceLink();
    // The sign-in waits on the test's clock, so real waiting alone would not end it. Each round
    // allows a short real wait, then one second of clock time, 20 at most.
    for (int i = 0; i < 20 && model->phase() != AppModel::Phase::signedIn; ++i) {
        waitUntil([this] { return model->phase() == AppModel::Phase::signedIn; }, 200);
        if (model->phase() != AppModel::Phase::signedIn) time->advance(1);
    }
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    ASSERT_TRUE(waitForFirstPass());

    // The session's parts and what it wrote.
    EXPECT_EQ(model->account()->id, accountID());
    EXPECT_TRUE(model->quota());
    EXPECT_TRUE(model->store() && model->engine() && model->next());
    // The engine belongs to the sync thread, which is why the other tests reach it through hop().
    EXPECT_EQ(model->engine()->thread(), model->syncThread());
    EXPECT_EQ(model->sessionTaskCount(), 5);
    EXPECT_EQ(model->store()->rootID(), server.core.rootId());
    EXPECT_EQ(defaults()->value(QStringLiteral("accountID")).toString(), accountID());
    // The account is saved as JSON that decodes to an equal value; a start with the server down
    // depends on this copy.
    EXPECT_EQ(json::decode<Account>(defaults()->value(QStringLiteral("account")).toByteArray()),
              *model->account());
    EXPECT_EQ(defaults()->value(QStringLiteral("finderDomainAccount")).toString(), accountID());
    // Both folders must be private to the user. The owner's three bits must all be set, while a
    // single group or other bit is enough to fail: 0700 passes, 0750 does not.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (const QString &name : {QStringLiteral("work"), QStringLiteral("cache")}) {
        const QFile::Permissions permissions = QFileInfo(folder(name)).permissions();
        EXPECT_TRUE(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            << name.toStdString();
        EXPECT_FALSE(permissions & others) << name.toStdString();
    }
    EXPECT_EQ(model->thumbnails()->directory(), folder(QStringLiteral("cache/thumbnails")));
    EXPECT_TRUE(model->finderRegistered());
    EXPECT_TRUE(model->finderEnabled());
    EXPECT_TRUE(model->notifier()->asked());
    // Searched for one call instead of compared as a whole, so further resolved errors do not fail
    // the test.
    const auto resolved = env.domains->callsOf(QStringLiteral("signalErrorResolved"));
    EXPECT_NE(std::find(resolved.cbegin(), resolved.cend(),
                        Call{QStringLiteral("signalErrorResolved"),
                             {QStringLiteral("nubo"), QStringLiteral("-1000")}}),
              resolved.cend());
    EXPECT_TRUE(waitUntil([this] { return model->status().events == EventListener::Channel::stream; }));

    // A change made elsewhere reaches the mirror through the live events.
    const qint64 revision = model->revision();
    const QString id = server.core.addFile(QStringLiteral("d’ailleurs.txt"), "bonjour");
    server.next.publishChange(server.core.head());
    ASSERT_TRUE(waitUntil([&] { return model->item(id).has_value() && model->revision() > revision; }));
    EXPECT_EQ(model->item(id)->name, QStringLiteral("d’ailleurs.txt"));
}

TEST_F(LifecycleTest, ARestartRestoresTheSessionFromTheStoredToken) {
    countAuthStates();
    startSession();
    const QString id = server.core.addFile(QStringLiteral("a.txt"), "a");
    SyncEngine *engine = model->engine().get();
    // poke() has to run on the engine's own thread; the wait that follows makes sure the file is
    // in the mirror before the restart.
    blockOn(hop(engine, [engine] { engine->poke(); }));
    ASSERT_TRUE(waitUntil([&] { return model->item(id).has_value(); }));

    restart();
    // Taken after the restart, because the first session has already made requests of its own.
    const int before = authStateRequests();
    // Two windows start at once: one bootstrap runs.
    QCoro::Task<void> first = model->bootstrap();
    // A QCoro task starts running when it is called, so the first bootstrap is under way when this
    // second one begins. Both must complete, yet together they may add only one request.
    blockOn(model->bootstrap());
    blockOn(std::move(first));
    EXPECT_EQ(authStateRequests(), before + 1);
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    EXPECT_EQ(model->account()->id, accountID());
    EXPECT_TRUE(model->item(id).has_value()); // the same mirror, opened again
    EXPECT_FALSE(model->loginError());
    EXPECT_TRUE(model->menuBridge() != nullptr);
}

TEST_F(LifecycleTest, ARestartRestoresTheSessionFromTheKeyring) {
    // The random part of the name gives each run its own keyring entry, so runs do not meet each
    // other's tokens or a real one.
    auto keyring = std::make_shared<KeychainTokenStore>(
        QStringLiteral("org.nubo.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces),
        QStringLiteral("device-session"));
    keyring->writeToken(server.server.devToken());
    // Must be set before the model is built, since the model is given its environment at
    // construction.
    env.environment.tokens = keyring;
    model = std::make_unique<AppModel>(env.environment);
    blockOn(model->bootstrap());
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    ASSERT_TRUE(waitForFirstPass());

    restart();
    blockOn(model->bootstrap());
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    // Signing out also removes the entry this test wrote to the real keyring.
    blockOn(model->signOut());
    EXPECT_EQ(keyring->readToken(), std::nullopt);
    EXPECT_FALSE(model->banner());
}

TEST_F(LifecycleTest, WithTheServerDownTheSavedAccountOpensTheSessionWithoutQuota) {
    startSession();
    restart();
    // Stopped only after the first session has saved its account; the new model then has nothing
    // but the settings, the token and the mirror to start from.
    server.server.stop();
    runWhileTimePasses(model->bootstrap());
    ASSERT_EQ(model->phase(), AppModel::Phase::signedIn);
    EXPECT_EQ(model->account()->id, accountID());
    // The quota is unknown here because it comes from the server, unlike the account, which is
    // restored from the settings.
    EXPECT_FALSE(model->quota());
    EXPECT_FALSE(model->loginError());
    EXPECT_TRUE(tokens().readToken());
}

TEST_F(LifecycleTest, WithTheServerDownAnUnusableSavedAccountLeadsToTheSignIn) {
    startSession();
    // A teardown, not a sign-out: it ends the session but leaves the saved account and the token,
    // both of which the cases below need.
    blockOn(model->teardown());
    server.server.stop();
    const QByteArray saved = defaults()->value(QStringLiteral("account")).toByteArray();
    struct Case {
        const char *name;
        // Nullopt means the key is absent from the settings, which is a different case from a key
        // holding a bad value.
        std::optional<QVariant> account;
        std::optional<QVariant> id;
    };
    // The saved account counts only if it decodes and its id matches the separately saved one. In
    // the last case the list holds the right id, and QVariant::toString() would turn a one-item
    // list into that very text, so it tells a check of the type from a mere conversion.
    const std::vector<Case> cases = {
        {"no account", std::nullopt, accountID()},
        {"not JSON", QByteArray("{nope"), accountID()},
        {"wrong types", QByteArray(R"({"id":7,"email":"a","display_name":"b","role":"c","locale":"d"})"),
         accountID()},
        {"another id", saved, QStringLiteral("someone-else")},
        {"no id", saved, std::nullopt},
        {"an id that is no text", saved, QVariant(QStringList{accountID()})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope destroys this QSettings, which writes its changes out, before the
            // new model reads them.
            const auto suite = defaults();
            suite->remove(QStringLiteral("account"));
            suite->remove(QStringLiteral("accountID"));
            if (c.account) suite->setValue(QStringLiteral("account"), *c.account);
            if (c.id) suite->setValue(QStringLiteral("accountID"), *c.id);
        }
        model = std::make_unique<AppModel>(env.environment);
        runWhileTimePasses(model->bootstrap());
        EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
        EXPECT_EQ(model->loginError(), offlineText);
        EXPECT_TRUE(tokens().readToken()); // kept for when the server is back
    }
}

TEST_F(LifecycleTest, ATokenTheServerNoLongerKnowsIsDeleted) {
    // A token is present but unknown to the server, so the refusal comes from its answer and not
    // from an empty store.
    tokens().writeToken(QStringLiteral("forgotten"));
    blockOn(model->bootstrap());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_EQ(model->loginError(), closedByServer);
    EXPECT_FALSE(tokens().readToken());
}

TEST_F(LifecycleTest, TheSignInStateAnswersAreReadStrictly) {
    ScriptedServer scripted;
    scripted.start();
    // Only models built after this talk to the scripted server, which is why each case below makes
    // its own.
    env.environment.serverURL = scripted.baseUrl();
    struct Case {
        const char *name;
        QByteArray answer;
        bool tokenKept;
        // Compared only when the token is deleted; for the other cases the start of the message is
        // checked instead.
        QString error;
    };
    // A readable answer that grants no session, even a contradictory one, costs the token. An
    // answer of the wrong shape says nothing about the session, so the token is kept and the error
    // is shown.
    const Case cases[] = {
        {"authenticated without a user", R"({"authenticated":true})", false, closedByServer},
        {"not authenticated with a user",
         R"({"authenticated":false,"user":{"id":"u","email":"e","display_name":"d","role":"r","locale":"fr"}})",
         false, closedByServer},
        {"a flag that is no Boolean", R"({"authenticated":"yes"})", true, QString()},
        {"a user of the wrong shape", R"({"authenticated":true,"user":"u"})", true, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the round before may have deleted it.
        tokens().writeToken(QStringLiteral("tok"));
        scripted.enqueue("GET", "/api/v1/auth/state", ScriptedReply::json(200, c.answer));
        model = std::make_unique<AppModel>(env.environment);
        blockOn(model->bootstrap());
        EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
        EXPECT_EQ(tokens().readToken().has_value(), c.tokenKept);
        ASSERT_TRUE(model->loginError());
        if (c.tokenKept)
            EXPECT_TRUE(model->loginError()->startsWith(QStringLiteral("Réponse inattendue du serveur")));
        else
            EXPECT_EQ(model->loginError(), c.error);
    }
    scripted.stop();
}

TEST_F(LifecycleTest, WithoutATokenOrWithARefusedAddressNothingIsAsked) {
    countAuthStates();
    tokens().deleteToken();
    blockOn(model->bootstrap());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_FALSE(model->loginError());
    EXPECT_EQ(authStateRequests(), 0);

    env.environment.serverURL = QUrl(QStringLiteral("http://drive.example.org/"));
    model = std::make_unique<AppModel>(env.environment);
    blockOn(model->bootstrap());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_FALSE(model->api());
    EXPECT_EQ(model->loginError(), QStringLiteral("le serveur doit être joint en HTTPS"));
    // Without a client there is nothing to link with, so the request must leave no task behind.
    model->startDeviceLink();
    EXPECT_FALSE(model->hasLinkTask());
}

TEST_F(LifecycleTest, AMirrorThatCannotBeOpenedShowsWhy) {
    // Only the parent is created; a plain file then takes the name of the mirror folder. For a
    // mirror in /c/a/b, the folder /c/a is made and b becomes a file, so the database has nowhere
    // to go.
    QDir().mkpath(QFileInfo(mirrorFolder()).absolutePath());
    writeFile(mirrorFolder(), "a file where the folder belongs");
    blockOn(model->bootstrap());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    ASSERT_TRUE(model->loginError());
    EXPECT_TRUE(model->loginError()->startsWith(QStringLiteral("Impossible d’ouvrir la base locale : ")))
        << model->loginError()->toStdString();
    EXPECT_FALSE(model->store());
    EXPECT_FALSE(model->engine());
    EXPECT_EQ(model->sessionTaskCount(), 0);
    // The account id is in the settings even though the session failed to open.
    EXPECT_EQ(defaults()->value(QStringLiteral("accountID")).toString(), accountID());
}

TEST_F(LifecycleTest, AnotherAccountsFinderLocationIsRemovedFirst) {
    // Together with the registered domain below, this makes the location look like one left by
    // another account; keptFolder is what its removal reports as saved.
    defaults()->setValue(QStringLiteral("finderDomainAccount"), QStringLiteral("someone-else"));
    env.domains->registerDomain(QStringLiteral("nubo"));
    env.domains->keptFolder = QStringLiteral("/home/u/Nubo (conservé)");
    startSession();
    const auto removes = env.domains->callsOf(QStringLiteral("remove"));
    ASSERT_EQ(removes.size(), 1u);
    ASSERT_TRUE(model->banner());
    EXPECT_FALSE(model->banner()->isError);
    EXPECT_EQ(model->banner()->text,
              QStringLiteral(
                  "L’emplacement du gestionnaire de fichiers appartenait à un autre compte : il a été recréé. Les "
                  "modifications "
                  "non envoyées sont conservées dans /home/u/Nubo (conservé)."));
    EXPECT_EQ(defaults()->value(QStringLiteral("finderDomainAccount")).toString(), accountID());
    EXPECT_TRUE(model->finderRegistered()); // added again

    // The same account again: nothing removed, no banner.
    model->setBanner(std::nullopt);
    startSession();
    // Still the one removal from before: the recorded owner now matches the account.
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("remove")).size(), 1u);
    EXPECT_FALSE(model->banner());
}

TEST_F(LifecycleTest, ANewSessionReplacesTheOldOneAndTheSettingsShapeItsStart) {
    // Both settings are made before the session starts, as this part is about what the start
    // itself reads.
    model->settings()->setSyncPaused(true);
    model->settings()->setBiometricLock(true);
    startSession();
    // Holding the first engine keeps it alive after its replacement, so that it can still be asked
    // whether it is running.
    const std::shared_ptr<SyncEngine> first = model->engine();
    EXPECT_TRUE(model->locked());
    SyncEngine *e = first.get();
    EXPECT_TRUE(blockOn(hop(e, [e] { return e->isPaused() && e->isStarted(); })));
    EXPECT_EQ(model->status().phase, SyncPhase::paused());

    model->settings()->setSyncPaused(false);
    startSession();
    EXPECT_NE(model->engine(), first);
    // Here e still points to the replaced engine, which must have been stopped; it is moved to the
    // new one two lines further down.
    EXPECT_FALSE(blockOn(hop(e, [e] { return e->isStarted(); })));
    EXPECT_EQ(model->sessionTaskCount(), 5);
    e = model->engine().get();
    EXPECT_FALSE(blockOn(hop(e, [e] { return e->isPaused(); })));

    // Pausing and resuming reach the running engine and the setting.
    blockOn(model->setPaused(true));
    EXPECT_TRUE(model->settings()->syncPaused());
    EXPECT_TRUE(blockOn(hop(e, [e] { return e->isPaused(); })));
    blockOn(model->setPaused(false));
    EXPECT_FALSE(blockOn(hop(e, [e] { return e->isPaused(); })));
}

TEST_F(LifecycleTest, SignOutLeavesNothingOfTheAccountBehind) {
    startSession();
    const QString mirror = mirrorFolder();
    // Without this check, the mirror's absence after the sign-out would prove nothing.
    ASSERT_TRUE(QFileInfo::exists(mirror));
    writeFile(folder(QStringLiteral("cache/copies/x.txt")), "copy");
    env.domains->keptFolder = QStringLiteral("/home/u/gardé");
    // Copied now, since the store is empty after the sign-out and the value is needed to look it
    // up on the server.
    const QString token = *tokens().readToken();
    QSignalSpy phases(model.get(), &AppModel::phaseChanged);

    blockOn(model->signOut());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_FALSE(QFileInfo::exists(mirror));
    EXPECT_FALSE(QFileInfo::exists(folder(QStringLiteral("work"))));
    EXPECT_FALSE(QFileInfo::exists(folder(QStringLiteral("cache"))));
    for (const char *key : {"accountID", "account", "finderDomainAccount"})
        EXPECT_FALSE(defaults()->contains(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(tokens().readToken());
    {
        // The server's own threads use the same state, so it is read under its mutex.
        std::lock_guard lock(server.server.state().mutex);
        EXPECT_FALSE(server.server.state().tokens.contains(token)); // logged out on the server
    }
    EXPECT_FALSE(model->account());
    EXPECT_FALSE(model->quota());
    EXPECT_FALSE(model->store() || model->engine() || model->next());
    EXPECT_EQ(model->status(), SyncStatus());
    EXPECT_TRUE(model->transfers().empty());
    EXPECT_TRUE(model->sharedIDs().isEmpty());
    EXPECT_FALSE(model->finderRegistered());
    EXPECT_EQ(model->sessionTaskCount(), 0);
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text,
              QStringLiteral("Des modifications non envoyées ont été conservées dans /home/u/gardé."));
    EXPECT_FALSE(model->banner()->isError);
    // Sign-out goes through many steps but announces the phase change once.
    EXPECT_EQ(phases.count(), 1);
    EXPECT_TRUE(model->api()); // kept for the next sign-in
}

TEST_F(LifecycleTest, ATokenThatCannotBeDeletedIsSaidAlongsideTheKeptChanges) {
    const QString tokenText = QStringLiteral("Déconnexion : le jeton n’a pas pu être effacé du trousseau ; "
                                             "cet appareil est peut-être encore connecté.");
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept);
        // A new token for each round, because signing out closes the earlier one on the server
        // even though the local deletion fails.
        env.environment.tokens = std::make_shared<StuckTokenStore>(issueToken());
        env.domains->keptFolder = kept ? std::optional<QString>(QStringLiteral("/k")) : std::nullopt;
        model = std::make_unique<AppModel>(env.environment);
        startSession();
        blockOn(model->signOut());
        ASSERT_TRUE(model->banner());
        // The failed deletion makes the banner an error in both rounds, whereas kept changes alone
        // give a plain notice. With a kept folder, its sentence comes first and the token's
        // follows in the same banner.
        EXPECT_TRUE(model->banner()->isError);
        EXPECT_EQ(model->banner()->text,
                  kept ? QStringLiteral("Des modifications non envoyées ont été conservées dans /k. ") +
                             tokenText
                       : tokenText);
        // The rest of the sign-out went on.
        EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
        EXPECT_FALSE(QFileInfo::exists(mirrorFolder()));
        EXPECT_FALSE(defaults()->contains(QStringLiteral("accountID")));
    }
}

TEST_F(LifecycleTest, SigningOutWithoutASessionStillClearsTheMachine) {
    writeFile(folder(QStringLiteral("work/left.bin")), "x");
    writeFile(folder(QStringLiteral("cache/left.bin")), "x");
    // The saved ids belong to no current account, and no bootstrap has run: clearing must not
    // depend on a session or on a matching id.
    defaults()->setValue(QStringLiteral("accountID"), QStringLiteral("old"));
    defaults()->setValue(QStringLiteral("finderDomainAccount"), QStringLiteral("old"));
    env.domains->registerDomain(QStringLiteral("nubo"));
    blockOn(model->signOut());
    EXPECT_EQ(model->phase(), AppModel::Phase::signedOut);
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("remove")).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(folder(QStringLiteral("work"))));
    EXPECT_FALSE(QFileInfo::exists(folder(QStringLiteral("cache"))));
    EXPECT_FALSE(defaults()->contains(QStringLiteral("accountID")));
    EXPECT_FALSE(defaults()->contains(QStringLiteral("finderDomainAccount")));
}

// The application's end: stop() tears the session down, then waits for the
// model's background tasks while events still run, so that none is left
// suspended holding the engine when the model goes; a task whose await never
// ends is given up on after the grace period of the clock, and nothing new
// starts once the model is stopping.
TEST_F(LifecycleTest, StopWaitsForTheBackgroundTasksAndGivesUpOnOneThatHangs) {
    startSession();
    // A weak reference, so the test can see when the last owner lets go without being one itself.
    const std::weak_ptr<SyncEngine> engine = model->engine();
    const Completion<void> late;
    const Completion<void> never;
    const auto ended = std::make_shared<int>(0);
    for (const Completion<void> &reply : {late, never})
        model->adopt(QStringLiteral("held"), holdEngineUntil(model->engine(), reply, ended));
    ASSERT_EQ(model->backgroundTaskCount(), 2);

    bool stopped = false;
    // Started but not awaited, so that the stages of the stop can be observed one by one.
    flagWhenDone(model->stop(), &stopped);
    // The session goes first: the model has already dropped its engine while the two tasks still
    // keep it alive.
    ASSERT_TRUE(waitUntil([&] { return !model->engine() && model->sessionTaskCount() == 0; }));
    // Lets pending events run, so that the flag being false means stop() is really waiting and not
    // just that its end has yet to be noticed.
    settle();
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(engine.expired());
    const Completion<void> later;
    // Handed over while stopping: the count stays at 2, so the model did not take this task on.
    model->adopt(QStringLiteral("after"), awaitReply(later));
    EXPECT_EQ(model->backgroundTaskCount(), 2);
    later.resolve();

    late.resolve();
    ASSERT_TRUE(waitUntil([&] { return *ended == 1; }));
    settle();
    EXPECT_FALSE(stopped);
    // One second short of the grace period the stop must still wait. The clock has not moved since
    // stop() was called, so the next single second completes the period exactly.
    time->advance(AppModel::stopGraceSeconds - 1);
    settle();
    EXPECT_FALSE(stopped);
    time->advance(1);
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    // Giving up does not end the hanging task: it is still counted, and it still holds the engine.
    EXPECT_EQ(model->backgroundTaskCount(), 1);

    // The reply that comes after all ends the last task; then nothing holds the engine.
    never.resolve();
    ASSERT_TRUE(waitUntil([&] { return *ended == 2; }));
    EXPECT_EQ(model->backgroundTaskCount(), 0);
    // The task's frame, which holds the engine, goes once the task has
    // counted itself.
    EXPECT_TRUE(waitUntil([&] { return engine.expired(); }));
}

} // namespace
