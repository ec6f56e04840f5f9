// Looking items up and fetching contents into the domain's temporary folder.
#include "tests/fileprovider/ExtensionHost.h"

#include "core/model/Hashing.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

// A fetch first asks the server for the item's current record and falls back to the mirror's row
// when the server is busy or away. It then downloads into a ".part" file in the temporary folder,
// checks the digest, and places the contents under a new name. A successful fetch needs a scripted
// record and scripted content; other tests break the chain at one step and check the error and the
// files left behind. Lookups are shorter: the mirror first, the server only for ids it does not
// know.
class LookupFetchTest : public ExtensionHost {
protected:
    // Size and digest come from the given bytes, so the record matches the scripted content unless
    // a test alters one of them on purpose.
    DriveItem contentItem(const QString &id, const QByteArray &bytes, std::optional<QString> version) {
        DriveItem item = fileItem(id, root);
        item.size = bytes.size();
        item.sha256 = Hashing::sha256Hex(bytes);
        item.versionID = std::move(version);
        return item;
    }
    // Good for one request only, so each further fetch that asks for the record needs another
    // call.
    void replyRecord(const DriveItem &item) { reply("POST", "/sync/items", 200, itemListJSON({}, {item})); }
    // Hidden files are listed too, so a leftover with a leading dot is not missed. The order by
    // name lets whole lists be compared.
    QStringList temporaryFiles() const {
        return QDir(manager->temporaryDirectory()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(LookupFetchTest, LookupsReadTheMirrorFirstAndContainersAreNoItems) {
    EXPECT_EQ(lookUp(fp::containers::root).item->filename(), QStringLiteral("Nubo"));
    // Unlike the root, these two have no item behind them. They are refused without asking the
    // server, as the empty request log shows.
    for (const fp::ItemID &container : {fp::containers::trash, fp::containers::workingSet}) {
        const ItemAnswer answer = lookUp(container);
        ASSERT_TRUE(answer.error);
        EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, noSuchItem));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Unknown to the mirror: asked as file and folder; a folder wins.
    reply("POST", "/sync/items", 200,
          itemListJSON({folderItem(QStringLiteral("x"), root, QStringLiteral("dir"))},
                       {fileItem(QStringLiteral("x"), root, QStringLiteral("file.txt"))}));
    const ItemAnswer both = lookUp(QStringLiteral("x"));
    EXPECT_EQ(both.item->filename(), QStringLiteral("dir"));
    // The winner is stored in the mirror as well as returned.
    EXPECT_TRUE(mirror().item(QStringLiteral("x"))->isFolder());
    // One request carries the id in both lists. It is also the first in the log, since the
    // container lookups sent none.
    const QByteArray body = server.requests().first().body;
    EXPECT_TRUE(body.contains(R"("fileIds":["x"])") && body.contains(R"("folderIds":["x"])"))
        << body.constData();
}

TEST_F(LookupFetchTest, TheRootIdentifierIsLearntOnce) {
    // Without the stored root id the lookup has to ask the server for it.
    mirror().setMeta(QStringLiteral("root"), std::nullopt);
    reply("GET", "/sync/cursor", 200, R"({"head":4,"rootId":"root-id"})");
    EXPECT_EQ(lookUp(fp::containers::root).item->itemIdentifier(), fp::containers::root);
    EXPECT_EQ(mirror().meta(QStringLiteral("root")), root);
    EXPECT_FALSE(lookUp(fp::containers::root).error);
    // The second lookup reads the id that the first one stored, so the log stays at one request.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(LookupFetchTest, FetchesDownloadTheServersCurrentVersion) {
    const QByteArray bytes = "the current contents";
    DriveItem item = contentItem(QStringLiteral("f1"), bytes, QStringLiteral("v-2"));
    item.rev = 2;
    // The mirror holds older contents under v-1, so a fetch that relied on this row would ask for
    // the wrong version.
    mirror().upsert({contentItem(QStringLiteral("f1"), "older", QStringLiteral("v-1"))});
    replyRecord(item);
    reply("GET", "/files/f1/content", 200, bytes);
    std::shared_ptr<fp::Progress> progress;
    const FetchAnswer answer = fetch(QStringLiteral("f1"), &progress);
    ASSERT_FALSE(answer.error) << answer.error->what();
    QFile placed(*answer.file);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), bytes);
    EXPECT_TRUE(QFileInfo(*answer.file).fileName().endsWith(QStringLiteral("-f1")));
    // A prefix of 36 characters, a hyphen and the two of "f1" make 39.
    EXPECT_EQ(QFileInfo(*answer.file).fileName().size(), 36 + 1 + 2);
    EXPECT_EQ(answer.item->itemVersion().content, QByteArray("v-2"));
    // The total follows the refreshed record: 20 bytes, not the 5 of the mirror's older row.
    EXPECT_EQ(progress->totalUnitCount(), bytes.size());
    EXPECT_EQ(mirror().item(QStringLiteral("f1"))->versionID, QStringLiteral("v-2"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    // The download names the version found in the record, so the bytes belong to the digest they
    // are checked against.
    EXPECT_TRUE(requests[1].target.contains("v=v-2")) << requests[1].target.constData();
}

TEST_F(LookupFetchTest, AnInterruptedFetchLeavesItsPartialFileForTheSameVersion) {
    const QByteArray bytes(4096, 'x');
    // With no version identifier, the digest in the partial file's name keeps bytes of different
    // contents apart.
    const DriveItem item = contentItem(QStringLiteral("f1"), bytes, std::nullopt);
    replyRecord(item);
    testserver::ScriptedReply cut;
    cut.body = bytes;
    cut.dropAfterBodyBytes = 1000;
    // Queued three times, so up to two further attempts meet the same cut after 1000 of 4096
    // bytes.
    server.enqueue("GET", "/api/v1/files/f1/content", cut, 3);
    const FetchAnswer answer = fetch(QStringLiteral("f1"));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code(), serverUnreachable);
    // Named after the item and, without a version identifier, its digest.
    EXPECT_TRUE(temporaryFiles().contains(QStringLiteral("f1-") + item.sha256 + QStringLiteral(".part")))
        << qPrintable(temporaryFiles().join(u' '));
    settle(); // lets the download's stopped watchdog end before the test does
}

TEST_F(LookupFetchTest, ARefusedFetchLeavesNoEmptyPartialFileBehind) {
    const DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"));
    const struct {
        const char *what;
        std::function<void()> serve;
    } cases[] = {
        {"the content is refused",
         [&] { replyError("GET", "/files/f1/content", 404, QStringLiteral("not_found")); }},
        {"the server has gone",
         [&] {
             // The record request fails as well once the server is stopped; this row lets the
             // fetch go on to the download, the step being tested. The case comes last because the
             // server stays stopped.
             mirror().upsert({item});
             server.stop();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        replyRecord(item);
        c.serve();
        const FetchAnswer answer = fetch(QStringLiteral("f1"));
        ASSERT_TRUE(answer.error);
        // No content arrived in either case, so there is nothing worth keeping, unlike after a
        // download cut halfway.
        EXPECT_EQ(temporaryFiles(), QStringList());
    }
}

TEST_F(LookupFetchTest, ANegativeSizeIsAnUnknownSizeAsInTheTransferQueue) {
    DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"));
    // A negative size must neither fail the contents nor reach the progress: the 3 bytes are
    // accepted by their digest, and the total falls back to 1.
    item.size = -1;
    replyRecord(item);
    reply("GET", "/files/f1/content", 200, "abc");
    std::shared_ptr<fp::Progress> progress;
    const FetchAnswer answer = fetch(QStringLiteral("f1"), &progress);
    ASSERT_FALSE(answer.error) << answer.error->what();
    QFile placed(*answer.file);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), QByteArray("abc"));
    EXPECT_EQ(progress->totalUnitCount(), 1);
}

TEST_F(LookupFetchTest, ContentsThatDoNotMatchTheirDigestAreNotHandedOver) {
    const DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"));
    replyRecord(item);
    // Same length as "abc", so the size cannot give the difference away; only the digest can.
    reply("GET", "/files/f1/content", 200, "abd");
    const FetchAnswer answer = fetch(QStringLiteral("f1"));
    ASSERT_TRUE(answer.error);
    EXPECT_FALSE(answer.file);
    EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, cannotSynchronize));
    EXPECT_EQ(answer.error->description(),
              QStringLiteral("Contrôle d’intégrité échoué : le contenu reçu ne correspond pas à son "
                             "empreinte SHA-256."));
    for (const QString &name : temporaryFiles())
        EXPECT_FALSE(name.endsWith(QStringLiteral("-f1"))) << qPrintable(name); // nothing placed
}

