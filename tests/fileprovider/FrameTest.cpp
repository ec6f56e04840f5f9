// The request frame: services, the error mapping, local junk names, unit
// counts and the shared-item cache, driven through the extension's entry points.
#include "tests/fileprovider/ExtensionHost.h"

namespace nubo::test {
namespace {

using namespace fp::errorCode;

// Tests write rows to the mirror or queue replies on the scripted server, call a waiting helper
// such as lookUp(), fetch() or create(), and check the error, item or progress that comes back. An
// id that the mirror lacks is what sends a lookup to the server, while a known id is answered
// without it. Several tests change the token, the account, the clock or the server between two
// calls on the same loaded extension, so the later answer shows what it kept and what it read
// again. An empty request log proves that a refusal was made locally.
class FrameTest : public ExtensionHost {};

// One scripted refusal, status and code, with the error it must become. The last field says only
// whether a text is attached, not which one.
struct MappingCase {
    int status;
    const char *code;
    QString domain;
    int expected;
    bool described;
};

// An item the mirror does not hold is asked from the server; the server's
// refusal reaches the host through the error mapping.
TEST_F(FrameTest, ServerRefusalsAreMappedToProviderErrors) {
    const QString provider = fp::errorDomain::provider;
    const MappingCase cases[] = {
        {404, "not_found", provider, noSuchItem, false},
        {400, "not_found", provider, noSuchItem, false},
        {404, "gone_elsewhere", provider, cannotSynchronize, true},
        {503, "quota_exceeded", provider, insufficientQuota, false},
        {413, "file_too_large", provider, insufficientQuota, false},
        {429, "slow_down", provider, serverUnreachable, false},
        {502, "bad_gateway", provider, serverUnreachable, false},
        {400, "rate_limited", provider, cannotSynchronize, true},
        {409, "name_conflict", provider, cannotSynchronize, true},
        {401, "unauthenticated", provider, notAuthenticated, false},
    };
    // Neither status nor code decides alone: 404 with not_found gives noSuchItem, 404 with
    // gone_elsewhere gives cannotSynchronize, and 400 with not_found is noSuchItem again. In this
    // table only the cannotSynchronize rows carry a description.
    for (const MappingCase &c : cases) {
        SCOPED_TRACE(c.code);
        // The same id serves every row, which works only because a refused lookup leaves nothing
        // in the mirror; a stored row would answer the next round without the server.
        replyError("POST", "/sync/items", c.status, QString::fromLatin1(c.code));
        const ItemAnswer answer = lookUp(QStringLiteral("missing"));
        ASSERT_TRUE(answer.error);
        EXPECT_FALSE(answer.item);
        EXPECT_EQ(answer.error->domain(), c.domain);
        EXPECT_EQ(answer.error->code(), c.expected);
        EXPECT_EQ(answer.error->description().has_value(), c.described);
    }
    // The description is the French text of the error.
    replyError("POST", "/sync/items", 409, QStringLiteral("name_conflict"));
    EXPECT_EQ(lookUp(QStringLiteral("missing")).error->description(),
              QStringLiteral("Un élément porte déjà ce nom à cet endroit."));
}

// A plain lookup would succeed here from the mirror's row. The fetch asks again, takes the empty
// lists as proof that the item is gone, and removes the row.
TEST_F(FrameTest, AnItemTheServerDoesNotHaveIsNoSuchItemAndLeavesTheMirror) {
    mirror().upsert({fileItem(QStringLiteral("gone"), root)});
    reply("POST", "/sync/items", 200, itemListJSON({}, {}));
    // A fetch refreshes the record first: the server no longer has it.
    const FetchAnswer answer = fetch(QStringLiteral("gone"));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), noSuchItem);
    EXPECT_FALSE(mirror().item(QStringLiteral("gone")));
}

TEST_F(FrameTest, OfflineAndCancelledRequests) {
    server.stop();
    const ItemAnswer offline = lookUp(QStringLiteral("missing"));
    ASSERT_TRUE(offline.error);
    EXPECT_TRUE(offline.error->is(fp::errorDomain::provider, serverUnreachable));
    // The mirror still answers for what it holds.
    mirror().upsert({fileItem(QStringLiteral("known"), root)});
    // The server is still stopped, so this answer can come only from the row just written.
    EXPECT_EQ(lookUp(QStringLiteral("known")).item->filename(), QStringLiteral("known.txt"));
}

