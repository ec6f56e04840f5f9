// "Partagés avec moi": the state as a person moves through it against a
// scripted server (opening a grant, the listing's load and its failures,
// crumbs, the way back to the list).

#include "app/sharing/SharedWithMeState.h"
#include "app/ui/KeyedTask.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/sharing/SharedSamples.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QSignalSpy>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

class SharedWithMeTest : public SharingTest {
protected:
    SharedWithMeTest() {
        ServerMeta meta;
        meta.features = {QStringLiteral("collab")};
        model.setMeta(meta);
        state = SharedWithMeState::create(&model);
    }
    ~SharedWithMeTest() override { state.reset(); }

    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0 && !state->loads()->isRunning(); });
    }
    QList<QByteArray> requestsLike(const QByteArray &start) const {
        QList<QByteArray> out;
        for (const QByteArray &line : lines())
            if (line.startsWith(start)) out.append(line);
        return out;
    }

    std::shared_ptr<SharedWithMeState> state;
};

} // namespace

TEST_F(SharedWithMeTest, OpeningAGrantResetsTheScreenAndLoadsItsFolder) {
    server.enqueue(
        "GET", "/api/v1/shared/g-ed/children",
        ScriptedReply::json(200, listingBody("g-ed", "editor", "f-root", "Projets", {{"f-root", "Projets"}},
                                             {{"f-a", "Plans"}}, {{"x-1", "Devis.pdf"}})));
    // What a visit before left behind.
    state->setFolderID(QStringLiteral("old"));
    state->setSelection({QStringLiteral("x-9")});
    state->setNote(QStringLiteral("« a » : refusé"));
    state->setListing(Loadable<SharedListing>::failed(QStringLiteral("x")));
    state->setNewName(QStringLiteral("gardé"));

    const SharedGrant editor = grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille");
    state->open(editor);
    EXPECT_EQ(state->grant(), editor);
    EXPECT_EQ(state->folderID(), std::nullopt);
    EXPECT_TRUE(state->selection().isEmpty());
    EXPECT_EQ(state->note(), std::nullopt);
    EXPECT_TRUE(state->listing().isLoading());
    EXPECT_EQ(state->newName(), QStringLiteral("gardé"));
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared/g-ed/children"});
    ASSERT_TRUE(state->listing().isReady());
    EXPECT_EQ(state->listing().value()->folders.at(0).name, QStringLiteral("Plans"));
    EXPECT_EQ(state->listing().value()->files.at(0).name, QStringLiteral("Devis.pdf"));
}

TEST_F(SharedWithMeTest, AnUploaderGrantIsNeverListed) {
    state->open(grantSample("g-up", GrantRole::uploader, "f-box", "Boîte", "Camille"));
    state->reload();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(state->listing().isLoading());
}

TEST_F(SharedWithMeTest, ListingFailuresAndTheStaleListingDuringAReload) {
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(200, listingBody("g-ed", "editor", "f-root", "Projets",
                                                        {{"f-root", "Projets"}}, {{"f-a", "Plans"}}, {})));
    state->open(grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille"));
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state->listing().isReady());
    state->setSelection({QStringLiteral("f-a")});

    // The subfolder answers late and then with 404: the old listing stays
    // on screen until then.
    ScriptedReply gone = ScriptedReply::json(404, R"({"error":"not_found","message":"gone"})");
    gone.delayMs = 300;
    server.enqueue("GET", "/api/v1/shared/g-ed/children", gone);
    state->openCrumb(NextCrumb{QStringLiteral("f-a"), QStringLiteral("Plans")});
    EXPECT_EQ(state->folderID(), std::optional<QString>(QStringLiteral("f-a")));
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
    EXPECT_TRUE(state->listing().isReady());
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests().at(1).target, "/api/v1/shared/g-ed/children?folderId=f-a");
    EXPECT_EQ(state->listing().failure(),
              std::optional<QString>(
                  QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé.")));
    // A failure keeps the selection; only a listing that arrives empties it.
    EXPECT_EQ(state->selection(), QSet<QString>{QStringLiteral("f-a")});

    // Any other refusal reads as its own text.
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(403, R"({"error":"forbidden","message":"no"})"));
    state->reload();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state->listing().isFailed());
    EXPECT_NE(*state->listing().failure(),
              QStringLiteral("Ce partage n’existe plus : l’accès a été retiré ou le dossier supprimé."));
    EXPECT_FALSE(state->listing().failure()->isEmpty());
}

TEST_F(SharedWithMeTest, CrumbsAndTheWayBack) {
    server.enqueue("GET", "/api/v1/shared/g-ed/children",
                   ScriptedReply::json(200, listingBody("g-ed", "editor", "f-a", "Plans",
                                                        {{"f-root", "Projets"}, {"f-a", "Plans"}}, {}, {})),
                   -1);
    server.enqueue("GET", "/api/v1/shared-with-me", ScriptedReply::json(200, "[]"), -1);
    const SharedGrant editor = grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille");
    state->open(editor);
    state->openCrumb(NextCrumb{QStringLiteral("f-a"), QStringLiteral("Plans")});
    ASSERT_TRUE(idle());
    // The grant's own folder is none, whatever its id.
    state->openCrumb(NextCrumb{QStringLiteral("f-root"), QStringLiteral("Autre nom")});
    EXPECT_EQ(state->folderID(), std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests().last().target, "/api/v1/shared/g-ed/children");

    state->setNote(QStringLiteral("reste"));
    server.clearRequests();
    state->backToList();
    EXPECT_EQ(state->grant(), std::nullopt);
    ASSERT_TRUE(idle());
    EXPECT_EQ(lines(), QList<QByteArray>{"GET /api/v1/shared-with-me"});
    EXPECT_EQ(state->note(), std::optional<QString>(QStringLiteral("reste")));
    EXPECT_TRUE(state->listing().isReady());
}

TEST_F(SharedWithMeTest, WithoutASecondFamilyClientNothingIsAsked) {
    model.setNext(nullptr);
    state->open(grantSample("g-ed", GrantRole::editor, "f-root", "Projets", "Camille"));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(lines().isEmpty());
    EXPECT_TRUE(state->listing().isLoading());
}

TEST_F(SharedWithMeTest, TheDropHighlightFollowsTheRole) {
    struct Case {
        std::optional<GrantRole> role;
        bool lit;
    };
    const Case cases[] = {{std::nullopt, false},
                          {GrantRole::viewer, false},
                          {GrantRole::editor, true},
                          {GrantRole::uploader, true}};
    for (const Case &c : cases) {
        state->setDropTargeted(false);
        if (c.role)
            state->setGrant(grantSample("g", *c.role, "f", "F", "O"));
        else
            state->setGrant(std::nullopt);
        state->setDropTargeted(true);
        EXPECT_EQ(state->dropTargeted(), c.lit);
    }
}