// The file in progress is said to be checked once it holds the whole right
// contents, before they are placed and handed over; contents that fail their
// check are never said to be.
TEST_F(LookupFetchTest, TheFileInProgressIsCheckedBeforeTheContentsArePlaced) {
    // 3 * 1048576 + 5 = 3145733 bytes, so a download handled in blocks of a round size ends with a
    // short one. The damaged copy differs in a single byte and keeps the length.
    const QByteArray bytes(3 * 1024 * 1024 + 5, 'c');
    const DriveItem item = contentItem(QStringLiteral("f1"), bytes, QStringLiteral("v-1"));
    QByteArray damaged = bytes;
    damaged[1000] = 'd';
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right contents" : "damaged contents");
        replyRecord(item);
        reply("GET", "/files/f1/content", 200, right ? bytes : damaged);
        struct Seen {
            bool now = false;
            int checked = 0; // times the file in progress became checked
            QByteArray held;
            QStringList files;
        };
        // Shared with the observer, which may outlive this round of the loop.
        auto seen = std::make_shared<Seen>();
        const auto watch = [this, seen](const std::shared_ptr<fp::Progress> &progress) {
            // The progress holds its observer, so a shared pointer captured in it would form a
            // cycle and keep the progress alive for good.
            const std::weak_ptr<fp::Progress> weak = progress;
            progress->setObserver([this, seen, weak] {
                const std::shared_ptr<fp::Progress> current = weak.lock();
                const bool now = current && current->isFileChecked();
                // The observer may run many times while the flag stays set; only the change from
                // unchecked to checked counts.
                const bool became = now && !seen->now;
                seen->now = now;
                // The count rises at each such change, but the files are looked at only the first
                // time. The increment is skipped when nothing became checked.
                if (!became || seen->checked++ > 0) return;
                QFile file(current->fileInProgress());
                // Read inside the observer, because the moment between check and placing has
                // passed once fetch() returns.
                if (file.open(QIODevice::ReadOnly)) seen->held = file.readAll();
                seen->files = temporaryFiles();
            });
        };
        const FetchAnswer answer = fetch(QStringLiteral("f1"), nullptr, watch);
        EXPECT_EQ(bool(answer.error), !right);
        EXPECT_EQ(seen->checked, right ? 1 : 0);
        if (!right) continue;
        // Compared inside EXPECT_TRUE, so a failure does not print megabytes of contents.
        EXPECT_TRUE(seen->held == bytes);
        // Only the partial file was there: nothing placed yet.
        EXPECT_EQ(seen->files, QStringList(QStringLiteral("f1-v-1.part")))
            << qPrintable(seen->files.join(u' '));
        QFile placed(*answer.file);
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
        EXPECT_TRUE(placed.readAll() == bytes);
        // Removed so that the second round does not start with this round's file in the folder.
        placed.remove();
    }
}

