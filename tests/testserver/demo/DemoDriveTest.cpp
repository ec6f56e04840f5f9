#include "testserver/DemoDrive.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/Hashing.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextActivity.h"
#include "nextapi/NextClient.h"
#include "nextapi/NextCollections.h"
#include "nextapi/NextGrants.h"
#include "nextapi/NextMembers.h"
#include "nextapi/NextStorage.h"
#include "nextapi/NextTransport.h"
#include "nextapi/NextVersions.h"
#include "sync/ChangeDetector.h"
#include "sync/UploadEngine.h"
#include "tests/support/TestSupport.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DemoActivity.h"
#include "testserver/DriveServer.h"
#include "testserver/NextEndpointRoutes.h"
#include "testserver/NextRoutes.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPdfDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

using namespace nubo;
using testserver::DemoActivity;
using testserver::DemoDrive;

namespace {

QCoro::Task<std::optional<QString>> giveToken(QString token) {
    co_return token;
}

// The demo drive on a loopback server, and a client of ours signed in to it.
class DemoDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.setChangeObserver([this](qint64 head) { next.publishChange(head); });
        server.start();
        api = std::make_shared<APIClient>(server.baseUrl(),
                                          std::make_shared<MemoryTokenStore>(QStringLiteral("dev-token")),
                                          QStringLiteral("Nubo-test/1"));
        demo = testserver::seedDemoDrive(server, core, next, endpoints);
    }

    // A first sync of the whole drive into an empty mirror, in pages of `pageSize` changes.
    std::shared_ptr<MetadataStore> firstSync(int pageSize = 500) {
        auto store = std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite")));
        blockOn(ChangeDetector(api, store).pull(pageSize, 1000));
        return store;
    }

    NextClient nextClient() const {
        const QString token = server.devToken();
        return NextClient(std::make_shared<BasicNextTransport>(
            server.baseUrl(), BasicNextTransport::defaultSession(), std::nullopt,
            [token] { return giveToken(token); }));
    }

    test::TempDir dir;
    testserver::DriveServer server{QStringLiteral("dev-token")};
    testserver::CoreRoutes core{server};
    testserver::NextRoutes next{server};
    testserver::NextEndpointRoutes endpoints{server};
    DemoDrive demo;
    std::shared_ptr<APIClient> api;
};

