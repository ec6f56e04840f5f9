// Offline availability (pins, pinned files fetched through the file
// manager's location, eviction) and the decisions on conflicts.

#include "ActionsFixture.h"

#include "core/model/DriveError.h"
#include "platform/fileprovider/ProviderTypes.h"
#include "sync/ConflictResolver.h"
#include "sync/SyncConflict.h"

#include <qcorotimer.h>

#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <mutex>

using namespace nubo;
using namespace nubo::test;

namespace {

// A host whose coordinated reads take a moment, and that records how many ran at once.
class CountingDomains : public MemoryProviderDomains {
public:
    using MemoryProviderDomains::MemoryProviderDomains;
    // The count goes up before the sleep and down after it, so reads that overlap raise it
    // together: two at once give most = 2, a third joining them would give 3. The plain ints hold
    // as long as the reads run on one thread.
    QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token) override {
        most = std::max(most, ++running);
        co_await QCoro::sleepFor(std::chrono::milliseconds(60));
        // The count drops before the base class does the real read, so the sleep is the span in
        // which overlap is measured.
        --running;
        co_return co_await MemoryProviderDomains::coordinatedRead(std::move(path), std::move(token));
    }
    int running = 0;
    int most = 0;
};

// The application's log lines of one kind, while it lives.
class LogLines {
public:
    // Qt takes a plain function as its message handler, so pattern, lines and previous handler are
    // static and shared by all instances. Keep one alive at a time: a second would clear the first
    // one's lines and record itself as the previous handler, which then forwards to itself.
    explicit LogLines(const char *containing) {
        std::lock_guard lock(mutex());
        pattern() = containing;
        lines().clear();
        // Installed while the lock is held: a message from another thread may reach record() at
        // once, and there it waits until the previous handler has been stored.
        previous() = qInstallMessageHandler(record);
    }
    // Puts the earlier handler back. The gathered lines stay in the static vector until the next
    // instance clears them.
    ~LogLines() { qInstallMessageHandler(previous()); }
    int count() const {
        std::lock_guard lock(mutex());
        return int(lines().size());
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        {
            // The lock covers the match and the append alone. It is released before the message
            // goes on, so the earlier handler never runs with this mutex held; every message is
            // passed on, matching or not.
            std::lock_guard lock(mutex());
            if (message.contains(QString::fromUtf8(pattern()))) lines().push_back(message);
        }
        if (previous()) previous()(type, context, message);
    }
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static QByteArray &pattern() {
        static QByteArray p;
        return p;
    }
    static std::vector<QString> &lines() {
        static std::vector<QString> l;
        return l;
    }
    static QtMessageHandler &previous() {
        static QtMessageHandler h = nullptr;
        return h;
    }
};

// The exact banner shown when something is pinned while the location is off.
const QString advice =
    QStringLiteral("La disponibilité hors ligne utilise l’emplacement Nubo du gestionnaire de fichiers : activez-le "
                   "dans les réglages.");

class OfflineTest : public ActionsTest {
protected:
    // Builds an item without storing it. A file's name is its id plus ".txt", so "f2" becomes
    // "f2.txt", which the fetch test relies on when it compares file names; a folder keeps its
    // bare id. The rev of 1 is what the setMaterialized calls below are matched to.
    DriveItem row(const QString &id, const QString &parent, ItemKind kind = ItemKind::file) {
        DriveItem item;
        item.id = id;
        item.name = id + (kind == ItemKind::file ? QStringLiteral(".txt") : QString());
        item.kind = kind;
        item.parentID = parent;
        item.size = 1;
        item.rev = 1;
        return item;
    }
    // Gives an item a path in the file manager's location, with a file there.
    void shown(const DriveItem &item) {
        // The path is the bare name whatever the parent, so f5 inside S also lies directly in the
        // location. The map entry and the file written next must agree, or a read would look for a
        // file that is not there.
        env.domains->paths[item.id] = item.name;
        writeFile(env.domains->location + u'/' + item.name, "x");
    }
};