TEST_F(LookupFetchTest, UnsafeServerTextsNeverBecomePathsOutsideTheFolder) {
    // The version becomes part of the partial file's name, where this text would lead out of the
    // folder. The fetch must stop after the record, before any download.
    const DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("../../escape"));
    mirror().upsert({item});
    replyRecord(item);
    const FetchAnswer answer = fetch(QStringLiteral("f1"));
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, cannotSynchronize));
    EXPECT_TRUE(answer.error->description().has_value());
    EXPECT_EQ(server.requests().size(), 1); // nothing was downloaded
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("escape.part"))));
}

TEST_F(LookupFetchTest, WithoutATemporaryFolderNothingIsFetched) {
    const DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"));
    // The host's error passes unchanged in the host's own domains; any other is a local failure.
    const struct {
        // In the last case the foreign domain and its code 7 are replaced by the provider's
        // cannotSynchronize, and only the text survives.
        fp::ProviderError given;
        fp::ProviderError expected;
    } cases[] = {
        {fp::ProviderError::provider(serverUnreachable, QStringLiteral("volume gone")),
         fp::ProviderError::provider(serverUnreachable, QStringLiteral("volume gone"))},
        {fp::ProviderError::general(featureUnsupported), fp::ProviderError::general(featureUnsupported)},
        {fp::ProviderError(QStringLiteral("org.other.volumes"), 7, QStringLiteral("volume gone")),
         fp::ProviderError::provider(cannotSynchronize, QStringLiteral("volume gone"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.what());
        replyRecord(item);
        manager->setTemporaryDirectoryError(c.given);
        const FetchAnswer refused = fetch(QStringLiteral("f1"));
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->domain(), c.expected.domain());
        EXPECT_EQ(refused.error->code(), c.expected.code());
        EXPECT_EQ(refused.error->description(), c.expected.description());
    }

    // Having no manager differs from having one that reports an error: the description is then the
    // extension's own. The extension is loaded again after the reset so that it starts without
    // one.
    manager.reset();
    load(server.baseUrl());
    replyRecord(item);
    const FetchAnswer noManager = fetch(QStringLiteral("f1"));
    ASSERT_TRUE(noManager.error);
    EXPECT_EQ(noManager.error->code(), cannotSynchronize);
    EXPECT_EQ(noManager.error->description(), QStringLiteral("dossier temporaire indisponible"));
}

TEST_F(LookupFetchTest, ABusyServerLetsTheMirrorsRecordStandIn) {
    const DriveItem item = contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"));
    // This row makes the difference: for an id the mirror lacks, the same refusal ends a lookup
    // with cannotSynchronize.
    mirror().upsert({item});
    // "rate_limited" is no transient status, but a transient code.
    replyError("POST", "/sync/items", 400, QStringLiteral("rate_limited"));
    reply("GET", "/files/f1/content", 200, "abc");
    const FetchAnswer answer = fetch(QStringLiteral("f1"));
    ASSERT_FALSE(answer.error) << answer.error->what();
    // The record request failed, so v-1 can only come from the mirror's row.
    EXPECT_EQ(answer.item->itemVersion().content, QByteArray("v-1"));
}

TEST_F(LookupFetchTest, OfflineFetchesFallBackToTheMirrorAndFailOffline) {
    mirror().upsert({contentItem(QStringLiteral("f1"), "abc", QStringLiteral("v-1"))});
    // The mirror's row carries the fetch past the record step and the download then fails, so the
    // error is serverUnreachable and not noSuchItem.
    server.stop();
    const FetchAnswer answer = fetch(QStringLiteral("f1"));
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.error->is(fp::errorDomain::provider, serverUnreachable));
}

} // namespace
} // namespace nubo::test
