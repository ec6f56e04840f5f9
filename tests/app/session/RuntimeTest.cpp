/*
 * Checks how the app model reacts to what goes on around it: engine statuses, transfer events,
 * network reports, the file-manager extension's requests and server notices. The first tests build
 * a model over fakes and call its handlers directly, then read banners, notifications and the
 * calls recorded by the fake provider domains. The next group adds a mirror database, through
 * which the extension and the model exchange text keys such as ui_request and shared_ids. The last
 * group runs a real session with its engine and a test server, where results arrive from other
 * tasks, so those tests act first and then poll with waitUntil. Time is a manual clock moved by
 * the tests, so ages and timers are exact, while the few qWait calls spend real time to show that
 * nothing happens.
 */
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/Notifier.h"
#include "app/model/SheetKind.h"
#include "core/model/DriveError.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "platform/Actor.h"
#include "platform/fileprovider/ChangeSignal.h"
#include "sync/ConflictResolver.h"
#include "sync/SyncEngine.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"
#include "sync/TransferQueue.h"
#include "tests/app/session/SessionFixture.h"
#include "testserver/ScriptedServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;
using testserver::ScriptedServer;
using Call = MemoryProviderDomains::Call;

namespace {

// Identifier of the provider domain: tests register it under this name, and it is the first
// argument expected in the recorded signals. The underscore keeps it apart from the namespace
// nubo, which is in scope here.
const QString nubo_ = QStringLiteral("nubo");

// A model over fakes without a session: the reactions are fed by hand.
class ReactionTest : public ::testing::Test {
protected:
    ReactionTest()
        : model(env.environment) {}

    // Counts since the environment was built. Nothing resets the record, so later checks in a test
    // compare against running totals or an earlier count.
    int callCount(const QString &method) const { return int(env.domains->callsOf(method).size()); }

