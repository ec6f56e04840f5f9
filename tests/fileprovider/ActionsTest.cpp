// The custom actions and the thumbnails.
#include "tests/fileprovider/ExtensionHost.h"

#include "core/sharedconfig/SharedConfig.h"
#include "platform/BuildConfig.h"

#include <QDir>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

// Every test starts with three sibling files, "a", "b" and "c", directly under the root. The base
// SetUp has to run first, because these rows go into the mirror it prepares. "c" is the control:
// it gets no pin of its own, so whatever it shows is inherited from the root.
class ActionsTest : public ExtensionHost {
protected:
    void SetUp() override {
        ExtensionHost::SetUp();
        mirror().upsert({fileItem(QStringLiteral("a"), root), fileItem(QStringLiteral("b"), root),
                         fileItem(QStringLiteral("c"), root)});
    }
};

// Each identifier is wrong in a different part: an unknown name behind the right prefix, a known
// name behind a foreign prefix, and a known name with no prefix. Together they require the whole
// identifier to match, not just its ending.
TEST_F(ActionsTest, UnknownActionsAreRefusedAtOnce) {
    for (const QString &id :
         {QStringLiteral(NUBO_APP_ID ".fileprovider.action.shred"),
          QStringLiteral("org.other.fileprovider.action.copyLink"), QStringLiteral("copyLink")}) {
        std::optional<fp::ProviderError> error;
        // The callback writes to these locals by reference, which is sound only because it runs
        // during the call. That is why the flag is checked directly, without waiting.
        bool called = false;
        auto progress =
            extension->performAction(id, {QStringLiteral("a")}, [&](std::optional<fp::ProviderError> e) {
                called = true;
                error = e;
            });
        EXPECT_TRUE(called); // before the call returns
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(fp::errorDomain::general, featureUnsupported));
        EXPECT_EQ(progress->totalUnitCount(), 0);
    }
}