TEST_F(OfflineTest, PinningNeedsTheLocationAndUnpinningDoesNot) {
    startSession();
    finderOff();
    std::vector<DriveItem> files = {row("a", root()), row("b", root()), row("c", root())};
    store().upsert(files);
    // Both counters are read before the refused call, so the later checks measure against a state
    // in which nothing was pinned.
    const qint64 revision = model->revision();
    const int signalled = workingSetSignals();

    blockOn(model->setKeepOffline(files, true));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, advice);
    // Advice, not an error: the user can act on it by switching the location on.
    EXPECT_FALSE(model->banner()->isError);
    for (const DriveItem &file : files)
        EXPECT_FALSE(store().isPinnedItself(file.id));
    EXPECT_EQ(model->revision(), revision);
    EXPECT_FALSE(model->pinTaskRunning());

    // The pins are written straight to the store, because the model has just refused to set them
    // with the location off.
    for (const DriveItem &file : files)
        store().setPinned(file.id, true);
    blockOn(model->setKeepOffline(files, false));
    for (const DriveItem &file : files)
        EXPECT_FALSE(store().isPinnedItself(file.id));
    // Three files are unpinned in one call, and that costs a single revision and a single signal,
    // not one for each file.
    EXPECT_EQ(model->revision(), revision + 1);
    EXPECT_EQ(workingSetSignals(), signalled + 1);
    EXPECT_FALSE(model->pinTaskRunning());
}

TEST_F(OfflineTest, AFolderIsPinnedAsOneRowAndItsMissingFilesAreFetchedTwoAtATime) {
    // The model must be rebuilt once the environment holds the counting domains. Both env.domains
    // and the environment point to the same object: shown() fills it through the first, and the
    // model reads through the second.
    auto counting = std::make_shared<CountingDomains>(env.shown.path() + QStringLiteral("/Nubo"));
    env.domains = counting;
    env.environment.providerDomains = counting;
    model = std::make_unique<AppModel>(env.environment);
    startSession();
    finderOn();
    // F holds f1 (on this computer already), f2, f3, S/f5 and f4 (which the location
    // does not show); g (not shown either) is pinned on its own.
    const DriveItem folder = row("F", root(), ItemKind::folder);
    const DriveItem sub = row("S", "F", ItemKind::folder);
    std::vector<DriveItem> rows = {folder, sub, row("f1", "F"), row("f2", "F"), row("f3", "F"),
                                   row("f4", "F"),  row("f5", "S"), row("g", root())};
    store().upsert(rows);
    // Marked as here at 1, the same rev row() gave it, so f1 counts as up to date and must not be
    // fetched.
    store().setMaterialized(QStringLiteral("f1"), true, 1);
    // f4 and g are left out on purpose: without a path in the location they are the two that
    // cannot be fetched.
    for (const char *id : {"f1", "f2", "f3", "f5"})
        shown(*model->item(QString::fromUtf8(id)));
    // Created before the pinning starts, so that no failure line of the background task is missed.
    LogLines failures("pinned item not fetched yet: ");
    const qint64 revision = model->revision();
    const int signalled = workingSetSignals();

    blockOn(model->setKeepOffline({folder, *model->item(QStringLiteral("g"))}, true));
    // The call returns once the pins are written, while the fetches go on in a task of their own.
    // The 60 ms reads keep that task alive long enough to be seen here.
    EXPECT_TRUE(model->pinTaskRunning());
    EXPECT_EQ(model->revision(), revision + 1);
    EXPECT_EQ(workingSetSignals(), signalled + 1);
    // The table holds the two rows that were asked for and none for the files below F. Those
    // inherit the pin: isPinned() is true for f5, two levels down, while isPinnedItself() looks at
    // an item's own row.
    const SQLRows pins = store().db()->query("SELECT id FROM pins ORDER BY id");
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_TRUE(store().isPinnedItself(QStringLiteral("F")));
    EXPECT_TRUE(store().isPinnedItself(QStringLiteral("g")));
    EXPECT_TRUE(store().isPinned(QStringLiteral("f5")));

    ASSERT_TRUE(waitUntil([&] { return !model->pinTaskRunning(); }));
    // Three files can be read (f2, f3, f5), so without a limit the count would reach 3, and one
    // after the other it would stay at 1.
    EXPECT_EQ(counting->most, 2);
    QStringList read;
    for (const MemoryProviderDomains::Call &call : counting->callsOf(QStringLiteral("coordinatedRead")))
        read << QFileInfo(call.arguments.value(0)).fileName();
    // Reads that run side by side have no fixed order, so the names are sorted before they are
    // compared.
    read.sort();
    EXPECT_EQ(read, (QStringList{QStringLiteral("f2.txt"), QStringLiteral("f3.txt"), QStringLiteral("f5.txt")}));
    // One revision for the pins and a second when the task ends, however many files it fetched.
    EXPECT_EQ(model->revision(), revision + 2);
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text,
              QStringLiteral("2 élément(s) épinglé(s) n’ont pas encore pu être téléchargés ; ils le seront à leur "
                             "ouverture."));
    EXPECT_FALSE(model->banner()->isError);
    // One line each for f4 and g, the same two the banner counts.
    EXPECT_EQ(failures.count(), 2);
}