    // The clock is handed to neither env nor model, yet advancing it also ages models built over
    // other environments, as the lock test relies on.
    ManualTime time;
    // Must stay declared before model: the constructor builds the model from env.environment, and
    // members are destroyed in reverse order, so the model goes before the fakes it uses.
    TestEnvironment env;
    AppModel model;
};

// Feeds each sequence of phases to a new model and counts the reactions. What matters is the
// change from one phase to the next, not the phase alone, so a repeated status must stay silent.
TEST_F(ReactionTest, StatusesRaiseBannersSignalsAndTheSignedOutPhaseOnce) {
    using P = SyncPhase;
    using Phase = AppModel::Phase;
    struct Case {
        const char *name;
        Phase start;
        std::vector<SyncPhase> phases;
        // Number of bannerChanged signals. The same error twice in a row gives 1, but error, idle,
        // error with the same text gives 2, because leaving the error makes its return news.
        int banners;
        int resolved; // server unreachable, with a working-set signal each
        // Whether a refused login sets the login error. It is expected once even for two refusals,
        // and also when the model was signed out from the start.
        bool loginError;
        Phase end;
    };
    // For offline, syncing, idle the expected count is 1: the step out of offline resolves the
    // error and the later step to idle adds nothing. Going from offline to paused or to an error
    // resolves nothing, as neither shows that the server answers.
    const Case cases[] = {
        {"one error message twice",
         Phase::signedIn,
         {P::error("a"), P::error("a")},
         1,
         0,
         false,
         Phase::signedIn},
        {"two error messages", Phase::signedIn, {P::error("a"), P::error("b")}, 2, 0, false, Phase::signedIn},
        {"an error that comes back",
         Phase::signedIn,
         {P::error("a"), P::idle(), P::error("a")},
         2,
         0,
         false,
         Phase::signedIn},
        {"offline then syncing",
         Phase::signedIn,
         {P::offline(), P::syncing(), P::idle()},
         0,
         1,
         false,
         Phase::signedIn},
        {"offline then idle", Phase::signedIn, {P::offline(), P::idle()}, 0, 1, false, Phase::signedIn},
        {"offline then paused", Phase::signedIn, {P::offline(), P::paused()}, 0, 0, false, Phase::signedIn},
        {"offline then error", Phase::signedIn, {P::offline(), P::error("x")}, 1, 0, false, Phase::signedIn},
        {"refused while signed in",
         Phase::signedIn,
         {P::needsLogin(), P::needsLogin()},
         0,
         0,
         true,
         Phase::signedOut},
        {"refused while signed out",
         Phase::signedOut,
         {P::needsLogin(), P::needsLogin()},
         0,
         0,
         true,
         Phase::signedOut},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment, so the recorded calls start from zero and the counts
        // below are exact.
        TestEnvironment fresh;
        AppModel m(fresh.environment);
        // Set before the spies are attached, so that this first change is not counted among the
        // phase changes.
        m.setPhase(c.start);
        QSignalSpy banners(&m, &AppModel::bannerChanged);
        QSignalSpy phases(&m, &AppModel::phaseChanged);
        QSignalSpy loginErrors(&m, &AppModel::loginErrorChanged);
        for (const SyncPhase &phase : c.phases) {
            SyncStatus status;
            status.phase = phase;
            m.handleStatus(status);
            EXPECT_EQ(m.status(), status);
        }
        EXPECT_EQ(banners.count(), c.banners);
        // The banner may only be dereferenced when one was raised. Comparing with the last phase's
        // message works because each case that expects banners ends in an error.
        if (c.banners > 0) {
            EXPECT_TRUE(m.banner()->isError);
            EXPECT_EQ(m.banner()->text, c.phases.back().message);
        }
        const auto resolved = fresh.domains->callsOf(QStringLiteral("signalErrorResolved"));
        EXPECT_EQ(int(resolved.size()), c.resolved);
        for (const Call &call : resolved)
            EXPECT_EQ(call.arguments, (QStringList{nubo_, QStringLiteral("-1004")}));
        // One working-set signal goes with each resolved error, so both counts must be equal.
        EXPECT_EQ(int(fresh.domains->callsOf(QStringLiteral("signalEnumerator")).size()), c.resolved);
        EXPECT_EQ(loginErrors.count(), c.loginError ? 1 : 0);
        if (c.loginError) {
            EXPECT_EQ(m.loginError(),
                      QStringLiteral("La session de cet appareil a été fermée. Reconnectez-vous : "
                                     "vos modifications en attente sont conservées."));
        }
        EXPECT_EQ(m.phase(), c.end);
        // Two refusals while signed in give one change, to signedOut. Starting signed out gives
        // none, although the login error is still set.
        EXPECT_EQ(phases.count(), c.start == c.end ? 0 : 1);
    }
}

// The error text and the persistent flag pick one of two outlets. The text for a full server leads
// to a notification whether the failure lasts or not; otherwise a lasting failure gives a
// notification and a passing one a banner.
TEST_F(ReactionTest, AFailedTransferIsABannerOrANotification) {
    struct Case {
        const char *name;
        std::optional<QString> error;
        bool persistent;
        // Empty means that no banner may appear, which is checked as strictly as its presence. In
        // each case exactly one of banner and title is set.
        std::optional<QString> banner;
        std::optional<QString> title; // of the notification
        QString body;
    };
    const Case cases[] = {
        {"transient without text", std::nullopt, false, QStringLiteral("« report.pdf » : échec"), {}, {}},
        {"transient with text",
         QStringLiteral("accès refusé"),
         false,
         QStringLiteral("« report.pdf » : accès refusé"),
         {},
         {}},
        {"text with markup",
         QStringLiteral("<b>balise</b>"),
         false,
         QStringLiteral("« report.pdf » : <b>balise</b>"),
         {},
         {}},
        {"quota, transient",
         QStringLiteral("Espace insuffisant sur le serveur"),
         false,
         {},
         QStringLiteral("Espace de stockage insuffisant"),
         QStringLiteral("« report.pdf » n’a pas pu être envoyé : Nubo est plein.")},
        {"quota comes before lasting",
         QStringLiteral("Espace insuffisant sur le serveur"),
         true,
         {},
         QStringLiteral("Espace de stockage insuffisant"),
         QStringLiteral("« report.pdf » n’a pas pu être envoyé : Nubo est plein.")},
        {"lasting without text",
         std::nullopt,
         true,
         {},
         QStringLiteral("Erreur de synchronisation persistante"),
         QStringLiteral("« report.pdf » : échec répété. Nubo continue d’essayer.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment fresh;
        AppModel m(fresh.environment);
        m.settings()->setNotifyTransfers(false); // the failure notices ignore every setting
        m.settings()->setNotifyConflicts(false);
        Transfer transfer;
        transfer.name = QStringLiteral("report.pdf");
        transfer.error = c.error;
        blockOn(m.handleTransferEvent(TransferEvent::failed(transfer, c.persistent)));
        EXPECT_EQ(m.banner().has_value(), c.banner.has_value());
        if (c.banner) {
            // The text is read back through readText before the comparison. In the markup case the
            // tags must come out as plain characters, just as they stood in the error.
            EXPECT_EQ(readText(m.banner()->text), *c.banner);
            EXPECT_TRUE(m.banner()->isError);
        }
        // Posting continues after the handler has returned. Without this wait, a case that expects
        // no notification could pass before a late one arrives.
        waitUntil([&m] { return m.notifier()->pendingPosts() == 0; });
        // ASSERT rather than EXPECT, since front() below needs an element to exist.
        ASSERT_EQ(fresh.notifications->shown.size(), c.title ? 1u : 0u);
        if (c.title) {
            EXPECT_EQ(fresh.notifications->shown.front().title, *c.title);
            EXPECT_EQ(readText(fresh.notifications->shown.front().body), c.body);
        }
    }
}

// The same conflict is reported twice, first with the setting off and then on. One notification at
// the end shows that the first report was silent and that silencing it did not mark it as already
// announced.
TEST_F(ReactionTest, ARecordedConflictIsAnnouncedWhenTheSettingSaysSo) {
    SyncConflict conflict;
    conflict.id = QStringLiteral("C1");
    conflict.itemName = QStringLiteral("plan.odt");
    model.settings()->setNotifyConflicts(false);
    blockOn(model.handleTransferEvent(TransferEvent::conflictRecorded(conflict)));
    model.settings()->setNotifyConflicts(true);
    blockOn(model.handleTransferEvent(TransferEvent::conflictRecorded(conflict)));
    // One wait covers both reports, so a wrongly posted first notification would be counted as
    // well.
    waitUntil([this] { return model.notifier()->pendingPosts() == 0; });
    ASSERT_EQ(env.notifications->shown.size(), 1u);
    EXPECT_EQ(env.notifications->shown.front().title, QStringLiteral("Conflit de versions"));
}

TEST_F(ReactionTest, FinishedTransfersCountInTheBatchAndUploadsChangeTheMirror) {
    Transfer upload;
    upload.direction = TransferDirection::upload;
    upload.name = QStringLiteral("a.txt");
    Transfer download;
    download.direction = TransferDirection::download;
    download.name = QStringLiteral("b.txt");
    // A finished upload raises the revision to 1 and signals the working set once, since the
    // drive's content has changed.
    blockOn(model.handleTransferEvent(TransferEvent::finished(upload, std::nullopt)));
    EXPECT_EQ(model.revision(), 1);
    EXPECT_EQ(callCount(QStringLiteral("signalEnumerator")), 1);
    blockOn(model.handleTransferEvent(TransferEvent::finished(download, std::nullopt)));
    EXPECT_EQ(model.revision(), 1); // a download changes nothing on the drive
    // The batch counts one transfer in each direction and keeps the name of the one that finished
    // last.
    EXPECT_EQ(model.finishedInBatch(), (FinishedBatch{1, 1, QStringLiteral("b.txt")}));
}

// The whole text must be an optional sign followed by ASCII digits. Anything else, including
// surrounding blanks, trailing letters or an empty string, counts as 0 instead of being read in
// part: "12a" gives 0, not 12.
TEST_F(ReactionTest, PendingFinderUploadsReadOnlyPlainDecimalIntegers) {
    // The two long numbers sit on either side of the qint64 maximum. The first is accepted as it
    // stands, the next one no longer fits and becomes 0.
    const std::pair<QString, qint64> cases[] = {
        {QStringLiteral("12"), 12},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("12a"), 0},
        {QString(), 0},
        {QStringLiteral(" 12"), 0},
        {QStringLiteral("1.5"), 0},
        {QStringLiteral("9223372036854775807"), 9223372036854775807LL},
        {QStringLiteral("9223372036854775808"), 0},
        {QStringLiteral("-"), 0},
        {QStringLiteral("٣"), 0}, // digits of other scripts are not decimal here
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AppModel::parsePendingCount(text), expected) << text.toStdString();
}

// Converts kilobytes to bytes: 100 gives 100 × 1024 = 102400. Negative input gives 0, and so does
// a product that would not fit in a qint64.
TEST_F(ReactionTest, BandwidthLimitsSaturateInsteadOfOverflowing) {
    EXPECT_EQ(AppModel::limitBytes(100), 102400);
    EXPECT_EQ(AppModel::limitBytes(0), 0);
    EXPECT_EQ(AppModel::limitBytes(-5), 0);
    // The largest accepted input is 9007199254740991, which gives 9223372036854774784. One more
    // would give 2^63, just past the qint64 maximum, so the result there is 0.
    EXPECT_EQ(AppModel::limitBytes(std::numeric_limits<qint64>::max() / 1024),
              (std::numeric_limits<qint64>::max() / 1024) * 1024);
    EXPECT_EQ(AppModel::limitBytes(std::numeric_limits<qint64>::max() / 1024 + 1), 0);
}

// Walks the location through absent, registered but disabled, and enabled. Only the step to
// enabled resolves errors, so registration alone must not signal anything.
TEST_F(ReactionTest, TheFinderLocationBecomingUsableResolvesItsErrorsOnce) {
    blockOn(model.refreshFinderState());
    EXPECT_FALSE(model.finderRegistered());
    // The second argument is the enabled flag: the domain exists but is switched off.
    env.domains->registerDomain(nubo_, false);
    blockOn(model.refreshFinderState());
    EXPECT_TRUE(model.finderRegistered());
    EXPECT_FALSE(model.finderEnabled());
    EXPECT_EQ(callCount(QStringLiteral("signalErrorResolved")), 0);

    env.domains->setEnabled(nubo_, true);
    blockOn(model.refreshFinderState());
    EXPECT_TRUE(model.finderEnabled());
    // Compares the complete list, so the order of the two codes and the absence of further calls
    // are checked too.
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("signalErrorResolved")),
              (std::vector<Call>{{QStringLiteral("signalErrorResolved"), {nubo_, QStringLiteral("-1000")}},
                                 {QStringLiteral("signalErrorResolved"), {nubo_, QStringLiteral("-1004")}}}));
    // Becoming usable also signals the working set and raises the revision, once each and not once
    // per resolved error.
    EXPECT_EQ(callCount(QStringLiteral("signalEnumerator")), 1);
    EXPECT_EQ(model.revision(), 1);