TEST_F(ActionsTest, KeepAndReleaseOffline) {
    const int signalsBefore = changeSignals();
    std::shared_ptr<fp::Progress> progress;
    // The helper returns an optional error, so a false result means the action succeeded.
    EXPECT_FALSE(action(QStringLiteral("keepOffline"),
                        {QStringLiteral("a"), QStringLiteral("b"), fp::containers::root}, &progress));
    EXPECT_EQ(progress->completedUnitCount(), 3);
    // The host's name for the root container is translated: the pin is stored under the mirror's
    // own root identifier.
    EXPECT_EQ(mirror().pinnedIDs(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b"), root}));
    // "c" was not among the items, yet it is kept offline because its parent, the root, is now
    // pinned.
    EXPECT_EQ(lookUp(QStringLiteral("c")).item->contentPolicy(), fp::contentPolicy::downloadEagerlyAndKeep);

    // Released and evicted, also without a pin of its own; a refused eviction fails nothing.
    manager->setEvictionError(fp::ProviderError::provider(noSuchItem));
    EXPECT_FALSE(
        action(QStringLiteral("releaseOffline"), {QStringLiteral("a"), QStringLiteral("c")}, &progress));
    // Both items count as completed although the manager refused each eviction.
    EXPECT_EQ(progress->completedUnitCount(), 2);
    // Only the item's own pin is tested. The root is still pinned, so a check that includes
    // inherited pins could not show that this one was removed.
    EXPECT_FALSE(mirror().isPinnedItself(QStringLiteral("a")));
    EXPECT_EQ(manager->evictedItems(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // The working set is signalled once per action, not once per item: three items and then two
    // items give two entries.
    EXPECT_EQ(manager->signalledContainers(),
              (QStringList{fp::containers::workingSet, fp::containers::workingSet}));
    expectChangeSignalsSince(signalsBefore, 2);
}

TEST_F(ActionsTest, ShowVersionsAsksTheApplicationForTheFirstItem) {
    ManualTime time; // starts on a whole second
    EXPECT_FALSE(action(QStringLiteral("showVersions"), {QStringLiteral("b"), QStringLiteral("a")}));
    // The seconds always carry a decimal point, in their shortest form.
    EXPECT_EQ(mirror().meta(QStringLiteral("ui_request")), QStringLiteral("versions|b|1700000000.0"));
    EXPECT_EQ(launcher->opened, 1);
    EXPECT_TRUE(launcher->activated);
    // A quarter of a second has an exact binary form, so the shortest decimal text is predictably
    // ".25".
    time->advance(0.25);
    EXPECT_FALSE(action(QStringLiteral("showVersions"), {QStringLiteral("a")}));
    // The request sits under a single key, so the later one replaces the one for "b".
    EXPECT_EQ(mirror().meta(QStringLiteral("ui_request")), QStringLiteral("versions|a|1700000000.25"));
    EXPECT_EQ(launcher->opened, 2);

    // Without items nothing is asked, and the action still ends well.
    mirror().setMeta(QStringLiteral("ui_request"), std::nullopt);
    EXPECT_FALSE(action(QStringLiteral("showVersions"), {}));
    // The key was cleared just above, so a value found here could only come from the empty action.
    EXPECT_FALSE(mirror().meta(QStringLiteral("ui_request")));
    EXPECT_EQ(launcher->opened, 2);
}

TEST_F(ActionsTest, CopyLinkSharesTheFirstItemAndMergesTheSharedSet) {
    ManualTime time; // the cache stays fresh unless the action marks it stale
    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral("z,a"));
    EXPECT_FALSE(lookUp(QStringLiteral("b")).item->isShared()); // the cache now holds z and a
    // The application adds an identifier meanwhile: the merge reads the mirror, not the cache.
    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral("z,a,y"));
    reply("POST", "/sync/items", 200, itemListJSON({}, {fileItem(QStringLiteral("b"), root)}));
    reply(
        "POST", "/shares", 200,
        R"({"share":{"id":"s1","type":"file","targetId":"b","targetName":"b.txt","label":"x","canDownload":true,)"
        R"("hasPassword":false,"viewCount":0,"downloadCount":0,"singleUse":false,)"
        R"("createdAt":"2026-01-01T00:00:00Z","status":"active"},"url":"http://127.0.0.1/s/t"})");
    std::shared_ptr<fp::Progress> progress;
    const auto error =
        action(QStringLiteral("copyLink"), {QStringLiteral("b"), QStringLiteral("c")}, &progress);
    ASSERT_FALSE(error) << error->what();
    EXPECT_EQ(pasteboard->string(), QStringLiteral("http://127.0.0.1/s/t"));
    // The mirror's z, a, y plus the new b, in sorted order. A merge from the cached z, a would
    // give "a,b,z" and lose the application's y.
    EXPECT_EQ(mirror().meta(QStringLiteral("shared_ids")), QStringLiteral("a,b,y,z"));
    // Two items were passed but only the first is shared, so one unit completes.
    EXPECT_EQ(progress->completedUnitCount(), 1);
    EXPECT_TRUE(lookUp(QStringLiteral("b")).item->isShared()); // the cache was marked stale
    for (const auto &request : server.requests()) {
        if (request.path() == "/api/v1/shares") {
            // The label is searched for as raw text: the body must be written without a space
            // after the colon, and with the accents as UTF-8 rather than as escapes.
            EXPECT_TRUE(request.body.contains(R"("label":"Créé depuis le gestionnaire de fichiers")"))
                << request.body.constData();
        }
    }

    // A refused share fails the action through the error mapping.
    reply("POST", "/sync/items", 200, itemListJSON({}, {fileItem(QStringLiteral("c"), root)}));
    replyError("POST", "/shares", 403, QStringLiteral("forbidden"));
    const auto refused = action(QStringLiteral("copyLink"), {QStringLiteral("c")});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), cannotSynchronize);
    // The set is extended only after the server grants the share, so "c" is not in it.
    EXPECT_EQ(mirror().meta(QStringLiteral("shared_ids")), QStringLiteral("a,b,y,z"));
}

// Three files are marked as having a thumbnail, while "plain" keeps what fileItem gives it, so
// tests can mix items with and without one.
class ThumbnailTest : public ExtensionHost {
protected:
    void SetUp() override {
        ExtensionHost::SetUp();
        for (const char *id : {"t1", "t2", "t3"}) {
            DriveItem item = fileItem(QString::fromLatin1(id), root);
            item.hasThumbnail = true;
            mirror().upsert({item});
        }
        mirror().upsert({fileItem(QStringLiteral("plain"), root)});
    }
    // Scripts the answer for one item's thumbnail path. A status of 500 or more is queued three
    // times, so that repeated tries meet the same failure: 404 is queued once, 503 three times.
    void replyThumb(const char *id, int status, const QByteArray &bytes) {
        testserver::ScriptedReply answer;
        answer.status = status;
        answer.body = bytes;
        answer.header("Content-Type", "image/jpeg");
        server.enqueue("GET", QByteArray("/api/v1/files/") + id + "/preview/thumb", answer,
                       status >= 500 ? 3 : 1);
    }
};

// An item without an image gets its callback with an empty value and does not fail the request.
// This covers three causes: "plain" has no thumbnail, the server answers 404 for "t2", and
// "missing" has no row in the mirror.
TEST_F(ThumbnailTest, EachIdentifierIsAnsweredInOrder) {
    replyThumb("t1", 200, "JPEG-1");
    replyThumb("t2", 404, "{}");
    replyThumb("t3", 200, "JPEG-3");
    std::shared_ptr<fp::Progress> progress;
    const ThumbnailAnswer answer =
        thumbnails({QStringLiteral("t1"), QStringLiteral("plain"), QStringLiteral("t2"),
                    QStringLiteral("missing"), QStringLiteral("t3")},
                   &progress);
    EXPECT_FALSE(answer.error);
    ASSERT_EQ(answer.calls.size(), 5);
    const QStringList order{QStringLiteral("t1"), QStringLiteral("plain"), QStringLiteral("t2"),
                            QStringLiteral("missing"), QStringLiteral("t3")};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(answer.calls[i].first, order[i]);
    EXPECT_EQ(answer.calls[0].second, QByteArray("JPEG-1"));
    EXPECT_FALSE(answer.calls[1].second);
    EXPECT_FALSE(answer.calls[2].second);
    EXPECT_FALSE(answer.calls[3].second);
    EXPECT_EQ(answer.calls[4].second, QByteArray("JPEG-3"));
    EXPECT_EQ(progress->totalUnitCount(), 5);
    // Only delivered images count as completed: "t1" and "t3", out of five requested.
    EXPECT_EQ(progress->completedUnitCount(), 2);
}

TEST_F(ThumbnailTest, CancellingStopsBeforeTheNextItem) {
    replyThumb("t1", 200, "JPEG-1");
    // The callbacks share ownership of the answer, so it outlives the test body if the wait gives
    // up before they have finished.
    auto answer = std::make_shared<ThumbnailAnswer>();
    // The host cancels while it receives the first thumbnail.
    auto started = std::make_shared<std::shared_ptr<fp::Progress>>();
    *started = extension->fetchThumbnails(
        {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")}, QSize(),
        [answer, started](const fp::ItemID &id, std::optional<QByteArray> image,
                          std::optional<fp::ProviderError>) {
            // Cancelling needs the progress object that fetchThumbnails itself returns. The
            // callback therefore holds a shared box, which is filled once that call returns.
            answer->calls.append({id, image});
            (*started)->cancel();
        },
        [answer](std::optional<fp::ProviderError> error) {
            answer->error = error;
            answer->completed = true;
        });
    ASSERT_TRUE(waitUntil([&] { return answer->completed; }));
    // Cancelling ends the request normally, with the completion called and no error.
    EXPECT_FALSE(answer->error);
    ASSERT_EQ(answer->calls.size(), 1);
    EXPECT_EQ(answer->calls[0].first, QStringLiteral("t1"));
    EXPECT_EQ(answer->calls[0].second, QByteArray("JPEG-1"));
    EXPECT_EQ((*started)->completedUnitCount(), 1);
    // The one request is for "t1": the cancellation takes effect before anything is sent for "t2".
    EXPECT_EQ(server.requests().size(), 1);
}

// Without services the whole request fails with the error any other request gets.
TEST_F(ThumbnailTest, ServicesThatCannotOpenFailTheWholeRequest) {
    // A folder in the place of its mirror: the account's store cannot be opened.
    const QString broken = QStringLiteral("acct-broken");
    ASSERT_TRUE(QDir().mkpath(SharedConfig::databaseURL(broken)));
    const QString token = QStringLiteral("tok-1");
    const struct {
        const char *what;
        std::optional<QString> token;
        std::optional<QString> account;
        bool signedOut;
    } cases[] = {
        {"no session token", std::nullopt, account, true},
        {"no account", token, std::nullopt, true},
        {"a mirror that cannot be opened", token, broken, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Token and account are both set in every round because they persist between rounds: the
        // third case needs the token that the first one took away.
        setToken(c.token);
        setAccount(c.account);
        const ThumbnailAnswer answer = thumbnails({QStringLiteral("t1")});
        // No item gets a callback of its own here, unlike an unknown identifier in a working
        // request, which is answered with an empty image.
        EXPECT_TRUE(answer.calls.isEmpty());
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->is(fp::errorDomain::provider, notAuthenticated), c.signedOut);
        EXPECT_EQ(answer.error->description().has_value(), !c.signedOut); // the real reason, told
        // A look-up under the same broken conditions supplies the expected error, so domain, code
        // and description are compared with real behaviour rather than with fixed values.
        const std::optional<fp::ProviderError> other = lookUp(QStringLiteral("t1")).error;
        ASSERT_TRUE(other);
        EXPECT_EQ(answer.error->domain(), other->domain());
        EXPECT_EQ(answer.error->code(), other->code());
        EXPECT_EQ(answer.error->description(), other->description());
    }
}

} // namespace
} // namespace nubo::test