TEST_F(OfflineTest, PinnedFilesAlreadyHereStillEndWithARevision) {
    startSession();
    finderOn();
    const DriveItem file = row("h", root());
    store().upsert({file});
    store().setMaterialized(file.id, true, 1);
    const qint64 revision = model->revision();
    blockOn(model->setKeepOffline({file}, true));
    ASSERT_TRUE(waitUntil([&] { return !model->pinTaskRunning(); }));
    // With nothing to fetch the task still runs to its end and adds its closing revision: one for
    // the pin, one for the end, hence + 2.
    EXPECT_EQ(model->revision(), revision + 2);
    EXPECT_EQ(model->banner(), std::nullopt);
    EXPECT_TRUE(env.domains->callsOf(QStringLiteral("coordinatedRead")).empty());
}

// Each case prepares the domains, evicts the ids and compares the pair of what went and what
// failed. With two ids, {2, 0} means both are gone and {0, 2} that both failed. A missing domain
// counts as gone, since no file can be here without one, while a domain that is switched off
// counts as failed.
TEST_F(OfflineTest, EvictionCountsWhatWentAndWhatFailed) {
    using Counts = AppModel::EvictionCounts;
    const QStringList two{QStringLiteral("a"), QStringLiteral("b")};
    struct Case {
        const char *name;
        std::function<void(MemoryProviderDomains &)> arrange;
        QStringList ids;
        Counts expected;
    };
    const std::vector<Case> cases = {
        {"nothing to evict", [](MemoryProviderDomains &) {}, {}, {0, 0}},
        {"no domain: nothing of it is here", [](MemoryProviderDomains &) {}, two, {2, 0}},
        {"evicted", [](MemoryProviderDomains &d) { d.registerDomain(driveDomainIdentifier(), true); }, two, {2, 0}},
        {"switched off", [](MemoryProviderDomains &d) { d.registerDomain(driveDomainIdentifier(), false); }, two,
         {0, 2}},
        {"refused",
         [](MemoryProviderDomains &d) {
             d.registerDomain(driveDomainIdentifier(), true);
             d.fail(QStringLiteral("evict"), fp::ProviderError::provider(fp::errorCode::cannotSynchronize));
         },
         two, {0, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Registration, planned failures and recorded calls all outlive a case, so they are
        // cleared first. Otherwise the domain of one case would still be registered in the next.
        env.domains->registry.clear();
        env.domains->clearFailures();
        env.domains->calls.clear();
        c.arrange(*env.domains);
        const qint64 revision = model->revision();
        EXPECT_EQ(blockOn(model->evict(c.ids)), c.expected);
        // The revision rises once per call, even for an empty list or when every eviction failed.
        EXPECT_EQ(model->revision(), revision + 1);
        QStringList asked;
        for (const MemoryProviderDomains::Call &call : env.domains->callsOf(QStringLiteral("evict")))
            asked << call.arguments.value(1);
        // Every id is passed on once and in order, also where there is no domain or the domain is
        // off; the outcome comes from the answers, not from a check beforehand. An empty list
        // makes no call.
        EXPECT_EQ(asked, c.ids);
    }
}

class ConflictTest : public ActionsTest {
protected:
    // A file on the server, its conflict copy, and the conflict between them.
    SyncConflict conflictOn(const QString &name) {
        // The two bodies differ so that a test can tell from the content which side won.
        const DriveItem original = pulled(server.core.addFile(name, "le serveur"));
        const DriveItem copy = pulled(server.core.addFile(QStringLiteral("copie de ") + name, "le mien"));
        return engine().conflicts().record(original.id, original.name, copy, QStringLiteral("content"), QString());
    }
    // Looks through all conflicts of the model, open or settled, so a test can still find one
    // after its decision and check isOpen(). An unknown id gives nullopt.
    std::optional<SyncConflict> listed(const QString &id) const {
        for (const SyncConflict &c : model->conflicts())
            if (c.id == id) return c;
        return std::nullopt;
    }
};

// No session is started here, so the call must return false quietly, without a banner.
TEST_F(ConflictTest, WithoutASessionNothingIsDecided) {
    SyncConflict conflict;
    conflict.id = QStringLiteral("C1");
    EXPECT_FALSE(blockOn(model->resolve(conflict, AppModel::ConflictDecision::keepBoth)));
    EXPECT_EQ(model->banner(), std::nullopt);
}

// Each case makes the one request its decision depends on fail with a 409. A version conflict has
// its own text; any other refusal shows the server's message after "Conflit : ", or "HTTP 409"
// when the body carries no message.
TEST_F(ConflictTest, AFailedDecisionSaysWhyAndChangesNothing) {
    startSession();
    struct Case {
        const char *name;
        AppModel::ConflictDecision decision;
        std::string path;
        QJsonObject body;
        QString banner;
    };
    const std::vector<Case> cases = {
        {"the server's file moved on again", AppModel::ConflictDecision::mineAsVersion, "/api/v1/uploads",
         {{"error", "version_conflict"}},
         QStringLiteral("Le fichier a encore changé sur le serveur : rien n’a été remplacé. Regardez de nouveau les "
                        "deux versions.")},
        {"any other refusal", AppModel::ConflictDecision::server, "/api/v1/trash",
         {{"error", "boom"}, {"message", "le serveur a un souci"}}, QStringLiteral("Conflit : le serveur a un souci")},
        {"a refusal with the status only", AppModel::ConflictDecision::server, "/api/v1/trash",
         {{"error", "mystery"}}, QStringLiteral("Conflit : HTTP 409")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncConflict conflict = conflictOn(QString::fromUtf8(c.name) + QStringLiteral(".txt"));
        failPosts(c.path, 409, c.body);
        const qint64 revision = model->revision();
        const int signalled = workingSetSignals();
        EXPECT_FALSE(blockOn(model->resolve(conflict, c.decision)));
        ASSERT_TRUE(model->banner());
        EXPECT_EQ(model->banner()->text, c.banner);
        EXPECT_TRUE(model->banner()->isError);
        EXPECT_EQ(model->revision(), revision);
        EXPECT_EQ(workingSetSignals(), signalled);
        // The lists were read again: the conflict is still open.
        ASSERT_TRUE(listed(conflict.id));
        EXPECT_TRUE(listed(conflict.id)->isOpen());
        // An empty plan takes the fault away, so that it does not reach the requests of the next
        // case.
        server.server.setFaultPlan({});
    }
}

// The outcome is read from the server: keeping both leaves the two files alone, the server's side
// trashes the copy, and mine as a version puts the copy's content into the original before the
// copy goes to the trash.
TEST_F(ConflictTest, EachDecisionReachesTheResolver) {
    startSession();
    struct Case {
        AppModel::ConflictDecision decision;
        QByteArray originalAfter; // the server file's content afterwards
        bool copyKept;            // the conflict copy stays out of the trash
    };
    const std::vector<Case> cases = {
        {AppModel::ConflictDecision::keepBoth, "le serveur", true},
        {AppModel::ConflictDecision::server, "le serveur", false},
        {AppModel::ConflictDecision::mineAsVersion, "le mien", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        // The counter rises inside the call, so the files are plan-1.txt to plan-3.txt while the
        // trace above shows 0 to 2.
        const SyncConflict conflict = conflictOn(QStringLiteral("plan-%1.txt").arg(++n));
        const qint64 revision = model->revision();
        const int signalled = workingSetSignals();
        model->setBanner(std::nullopt);
        EXPECT_TRUE(blockOn(model->resolve(conflict, c.decision)));
        EXPECT_EQ(model->banner(), std::nullopt);
        // At least one revision and one signal are required; the exact number is left open, unlike
        // in the pinning tests.
        EXPECT_GT(model->revision(), revision);
        EXPECT_GT(workingSetSignals(), signalled);
        ASSERT_TRUE(listed(conflict.id));
        EXPECT_FALSE(listed(conflict.id)->isOpen());
        EXPECT_EQ(server.core.content(conflict.itemID), c.originalAfter);
        // Asked of the server through the client, not of the local store. A copy that no longer
        // exists and one in the trash both count as not kept.
        const std::optional<DriveItem> copy = blockOn(client()->item(*conflict.copyID, ItemKind::file));
        EXPECT_EQ(copy && !copy->isTrashed(), c.copyKept);
    }
}

} // namespace