    blockOn(model.refreshFinderState()); // still usable: nothing more
    EXPECT_EQ(callCount(QStringLiteral("signalErrorResolved")), 2);
    EXPECT_EQ(model.revision(), 1);
}

TEST_F(ReactionTest, FinderIntegrationFailuresAreBannersAndTheStateIsReadAnyway) {
    // Makes the fake refuse the add call with a provider error whose text must end up in the
    // banner behind a fixed prefix.
    env.domains->fail(QStringLiteral("add"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                                                         QStringLiteral("hôte absent")));
    blockOn(model.applyFinderIntegration());
    ASSERT_TRUE(model.banner());
    EXPECT_EQ(model.banner()->text, QStringLiteral("Intégration au gestionnaire de fichiers : hôte absent"));
    EXPECT_EQ(callCount(QStringLiteral("domains")), 2); // add looked first, then the state was read

    // With the failure removed, the same call registers the location, which shows that an earlier
    // failure does not block a new attempt.
    env.domains->clearFailures();
    blockOn(model.applyFinderIntegration());
    EXPECT_TRUE(model.finderRegistered());
    EXPECT_TRUE(model.finderEnabled());
    // applyFinderIntegration works in both directions: with the setting off, the same call removes
    // the registered domain.
    model.settings()->setFinderIntegration(false);
    blockOn(model.applyFinderIntegration());
    EXPECT_FALSE(model.finderRegistered());
}