TEST_F(FrameTest, CancellingTheProgressEndsWithUserCancelled) {
    testserver::ScriptedReply slow = testserver::ScriptedReply::json(200, itemListJSON({}, {}));
    slow.delayMs = 600'000; // no answer while the test runs; stopping the server ends the wait
    server.enqueue("POST", "/api/v1/sync/items", slow);
    // The completion shares ownership of the box because a failed assertion can end the test body
    // before the answer arrives.
    auto box = std::make_shared<std::optional<ItemAnswer>>();
    auto progress = extension->item(QStringLiteral("slow"), fp::Request(),
                                    [box](fp::ItemRef item, std::optional<fp::ProviderError> error) {
                                        *box = ItemAnswer{std::move(item), std::move(error)};
                                    });
    // Waiting until the server has logged the request makes sure that the cancel meets a request
    // in flight, not one that has yet to be sent.
    ASSERT_TRUE(waitUntil([&] { return !server.requests().isEmpty(); }));
    progress->cancel();
    // The limit of 20000 is far below the reply's delay of 600000, so an answer in time must come
    // from the cancel.
    ASSERT_TRUE(waitUntil([&] { return box->has_value(); }, 20000));
    ASSERT_TRUE((*box)->error);
    // A cancel is reported in the general domain, unlike the server refusals, which use the
    // provider domain.
    EXPECT_TRUE((*box)->error->is(fp::errorDomain::general, userCancelled));
    EXPECT_FALSE((*box)->error->description());
}

TEST_F(FrameTest, SignedOutRequestsFailUntilTheNextSignIn) {
    mirror().upsert({fileItem(QStringLiteral("f1"), root)});
    EXPECT_FALSE(lookUp(QStringLiteral("f1")).error);

    // Signing out wins over the mirror: the row of f1 is still there and was served a moment ago.
    // The enumerator() call takes no completion here, so it reports the same state by throwing.
    setToken(std::nullopt);
    const ItemAnswer signedOut = lookUp(QStringLiteral("f1"));
    ASSERT_TRUE(signedOut.error);
    EXPECT_TRUE(signedOut.error->is(fp::errorDomain::provider, notAuthenticated));
    EXPECT_FALSE(signedOut.error->description());
    EXPECT_THROW(extension->enumerator(fp::containers::root, fp::Request()), fp::ProviderError);

    setToken(QStringLiteral("tok-2"));
    EXPECT_FALSE(lookUp(QStringLiteral("f1")).error);

    // The token tok-2 is still in place; a missing account is enough to count as signed out.
    setAccount(std::nullopt);
    EXPECT_EQ(lookUp(QStringLiteral("f1")).error->code(), notAuthenticated);
}

// Services built for one account are not reused for the next one, even when
// the token stayed in place: each account reads its own mirror.
TEST_F(FrameTest, AnotherAccountGetsItsOwnMirror) {
    mirror().upsert({fileItem(QStringLiteral("mine"), root)});
    EXPECT_FALSE(lookUp(QStringLiteral("mine")).error);

    // Each row exists in one mirror only. The first lookup after the switch has no scripted reply,
    // so it passes only if the rows of acct-2 are read.
    auto other = openMirror(QStringLiteral("acct-2"));
    other->setMeta(QStringLiteral("root"), QStringLiteral("root-2"));
    other->upsert({fileItem(QStringLiteral("theirs"), QStringLiteral("root-2"))});
    setAccount(QStringLiteral("acct-2"));
    EXPECT_FALSE(lookUp(QStringLiteral("theirs")).error);
    // With the first mirror still in use this lookup would succeed. In the second one the id is
    // unknown, so the server is asked and its empty lists give noSuchItem.
    reply("POST", "/sync/items", 200, itemListJSON({}, {}));
    EXPECT_EQ(lookUp(QStringLiteral("mine")).error->code(), noSuchItem);
}