TEST_F(DemoDriveTest, AFirstSyncMirrorsAConsistentDrive) {
    const std::shared_ptr<MetadataStore> store = firstSync();
    const std::vector<DriveItem> items = store->allItems(100'000, 0);
    ASSERT_GT(items.size(), size_t(DemoDrive::invoiceCount));

    QHash<QString, DriveItem> byId;
    for (const DriveItem &item : items)
        byId.insert(item.id, item);
    QSet<QString> names; // parent and name key: no two live siblings share a name
    for (const DriveItem &item : items) {
        if (item.id == demo.root) {
            EXPECT_FALSE(item.parentID);
            continue;
        }
        ASSERT_TRUE(item.parentID) << item.name.toStdString();
        ASSERT_TRUE(byId.contains(*item.parentID)) << item.name.toStdString() << " has no parent";
        EXPECT_TRUE(byId.value(*item.parentID).isFolder());
        // What lies in a trashed folder is trashed with it.
        if (byId.value(*item.parentID).isTrashed()) {
            EXPECT_TRUE(item.isTrashed()) << item.name.toStdString();
        }
        if (item.isTrashed()) continue;
        const QString key = *item.parentID + u'/' + NameRules::key(item.name);
        EXPECT_FALSE(names.contains(key)) << item.name.toStdString();
        names.insert(key);
    }

    // Every file's content is what its record says, but for the damaged scan's digest.
    int files = 0;
    for (const DriveItem &item : items) {
        if (item.isFolder()) continue;
        ++files;
        const QByteArray bytes = core.content(item.id);
        EXPECT_EQ(bytes.size(), item.size) << item.name.toStdString();
        EXPECT_EQ(Hashing::sha256Hex(bytes) == item.sha256, item.id != demo.damaged) << item.name.toStdString();
    }
    EXPECT_EQ(byId.value(demo.video).size, DemoDrive::videoSize);
    EXPECT_EQ(byId.value(demo.video).parentID, byId.value(demo.landscape).parentID);
    EXPECT_GT(files, DemoDrive::invoiceCount + 20);

    // The mirror shows the landmarks as the server made them.
    EXPECT_TRUE(store->item(demo.report)->starred);
    EXPECT_EQ(store->trashRoots().size(), size_t(demo.trashed.size()));
    EXPECT_EQ(store->starred().size(), 3u);
}

TEST_F(DemoDriveTest, TheLargeFolderListsInPages) {
    const std::shared_ptr<MetadataStore> store = firstSync(300);
    QSet<QString> seen;
    for (qint64 offset = 0;; offset += 500) {
        const std::vector<DriveItem> page = store->children(demo.invoices, 500, offset);
        if (page.empty()) break;
        EXPECT_LE(page.size(), 500u);
        for (const DriveItem &item : page)
            seen.insert(item.id);
    }
    EXPECT_EQ(seen.size(), DemoDrive::invoiceCount);
    // The server's own listing of the folder holds them all too.
    EXPECT_EQ(blockOn(api->listFolder(demo.invoices)).files.size(), size_t(DemoDrive::invoiceCount));
}

TEST_F(DemoDriveTest, PicturesDecodeAndThePdfHasItsPages) {
    const std::shared_ptr<MetadataStore> store = firstSync();
    int pictures = 0;
    for (const DriveItem &item : store->allItems(100'000, 0)) {
        const QString suffix = item.name.section(u'.', -1).toLower();
        if (suffix != QLatin1String("jpg") && suffix != QLatin1String("png")) continue;
        ++pictures;
        const QImage image = QImage::fromData(core.content(item.id), suffix == QLatin1String("jpg") ? "JPG" : "PNG");
        EXPECT_FALSE(image.isNull()) << item.name.toStdString();
        EXPECT_GE(image.width(), 200) << item.name.toStdString();
    }
    EXPECT_GE(pictures, 12);

    // Their thumbnails are small pictures of their own, drawn from them.
    for (const QString &id : {demo.landscape, demo.logo}) {
        const QImage thumbnail = QImage::fromData(blockOn(api->data(api->thumbnailRequest(id))).body);
        ASSERT_FALSE(thumbnail.isNull());
        EXPECT_EQ(std::max(thumbnail.width(), thumbnail.height()), 256);
    }

    QByteArray report = core.content(demo.report);
    QBuffer buffer(&report);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument pdf;
    pdf.load(&buffer);
    EXPECT_EQ(pdf.status(), QPdfDocument::Status::Ready);
    EXPECT_EQ(pdf.pageCount(), DemoDrive::reportPages);
    EXPECT_TRUE(pdf.getAllText(2).text().contains(QStringLiteral("Finances")));
}

TEST_F(DemoDriveTest, LinksVersionsAndListsShowTheirData) {
    const FileDetails notes = blockOn(api->fileDetails(demo.notes));
    EXPECT_EQ(notes.versions.size(), size_t(DemoDrive::notesVersions));

    // The link with its visits, then one in each other state and one on a folder.
    const std::vector<ShareLink> shares = blockOn(api->shares(std::nullopt));
    QStringList statuses;
    for (const ShareLink &link : shares)
        statuses.append(link.status + (link.type == ItemKind::folder ? QStringLiteral(" folder") : QString()));
    statuses.sort();
    EXPECT_EQ(statuses, (QStringList{"active", "active folder", "exhausted", "expired", "revoked"}));
    EXPECT_NE(std::find_if(shares.begin(), shares.end(), [&](const ShareLink &l) { return l.id == demo.shareLink; }),
              shares.end());
    EXPECT_EQ(blockOn(api->shareEvents(demo.shareLink)).size(), 3u);

    // The deposit link with its deposits, a paused one and a revoked one.
    const std::vector<DepositPortal> portals = blockOn(api->portals());
    QStringList states;
    for (const DepositPortal &portal : portals)
        states.append(portal.state);
    states.sort();
    EXPECT_EQ(states, (QStringList{"open", "paused", "revoked"}));
    const std::vector<PortalSubmission> deposits = blockOn(api->portalSubmissions(demo.depositLink));
    ASSERT_EQ(deposits.size(), 3u);
    // Two deposits were placed in folders of their own, one was refused.
    EXPECT_EQ(blockOn(api->listFolder(demo.deposits)).folders.size(), 2u);

    EXPECT_EQ(blockOn(api->starred()).files.size() + blockOn(api->starred()).folders.size(), 3u);
    const ItemList trash = blockOn(api->trashList());
    EXPECT_EQ(trash.files.size() + trash.folders.size(), size_t(demo.trashed.size()));
}

TEST_F(DemoDriveTest, TheSecondFamilySeesTheSameDriveWithItsOwnFeatures) {
    const NextClient client = nextClient();
    const FolderMembers members = blockOn(next::members(client, demo.projects));
    EXPECT_EQ(members.members.size(), 2u);
    // An account to invite, which is no member yet.
    const QString newcomer = QString::fromLatin1(DemoDrive::newcomer);
    EXPECT_EQ(blockOn(next::resolveUser(client, newcomer)).displayName, QStringLiteral("Zoé Lambert"));
    for (const FolderMember &member : members.members) EXPECT_NE(member.email, newcomer);

    // A folder shared with the account in each role; the pictures seen
    // through a grant have thumbnails.
    const std::vector<SharedGrant> shared = blockOn(next::sharedWithMe(client));
    ASSERT_EQ(shared.size(), 3u);
    std::map<GrantRole, QString> owners;
    for (const SharedGrant &grant : shared)
        owners[grant.role] = grant.owner.displayName;
    EXPECT_EQ(owners, (std::map<GrantRole, QString>{{GrantRole::viewer, QStringLiteral("Louis Bernard")},
                                                    {GrantRole::editor, QStringLiteral("Camille Martin")},
                                                    {GrantRole::uploader, QStringLiteral("Louis Bernard")}}));
    for (const SharedGrant &grant : shared) {
        if (grant.role == GrantRole::uploader) continue;
        const SharedListing listing = blockOn(next::sharedChildren(client, grant.grantId, std::nullopt));
        EXPECT_FALSE(listing.folders.empty());
        for (const NextFile &file : listing.files) {
            if (!file.name.endsWith(u".jpg")) continue;
            EXPECT_TRUE(file.thumb) << file.name.toStdString();
            const NextRequest asked =
                blockOn(next::sharedPreviewRequest(client, grant.grantId, file.id, QStringLiteral("thumb")));
            const QByteArray thumb = blockOn(client.data(asked)).body;
            EXPECT_FALSE(QImage::fromData(thumb).isNull()) << file.name.toStdString();
        }
    }

    const ActivityPage activity = blockOn(next::accountActivity(client, std::nullopt, 20));
    EXPECT_EQ(activity.events.size(), 20u);
    EXPECT_TRUE(activity.more);
    // Newest first: the members' own actions in the shared folder come first.
    EXPECT_FALSE(blockOn(next::folderActivity(client, demo.projects, std::nullopt, 50)).events.empty());

    const std::vector<SmartCollection> collections = blockOn(next::collections(client));
    ASSERT_EQ(collections.size(), 6u);
    // One matches nothing, one more files than a page of the collections screen.
    for (const SmartCollection &collection : collections) {
        const qint64 count = collection.count.value_or(0);
        if (collection.name == u"Musique sans perte")
            EXPECT_EQ(count, 0);
        else if (collection.name == u"Toutes les factures" || collection.name == u"Factures récentes")
            EXPECT_GT(count, 200) << collection.name.toStdString();
        else
            EXPECT_GT(count, 0) << collection.name.toStdString();
    }

    // The drive's files are the same in both families: same ids, same contents.
    const StorageOverview storage = blockOn(next::storageOverview(client));
    EXPECT_GT(storage.counts.files, DemoDrive::invoiceCount);
    const Duplicates duplicates = blockOn(next::duplicates(client, DuplicateMode::exact));
    EXPECT_GE(duplicates.groups.size(), 2u);
    EXPECT_EQ(endpoints.content(demo.report), core.content(demo.report));
}

TEST_F(DemoDriveTest, TheSameSeedMakesTheSameDrive) {
    testserver::DriveServer other;
    testserver::CoreRoutes otherCore{other};
    testserver::NextRoutes otherNext{other};
    testserver::NextEndpointRoutes otherEndpoints{other};
    other.start();
    const DemoDrive twin = testserver::seedDemoDrive(other, otherCore, otherNext, otherEndpoints);
    EXPECT_EQ(core.content(demo.landscape), otherCore.content(twin.landscape));
    EXPECT_EQ(core.content(demo.report), otherCore.content(twin.report));
    EXPECT_EQ(core.head(), otherCore.head());
}

// A client's new version of the notes meets the other device's, saved just
// before, and is kept as a conflict copy; the client's copy made the new
// version from the device's version is accepted. Without the device, the
// client's version is accepted at once.
TEST_F(DemoDriveTest, TheOtherDeviceEditsTheNotesAtTheSameTimeAsTheClient) {
    const std::shared_ptr<MetadataStore> store = firstSync();
    const DriveItem notes = *store->item(demo.notes);
    const QString mine = dir.file(QStringLiteral("notes.md"));
    const QByteArray edited = core.content(demo.notes) + "- Ma ligne.\n";
    {
        QFile file(mine);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(edited);
    }
    const UploadEngine engine(api, store, nullptr, QStringLiteral("Portable"));
    const auto sendVersion = [&](const DriveItem &item) {
        return blockOn(engine.upload(mine, UploadTarget::newVersion(item.id, *item.parentID, item.name,
                                                                    item.versionID)));
    };

    std::optional<DemoActivity> device;
    device.emplace(core, &endpoints, demo, 180);
    const UploadOutcome met = sendVersion(notes);
    EXPECT_EQ(met.kind, UploadOutcome::Kind::conflictCopy);
    EXPECT_EQ(met.originalID, demo.notes);
    EXPECT_EQ(device->conflictsMade(), 1);
    EXPECT_EQ(core.content(met.item.id), edited);
    const QByteArray devices = core.content(demo.notes);
    EXPECT_TRUE(devices.endsWith("pendant la même réunion.\n"));

    // Made the new version from where the device left it: accepted.
    const std::optional<DriveItem> moved = blockOn(api->item(demo.notes, ItemKind::file));
    ASSERT_TRUE(moved);
    EXPECT_EQ(sendVersion(*moved).kind, UploadOutcome::Kind::stored);
    EXPECT_EQ(core.content(demo.notes), edited);
    EXPECT_EQ(device->conflictsMade(), 1);
    // The second family got the device's version, once the drive's lock was free.
    EXPECT_EQ(endpoints.content(demo.notes), devices);

    blockOn(device->stop());
    device.reset();
    const std::optional<DriveItem> stored = blockOn(api->item(demo.notes, ItemKind::file));
    ASSERT_TRUE(stored);
    EXPECT_EQ(sendVersion(*stored).kind, UploadOutcome::Kind::stored);
}

TEST_F(DemoDriveTest, TheOtherDeviceChangesTheDriveAndTheLiveEventsSayso) {
    const std::shared_ptr<MetadataStore> store = firstSync();
    // The client's calls wait on the clock too: the device gets a clock of its own.
    std::optional<test::ManualTime> time;
    time.emplace();
    (*time)->setNow(Date::fromQDateTime(QDateTime::currentDateTimeUtc())); // the journal orders the device's changes after the seeded ones
    NextStream<SyncEvent> events = nextClient().syncEvents(600);
    const std::optional<SyncEvent> hello = blockOn(events.next());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, SyncEvent::Kind::hello);

    DemoActivity device(core, &endpoints, demo, 180);
    device.start();
    ASSERT_TRUE((*time)->waitForSleepers(1));
    const qint64 before = core.head();
    (*time)->advance(179);
    EXPECT_EQ(device.changes(), 0);
    (*time)->advance(1);
    EXPECT_EQ(device.changes(), 1);
    EXPECT_GT(core.head(), before);
    EXPECT_EQ(blockOn(events.next()), SyncEvent::change(core.head()));

    // Three more turns: a new version of the notes, a star, a rename.
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_TRUE((*time)->waitForSleepers(1));
        (*time)->advance(180);
        EXPECT_EQ(blockOn(events.next()), SyncEvent::change(core.head()));
    }
    EXPECT_EQ(device.changes(), 4);

    // A client of ours picks the changes up.
    blockOn(device.stop());
    time.reset();
    const PulledChanges changes = blockOn(ChangeDetector(api, store).pull(500, 10));
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(store->item(demo.notes)->sha256, Hashing::sha256Hex(core.content(demo.notes)));
    const std::vector<DriveItem> phone = store->allChildren(demo.phone);
    ASSERT_EQ(phone.size(), 2u);
    const auto made = std::find_if(phone.begin(), phone.end(), [](const DriveItem &item) {
        return item.name.startsWith(QLatin1String("Photo "));
    });
    ASSERT_NE(made, phone.end());
    EXPECT_TRUE(made->starred);
    EXPECT_EQ(blockOn(api->fileDetails(demo.notes)).versions.size(), size_t(DemoDrive::notesVersions + 1));

    // The second family follows: the renamed photo under its new name, and the journal says so.
    EXPECT_EQ(endpoints.fileNames(demo.phone).size(), 2u);
    EXPECT_TRUE(endpoints.fileNames(demo.phone).contains(made->name));
    EXPECT_EQ(endpoints.content(demo.notes), core.content(demo.notes));
    const ActivityPage journal = blockOn(next::accountActivity(nextClient(), std::nullopt, 3));
    ASSERT_EQ(journal.events.size(), 3u);
    EXPECT_EQ(journal.events[0].action, QStringLiteral("file.renamed"));
    EXPECT_EQ(journal.events[1].action, QStringLiteral("file.version_added"));
}

} // namespace