// The lock needs three things together: the setting on, the signed-in phase and more than 120
// seconds away.
TEST_F(ReactionTest, TheLockFollowsTheTimeAwayOnlyWhenSignedInWithTheLockOn) {
    struct Case {
        bool lockOn;
        AppModel::Phase phase;
        double away;
        bool locked;
    };
    // The limit itself does not lock: 120.0 stays open and 120.001 locks. The other cases are away
    // for 500 seconds, so only the setting or the phase can be what keeps them open.
    const Case cases[] = {
        {true, AppModel::Phase::signedIn, 120.0, false}, {true, AppModel::Phase::signedIn, 120.001, true},
        {false, AppModel::Phase::signedIn, 500, false},  {true, AppModel::Phase::signedOut, 500, false},
        {true, AppModel::Phase::launching, 500, false},
    };
    for (const Case &c : cases) {
        TestEnvironment fresh;
        AppModel m(fresh.environment);
        m.settings()->setBiometricLock(c.lockOn);
        m.setPhase(c.phase);
        // The clock is shared by all cases and keeps moving forward, so each case sets its own
        // starting point before advancing it.
        m.setLastActive(time->now());
        time->advance(c.away);
        m.didBecomeActive();
        EXPECT_EQ(m.locked(), c.locked) << c.away;
    }
    // The moment of construction counts as the last activity.
    TestEnvironment fresh;
    // setLastActive is left out here on purpose of the check: 121 seconds after construction is
    // over the limit, so the model must lock by itself.
    AppModel m(fresh.environment);
    m.settings()->setBiometricLock(true);
    m.setPhase(AppModel::Phase::signedIn);
    time->advance(121);
    m.didBecomeActive();
    EXPECT_TRUE(m.locked());
}

// ---- the extension's request in the mirror ----

class FinderRequestTest : public ReactionTest {
protected:
    FinderRequestTest() {
        // Builds a small mirror holding a root folder and one file, F1. Requests and share links
        // that name another id therefore meet an item the mirror does not know.
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror/metadata.sqlite")));
        DriveItem root;
        root.id = QStringLiteral("root");
        root.kind = ItemKind::folder;
        root.name = QStringLiteral("Drive");
        DriveItem file;
        file.id = QStringLiteral("F1");
        file.name = QStringLiteral("rapport.pdf");
        file.parentID = QStringLiteral("root");
        file.rev = 1;
        store->upsert({root, file});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setStore(store);
        model.setPhase(AppModel::Phase::signedIn);
    }

    // Shared with the model through setStore, so a test can write keys as the extension would and
    // read back what the model stored.
    std::shared_ptr<MetadataStore> store;
};

// A request reads kind|id|seconds. It opens the sheet when it has exactly three non-empty pieces,
// the kind is versions, the id is in the mirror and the time is a finite number less than 120
// seconds old.
TEST_F(FinderRequestTest, AFreshVersionsRequestOpensTheSheetAndTheKeyIsAlwaysDeleted) {
    // Read once for all cases. The manual clock does not move during the loop, so the ages below
    // are exact.
    const double now = time->now().secondsSince1970;
    struct Case {
        QString request;
        bool opens;
    };
    // Fixed notation with three decimals keeps ages of 119.9 and 120 seconds apart in the text.
    const auto at = [](double seconds) { return QString::number(seconds, 'f', 3); };
    // An age of 119.9 opens and 120 does not, so the limit is exclusive. The values nan, inf and
    // 1e999 are there because a number parser may accept or overflow on them, and a blank before
    // the digits is refused as well.
    const Case cases[] = {
        {QStringLiteral("versions|F1|") + at(now - 119.9), true},
        {QStringLiteral("versions|F1|") + at(now - 120), false},
        {QStringLiteral("versions|F1|") + at(now + 3600), true}, // a time in the future counts as fresh
        {QStringLiteral("versions||F1|") + at(now), true},       // empty pieces are dropped
        {QStringLiteral("versions|F1"), false},
        {QStringLiteral("versions|F1|") + at(now) + QStringLiteral("|x"), false},
        {QStringLiteral("versions|F1|soon"), false},
        {QStringLiteral("versions|F1|nan"), false},
        {QStringLiteral("versions|F1|inf"), false},
        {QStringLiteral("versions|F1|-inf"), false},
        {QStringLiteral("versions|F1|1e999"), false},
        {QStringLiteral("versions|F1| ") + at(now), false},
        {QStringLiteral("share|F1|") + at(now), false},
        {QStringLiteral("versions|") + QString(100000, u'9') + u'|' + at(now), false}, // unknown id
        {QStringLiteral("||||"), false},
    };
    for (const Case &c : cases) {
        // Shortened because one request carries an id of 100000 characters, which would flood the
        // failure message.
        SCOPED_TRACE(c.request.left(60).toStdString());
        // Closes the sheet left by the previous case, which would otherwise pass for one opened by
        // this request.
        model.nav()->setSheet(std::nullopt);
        store->setMeta(QStringLiteral("ui_request"), c.request);
        model.handleFinderRequest();
        // The key must be gone after refused requests too, or a bad one would be read again at the
        // next signal.
        EXPECT_EQ(store->meta(QStringLiteral("ui_request")), std::nullopt);
        if (c.opens) {
            ASSERT_TRUE(model.nav()->sheet());
            EXPECT_TRUE(model.nav()->sheet()->is<SheetKind::Versions>());
            EXPECT_EQ(model.nav()->selection(), QSet<QString>{QStringLiteral("F1")});
        } else {
            EXPECT_FALSE(model.nav()->sheet());
        }
    }
}