TEST_F(FrameTest, LocalJunkIsExcludedBeforeAnyRequest) {
    // The list covers a prefix, whole names and endings, in mixed case, and ".sb-" with and
    // without text after it. The near misses further down show the limits: ".tmp" has to come
    // last, and "Icon" needs its carriage return.
    const QString junk[] = {
        QStringLiteral("~$Report.docx"), QStringLiteral(".DS_Store"), QStringLiteral("Thumbs.db"),
        QStringLiteral("DESKTOP.INI"),   QStringLiteral("draft.TMP"), QStringLiteral("notes.txt.sb-1a2b"),
        QStringLiteral("Icon\r"),        QStringLiteral("."),         QStringLiteral("x.SB-")};
    for (const QString &name : junk) {
        SCOPED_TRACE(qPrintable(name));
        const ChangeAnswer answer = create(name, fp::containers::root, fp::ContentType::data(), std::nullopt);
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, excludedFromSync));
        // A total of 0 sets this refusal apart from requests that get further, whose total is at
        // least 1.
        EXPECT_EQ(answer.progress->totalUnitCount(), 0);
    }
    // These are refused for their type, since the name "link" matches none of the junk names.
    for (const fp::ContentType &type : {fp::ContentType::symbolicLink(), fp::ContentType::aliasFile()}) {
        const ChangeAnswer answer = create(QStringLiteral("link"), fp::containers::root, type, std::nullopt);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->code(), excludedFromSync);
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Near misses go to the server.
    for (const QString &name : {QStringLiteral("report.tmp.txt"), QStringLiteral("Icon")}) {
        reply("POST", "/folders", 200, itemJSON(folderItem(QStringLiteral("new-") + name, root, name)));
        EXPECT_FALSE(create(name, fp::containers::root, fp::ContentType::folder(), std::nullopt).error);
    }
}

TEST_F(FrameTest, UnitCountsFollowTheContentsSize) {
    // The total is the size in bytes but at least 1: 0 bytes and 1 byte both give 1, and 7 bytes
    // give 7.
    const struct {
        QByteArray bytes;
        qint64 total;
    } cases[] = {{QByteArray(), 1}, {QByteArray("x"), 1}, {QByteArray("1234567"), 7}};
    int n = 0;
    for (const auto &c : cases) {
        const QString file = localFile(QStringLiteral("c%1").arg(n++), c.bytes);
        // Creation in the trash fails inside the request, after the count was set.
        const ChangeAnswer answer =
            create(QStringLiteral("f.bin"), fp::containers::trash, fp::ContentType::data(), file);
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(answer.error->code(), cannotSynchronize);
        EXPECT_EQ(answer.progress->totalUnitCount(), c.total);
    }
    std::shared_ptr<fp::Progress> progress;
    action(QStringLiteral("keepOffline"), {}, &progress);
    EXPECT_EQ(progress->totalUnitCount(), 1);
}

TEST_F(FrameTest, SharedIdentifiersComeFromTheMirrorAtMostEveryTwoSeconds) {
    ManualTime time; // the host hands its clock to the extension
    mirror().upsert({fileItem(QStringLiteral("a"), root), fileItem(QStringLiteral("b"), root),
                     fileItem(QStringLiteral("c"), root)});
    // Stray commas do no harm: this text names a and b, and c stays unshared.
    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral(",a,,b,"));
    const auto shared = [&](const QString &id) { return lookUp(id).item->isShared(); };
    EXPECT_TRUE(shared(QStringLiteral("a")));
    EXPECT_TRUE(shared(QStringLiteral("b")));
    EXPECT_FALSE(shared(QStringLiteral("c")));
    // The metadata version joins revision, pinned flag and shared flag, so sharing an item changes
    // its version although its revision stays at 1.
    EXPECT_EQ(lookUp(QStringLiteral("a")).item->itemVersion().metadata, QByteArray("1|0|1"));

    mirror().setMeta(QStringLiteral("shared_ids"), QStringLiteral("c"));
    EXPECT_FALSE(shared(QStringLiteral("c"))); // still the cached set
    // The age must exceed two seconds: at 2.0 the old set still answers, at 2.01 the list is read
    // again. The lookup at 2.0 does not restart the wait, or 0.01 more would not be enough.
    time->advance(2.0);
    EXPECT_FALSE(shared(QStringLiteral("c"))); // two seconds are not yet more than two
    time->advance(0.01);
    EXPECT_TRUE(shared(QStringLiteral("c")));
    EXPECT_FALSE(shared(QStringLiteral("a")));
}

} // namespace
} // namespace nubo::test