// Both families name each version the same way, and a version restored or
// deleted through one family is so in the other as soon as it is answered.
TEST_F(DemoDriveTest, BothFamiliesHoldTheSameVersions) {
    const NextClient client = nextClient();
    const auto coreVersions = [&](const QString &fileId) {
        QStringList seen;
        for (const FileVersion &version : blockOn(api->fileDetails(fileId)).versions)
            seen.append(QString::number(version.seq) + u' ' + version.id + u' ' + version.sha256);
        seen.sort();
        return seen;
    };
    const auto nextVersions = [&](const QString &fileId) {
        QStringList seen;
        for (const VersionInfo &version : blockOn(next::versions(client, fileId)).versions)
            seen.append(QString::number(version.seq) + u' ' + version.id + u' ' + version.sha256);
        seen.sort();
        return seen;
    };
    for (const QString &fileId : {demo.notes, demo.report, demo.logo})
        EXPECT_EQ(coreVersions(fileId), nextVersions(fileId));
    // The PDF and the picture have an older version to compare with.
    EXPECT_EQ(coreVersions(demo.report).size(), 2);
    EXPECT_EQ(coreVersions(demo.logo).size(), 2);

    const std::vector<VersionInfo> notes = blockOn(next::versions(client, demo.notes)).versions;
    const auto first =
        std::find_if(notes.begin(), notes.end(), [](const VersionInfo &v) { return v.seq == 1; });
    ASSERT_NE(first, notes.end());
    const QByteArray firstContent = blockOn(api->data(api->contentRequest(demo.notes, first->id))).body;
    const qint64 head = core.head();
    blockOn(next::restoreVersion(client, demo.notes, first->id));
    EXPECT_EQ(coreVersions(demo.notes), nextVersions(demo.notes));
    EXPECT_EQ(core.content(demo.notes), firstContent);
    EXPECT_GT(core.head(), head); // the clients' sync sees the new version

    const auto third =
        std::find_if(notes.begin(), notes.end(), [](const VersionInfo &v) { return v.seq == 3; });
    ASSERT_NE(third, notes.end());
    blockOn(api->deleteVersion(demo.notes, third->id));
    EXPECT_EQ(coreVersions(demo.notes), nextVersions(demo.notes));
    EXPECT_EQ(nextVersions(demo.notes).size(), DemoDrive::notesVersions);
    // The second version is Camille's, also once the core family's change came over.
    const std::vector<VersionInfo> after = blockOn(next::versions(client, demo.notes)).versions;
    const auto second =
        std::find_if(after.begin(), after.end(), [](const VersionInfo &v) { return v.seq == 2; });
    ASSERT_NE(second, after.end());
    ASSERT_TRUE(second->createdBy);
    EXPECT_EQ(second->createdBy->displayName, QStringLiteral("Camille Martin"));
    EXPECT_FALSE(second->createdBy->me.value_or(false));
}

// The deposit link's photo came in without an author.
TEST_F(DemoDriveTest, ADepositHasNoAuthor) {
    const NextClient client = nextClient();
    const std::shared_ptr<MetadataStore> store = firstSync();
    int deposits = 0;
    for (const DriveItem &item : store->allItems(100'000, 0)) {
        if (!item.name.startsWith(QStringLiteral("Photo du compteur"))) continue;
        ++deposits;
        const std::vector<VersionInfo> versions = blockOn(next::versions(client, item.id)).versions;
        ASSERT_FALSE(versions.empty());
        EXPECT_FALSE(versions.back().createdBy) << item.name.toStdString();
    }
    EXPECT_GE(deposits, 1);
}