// ---- share links and the mirror's "shared_ids" ----

QByteArray link(const QString &id, const QJsonValue &target, const QString &status) {
    // Builds one share link as the server would send it. Only id, target and status vary; the
    // other fields are fixed filler.
    QJsonObject object{{"id", id},
                       {"type", "file"},
                       {"targetName", "x"},
                       {"label", ""},
                       {"canDownload", true},
                       {"hasPassword", false},
                       {"viewCount", 0},
                       {"downloadCount", 0},
                       {"singleUse", false},
                       {"createdAt", "2024-01-01T00:00:00.000Z"},
                       {"status", status}};
    // Undefined leaves the key out and Null writes it as null, which gives the tests both forms of
    // a link without a target.
    if (!target.isUndefined()) object.insert("targetId", target);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray links(const QList<QByteArray> &each) {
    QByteArray body = "[";
    // The comma goes before each element but the first, so an empty list gives "[]".
    for (qsizetype i = 0; i < each.size(); ++i)
        body += (i ? "," : "") + each.at(i);
    return body + "]";
}

// The key holds the distinct targets of the active links. A refresh compares the new set with the
// stored one, and only a difference leads to a rewrite, to touched items and to a signal.
TEST_F(FinderRequestTest, SharedIdsAreRewrittenAndTouchedOnlyWhenTheActiveTargetsChange) {
    ScriptedServer server;
    server.start();
    model.setApi(std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens, QStringLiteral("t")));
    // The client was given the token store rather than the token, so writing it here, before the
    // first request, is early enough.
    env.environment.tokens->writeToken(QStringLiteral("tok"));
    const QByteArray first =
        links({link("1", QStringLiteral("F2"), "active"), link("2", QStringLiteral("F9"), "revoked"),
               link("3", QJsonValue::Undefined, "active"), link("4", QJsonValue::Null, "active"),
               link("5", QStringLiteral("F1"), "active"), link("6", QStringLiteral("F3"), "expired"),
               link("7", QStringLiteral("F1"), "active")});
    // This answer is queued twice, for the first and second refresh. The third refresh gets the F3
    // list, and the fourth finds the queue empty.
    server.enqueue("GET", "/api/v1/shares", ScriptedReply::json(200, first), 2);
    server.enqueue("GET", "/api/v1/shares",
                   ScriptedReply::json(200, links({link("8", QStringLiteral("F3"), "active")})));

    blockOn(model.refreshShares());
    EXPECT_EQ(model.shares().size(), 7u);
    // Of the seven links, F9 is revoked, F3 is expired, links 3 and 4 have no target and F1
    // appears twice. That leaves F1 and F2, while shares() keeps all seven.
    EXPECT_EQ(model.sharedIDs(), (QSet<QString>{QStringLiteral("F1"), QStringLiteral("F2")}));
    // The ids are stored in sorted order, although F2 comes first in the answer.
    EXPECT_EQ(store->meta(QStringLiteral("shared_ids")), QStringLiteral("F1,F2"));
    // The mirror holds just the root and F1, so touching F1 leaves two items in the changes since
    // 0.
    EXPECT_EQ(store->changes(0, 100).items.size(), 2u);
    // Starting point for the next two checks: an unchanged number shows that nothing was touched,
    // and changes(seq) lists what was touched afterwards.
    const qint64 seq = store->seq();
    const int signals_ = callCount(QStringLiteral("signalEnumerator"));
    EXPECT_EQ(signals_, 1);

    blockOn(model.refreshShares()); // the same set: no rewrite, no touch, no signal
    EXPECT_EQ(store->seq(), seq);
    EXPECT_EQ(callCount(QStringLiteral("signalEnumerator")), signals_);

    blockOn(model.refreshShares());
    EXPECT_EQ(store->meta(QStringLiteral("shared_ids")), QStringLiteral("F3"));
    const MetadataStore::LocalChanges touched = store->changes(seq, 100);
    QStringList ids;
    for (const DriveItem &item : touched.items)
        ids.append(item.id);
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("F1")})); // F2 and F3 are not mirrored; F1 left the set
    EXPECT_EQ(callCount(QStringLiteral("signalEnumerator")), signals_ + 1);

    // A failed read changes nothing.
    blockOn(model.refreshShares()); // no reply queued: 404
    // The set from the last successful read stays in place.
    EXPECT_EQ(model.sharedIDs(), QSet<QString>{QStringLiteral("F3")});
    server.stop();
}

TEST_F(FinderRequestTest, SharedIdsHoldingJunkAreReplacedByTheActiveSet) {
    ScriptedServer server;
    server.start();
    model.setApi(std::make_shared<APIClient>(server.baseUrl(), env.environment.tokens, QStringLiteral("t")));
    env.environment.tokens->writeToken(QStringLiteral("tok"));
    // Mixes the valid F1 with empty pieces, a null character and an id that does not exist. The
    // refresh must rewrite the text to plain F1 without tripping over the rest.
    store->setMeta(QStringLiteral("shared_ids"), QStringLiteral(",,F1,,\u0000,<x>,"));
    server.enqueue("GET", "/api/v1/shares",
                   ScriptedReply::json(200, links({link("1", QStringLiteral("F1"), "active")})));
    // Taken after the junk is written, so only what the refresh itself touches can show up in the
    // changes.
    const qint64 seq = store->seq();
    blockOn(model.refreshShares());
    EXPECT_EQ(store->meta(QStringLiteral("shared_ids")), QStringLiteral("F1"));
    EXPECT_TRUE(
        store->changes(seq, 100).items.empty()); // F1 was in both sets; the junk names nothing mirrored
    server.stop();
}

// ---- a running session ----

class LiveRuntimeTest : public SessionTest {};

TEST_F(LiveRuntimeTest, TheSessionFollowsTheEngineAndTheNetwork) {
    startSession();
    // Number of background tasks a running session holds; the teardown test expects it to fall
    // back to 0.
    EXPECT_EQ(model->sessionTaskCount(), 5);
    // The status task: whatever the engine publishes reaches the model.
    SyncEngine *engine = model->engine().get();
    // Calls on the engine go through hop, which runs them in the engine's own context, and blockOn
    // waits for them to end. The status still reaches the model later, hence the polling below.
    blockOn(
        hop(engine, [engine] { engine->refreshStatus(SyncPhase::error(QStringLiteral("disque plein"))); }));
    ASSERT_TRUE(waitUntil([this] { return model->banner().has_value(); }));
    EXPECT_EQ(model->banner()->text, QStringLiteral("disque plein"));

    // The network task: every online report resolves the unreachable server.
    // The engine follows the network too, and its status leaving offline
    // resolves it once more: both are counted once the engine's pass after
    // the report has ended, whichever thread came first.
    const auto resolvedCount = [this] {
        return int(env.domains->callsOf(QStringLiteral("signalErrorResolved")).size());
    };
    // Starting the session may already have resolved errors, so the checks count from here.
    const int resolved = resolvedCount();
    env.network->report(NetworkStatus{false, false, false});
    // The model's online flag and the engine's phase arrive by separate routes, so both must have
    // changed before the count is compared.
    ASSERT_TRUE(
        waitUntil([this] { return !model->online() && model->status().phase == SyncPhase::offline(); }));
    EXPECT_EQ(resolvedCount(), resolved);
    env.network->report(NetworkStatus{true, false, false});
    ASSERT_TRUE(waitUntil([this] { return model->online() && model->status().phase == SyncPhase::idle(); }));
    EXPECT_EQ(resolvedCount(), resolved + 2);
    // Online again, on a metered network: the engine was not offline, so the
    // network task's is the only one.
    env.network->report(NetworkStatus{true, true, false});
    // Two from the return to the network plus one from this report make three.
    EXPECT_TRUE(waitUntil([&] { return resolvedCount() == resolved + 3; }));

    // The policy task refreshes every 5 s of the clock.
    model->settings()->setParallelTransfers(2);
    // Sets the value on the queue directly, without applyBandwidthLimits. The model's policy is a
    // copy and stays behind until its task reads the queue again.
    blockOn(hop(engine, [engine] { engine->transfers().setManualConcurrency(2); }));
    EXPECT_NE(model->policy().manual, std::optional<int>(2));
    // Reaches the interval exactly, which is enough to make the waiting task due.
    time->advance(5);
    EXPECT_TRUE(waitUntil([this] { return model->policy().manual == std::optional<int>(2); }));
}

// Each case writes the settings, applies them and reads the resulting policy. Limits go in as
// kilobytes and come out as bytes, and a parallel count of 0 or below means no manual value.
TEST_F(LiveRuntimeTest, BandwidthAndConcurrencySettingsReachTheQueue) {
    startSession();
    struct Case {
        int upKB, downKB, parallel;
        bool respectPower;
        qint64 up, down;
        std::optional<int> manual;
    };
    // 2048 KB gives 2097152 bytes and -5 gives 0. The largest int gives 2199023254528, which
    // requires the multiplication to be done in 64 bits.
    const Case cases[] = {
        {100, 0, 0, true, 102400, 0, std::nullopt},
        {0, 2048, 3, false, 0, 2097152, 3},
        {-5, 1, 1, true, 0, 1024, 1},
        {2147483647, 0, -2, true, qint64(2147483647) * 1024, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        AppSettings *settings = model->settings();
        settings->setUploadLimitKB(c.upKB);
        settings->setDownloadLimitKB(c.downKB);
        settings->setParallelTransfers(c.parallel);
        settings->setRespectPower(c.respectPower);
        // The policy already holds the new values when this call has ended, so no polling is
        // needed.
        blockOn(model->applyBandwidthLimits());
        EXPECT_EQ(model->policy().uploadLimit, c.up);
        EXPECT_EQ(model->policy().downloadLimit, c.down);
        EXPECT_EQ(model->policy().manual, c.manual);
    }
}

TEST_F(LiveRuntimeTest, TheExtensionsSignalRereadsTheMirrorAndPokesTheEngine) {
    startSession();
    SyncEngine *engine = model->engine().get();
    DriveItem file;
    file.id = QStringLiteral("F1");
    file.name = QStringLiteral("notes.txt");
    // The file hangs under the session's own root, whose id is known only once the session has
    // started.
    file.parentID = model->store()->rootID();
    file.rev = 1;
    model->store()->upsert({file});
    model->store()->setMeta(QStringLiteral("ui_request"),
                            QStringLiteral("versions|F1|") + QString::number(time->now().secondsSince1970));
    // Stored as text, as the extension leaves it, and expected back as the number 4.
    model->store()->setMeta(QStringLiteral("fp_pending"), QStringLiteral("4"));
    const qint64 revision = model->revision();
    // Passes that start once the request is consumed: only the signal's poke
    // starts one, since the clock stands still.
    std::atomic<int> passesAfterRequest = 0;
    const std::shared_ptr<MetadataStore> store = model->store();
    blockOn(hop(engine, [engine, store, &passesAfterRequest] {
        // The replacement counts and then runs the normal pass, so syncing goes on as before. The
        // counter is atomic because the engine's passes raise it while the test polls it.
        engine->setPass([engine, store, &passesAfterRequest](CancellationToken token) {
            // A missing key means the model has already consumed the request, so passes that began
            // earlier are left out.
            if (!store->meta(QStringLiteral("ui_request"))) ++passesAfterRequest;
            return engine->syncOnce(std::move(token));
        });
    }));

    ASSERT_TRUE(fp::changeSignal::post());
    // Rereading the mirror and the engine's pass end independently, so the wait covers both.
    ASSERT_TRUE(waitUntil([&] { return passesAfterRequest > 0 && model->pendingInFinder() == 4; }));
    EXPECT_EQ(model->revision(), revision + 1);
    EXPECT_EQ(model->pendingInFinder(), 4);
    ASSERT_TRUE(model->nav()->sheet());
    EXPECT_TRUE(model->nav()->sheet()->is<SheetKind::Versions>());
    EXPECT_EQ(model->store()->meta(QStringLiteral("ui_request")), std::nullopt);

    // Signals in a row are each handled, one after the other.
    ASSERT_TRUE(fp::changeSignal::post());
    ASSERT_TRUE(fp::changeSignal::post());
    // One from the first signal and two from these make three: signals that follow closely are not
    // merged.
    EXPECT_TRUE(waitUntil([&] { return model->revision() == revision + 3; }));

    // After the teardown the signal reaches nobody.
    blockOn(model->teardown());
    EXPECT_EQ(model->sessionTaskCount(), 0);
    ASSERT_TRUE(fp::changeSignal::post());
    // There is no event to wait for when nothing should happen, so real time is given for a late
    // reaction to show itself.
    QTest::qWait(100);
    EXPECT_EQ(model->revision(), revision + 3);
}

// Transfers that end when the test opens their gate, by name.
struct Gates {
    // Guards the map, since the runner and the test both ask for gates and may do so at the same
    // time.
    std::mutex mutex;
    std::map<QString, Completion<void>> gates;

    // The first to ask creates the gate, so the test may open it before or after the transfer
    // reaches it. The returned copy refers to the same completion, and the lock is released before
    // anyone waits on it.
    Completion<void> gate(const QString &name) {
        std::lock_guard lock(mutex);
        return gates[name];
    }
};

// Both parameters are taken by value so that they live in the coroutine frame while it is
// suspended at the gate. The default outcome counts as a successful transfer.
QCoro::Task<TransferQueue::RunOutcome> gatedRun(std::shared_ptr<Gates> gates, Transfer transfer) {
    co_await gates->gate(transfer.name);
    co_return TransferQueue::RunOutcome{};
}

TEST_F(LiveRuntimeTest, TheBatchIsAnnouncedOnceNothingRunsOrWaits) {
    startSession();
    const QString id = server.core.addFile(QStringLiteral("a.txt"), "aaa");
    SyncEngine *engine = model->engine().get();
    // Starts a pass at once, which brings the server's new file into the mirror, where the model
    // can find it.
    blockOn(hop(engine, [engine] { engine->poke(); }));
    ASSERT_TRUE(waitUntil([&] { return model->item(id).has_value(); }));
    const DriveItem item = *model->item(id);
    auto gates = std::make_shared<Gates>();
    const QString downloads = env.container.file(QStringLiteral("downloads"));
    blockOn(hop(engine, [engine, gates, item, downloads] {
        TransferQueue &queue = engine->transfers();
        // Installed before anything is enqueued, so neither transfer reaches the network and each
        // ends only when its gate opens.
        queue.setRunner([gates](Transfer transfer, TransferQueue::Progress, CancellationToken) {
            return gatedRun(gates, transfer);
        });
        // With one transfer at a time, 2.txt has to wait while 1.txt runs, which is the state the
        // first half of the test needs.
        queue.setManualConcurrency(1);
        // Both transfers fetch the same item; their names come from the destination paths, which
        // is why the gates are called 1.txt and 2.txt and not a.txt.
        queue.enqueueDownload(item, std::nullopt, downloads + QStringLiteral("/1.txt"), 10,
                              QStringLiteral("app"));
        queue.enqueueDownload(item, std::nullopt, downloads + QStringLiteral("/2.txt"), 10,
                              QStringLiteral("app"));
    }));
    ASSERT_TRUE(waitUntil([this] { return model->transfers().size() == 2; }));

    gates->gate(QStringLiteral("1.txt")).resolve();
    ASSERT_TRUE(waitUntil([this] { return model->finishedInBatch().downloads == 1; }));
    QTest::qWait(50);
    EXPECT_TRUE(env.notifications->shown.empty()); // the second one waits

    gates->gate(QStringLiteral("2.txt")).resolve();
    ASSERT_TRUE(waitUntil([this] { return env.notifications->shown.size() == 1; }));
    EXPECT_EQ(env.notifications->shown.front().title, QStringLiteral("Transferts terminés"));
    EXPECT_EQ(readText(env.notifications->shown.front().body), QStringLiteral("0 envoyé(s), 2 téléchargé(s)."));
    // Announcing the batch also empties it, so the next transfers start from zero.
    EXPECT_EQ(model->finishedInBatch(), FinishedBatch());
}

TEST_F(LiveRuntimeTest, AConflictTheExtensionRecordedIsAnnouncedAfterItsSignal) {
    startSession();
    // A second resolver over the same store plays the extension: its records land in the mirror
    // without the model being told, until the signal is posted.
    const ConflictResolver extension(model->api(), model->store());
    extension.record(QStringLiteral("F1"), QStringLiteral("ancien.odt"), std::nullopt,
                     QStringLiteral("content"), QString());
    // Gives the two records different times, so it is clear which one is the newest.
    time->advance(1);
    const SyncConflict newest = extension.record(QStringLiteral("F2"), QStringLiteral("récent.odt"),
                                                 std::nullopt, QStringLiteral("content"), QString());
    ASSERT_TRUE(fp::changeSignal::post());
    ASSERT_TRUE(waitUntil([this] { return model->conflicts().size() == 2; }));
    // Two new conflicts arrive with one signal and give a single notification, which names the
    // newer one.
    ASSERT_TRUE(waitUntil([this] { return env.notifications->shown.size() == 1; }));
    EXPECT_EQ(env.notifications->shown.front().title, QStringLiteral("Conflit de versions"));
    EXPECT_TRUE(readText(env.notifications->shown.front().body).contains(newest.itemName));

    // A signal without a new conflict announces nothing.
    const qint64 revision = model->revision();
    ASSERT_TRUE(fp::changeSignal::post());
    // The raised revision proves that the signal was handled, so the unchanged number of
    // notifications is not just a matter of being too early.
    ASSERT_TRUE(waitUntil([&] { return model->revision() == revision + 1; }));
    QTest::qWait(50);
    EXPECT_EQ(env.notifications->shown.size(), 1u);
}

TEST_F(LiveRuntimeTest, NoticeEventsCheckDepositsAtOnceAndCollaborationOnesReloadTheSharedFolders) {
    std::atomic<int> sharedReads = 0;
    // Used purely as a counter: the default Fault leaves each request to be answered as usual. The
    // counter is atomic because requests are handled outside the test's thread.
    server.server.setFaultPlan([&sharedReads](const httplib::Request &request) {
        if (request.path == "/api/v1/shared-with-me") ++sharedReads;
        return testserver::DriveServer::Fault{};
    });
    // The server must announce its features before the session starts, as the test depends on the
    // event stream being chosen.
    server.next.setMeta(
        200, QJsonObject{{"api", 1}, {"version", "t"}, {"features", QJsonArray{"events", "collab"}}});
    model->environment().defaults()->setValue(AppModel::seenNotificationsKey(), QStringList());
    startSession();
    // Until the stream is open, a broadcast would have no listener and the notice would be lost.
    ASSERT_TRUE(waitUntil([this] { return model->status().events == EventListener::Channel::stream; }));
    const int before = sharedReads.load();
    model->setLastDepositCheck(time->now()); // a check now would have to wait a minute
    // Stored before the event is sent, because the event carries just a kind. The name, count and
    // title in the notification come from this record.
    server.core.addNotification(QStringLiteral("request.submission"),
                                QJsonObject{{"name", "Léa"}, {"placed", 1}, {"title", "Photos"}});
    server.next.broadcast("event: notify\ndata: {\"kind\":\"request.submission\"}\n\n");
    ASSERT_TRUE(waitUntil([this] { return env.notifications->shown.size() == 1; }));
    EXPECT_EQ(readText(env.notifications->shown.front().body),
              QStringLiteral("Léa a déposé 1 fichier(s) dans « Photos »."));
    // A deposit notice must not reload the shared folders.
    EXPECT_EQ(sharedReads.load(), before);

    // A collaboration notice reloads the shared folders, then checks the
    // deposits at once as well.
    server.core.addNotification(QStringLiteral("request.submission"),
                                QJsonObject{{"name", "Marc"}, {"placed", 2}, {"title", "Factures"}});
    server.next.broadcast("event: notify\ndata: {\"kind\":\"collab.granted\"}\n\n");
    EXPECT_TRUE(waitUntil([&] { return sharedReads.load() == before + 1; }));
    // A total of two also shows that the first deposit, still on the server, was not announced
    // again.
    ASSERT_TRUE(waitUntil([this] { return env.notifications->shown.size() == 2; }));
    EXPECT_EQ(readText(env.notifications->shown.back().body),
              QStringLiteral("Marc a déposé 2 fichier(s) dans « Factures »."));
}

TEST_F(LiveRuntimeTest, ARemoteChangeBumpsTheRevisionAndRefreshesTheAccount) {
    startSession();
    const qint64 revision = model->revision();
    // Cleared so that a value found later can only come from a refresh after this point.
    model->setQuota(std::nullopt);
    server.core.addFile(QStringLiteral("remote.txt"), "from elsewhere");
    SyncEngine *engine = model->engine().get();
    blockOn(hop(engine, [engine] { engine->poke(); }));
    // The revision and the quota are updated by separate steps, so the wait asks for both.
    ASSERT_TRUE(waitUntil([&] { return model->revision() > revision && model->quota().has_value(); }));
    EXPECT_GT(model->quota()->used, 0);
    // The remote file is the only child of the root, which shows that the change reached the
    // mirror as well as the counters.
    EXPECT_EQ(model->store()->allChildren(*model->store()->rootID()).size(), 1u);
}

} // namespace
