// Creating, fetching, modifying and deleting items against the stateful test
// drive, as the host does after the user worked in the file manager.
#include "tests/fileprovider/DriveHost.h"

#include "core/model/Hashing.h"

#include <QFile>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

class CreateModifyDeleteTest : public DriveHost {
protected:
    fp::ItemRef makeFolder(const QString &name, const fp::ItemID &parent = fp::containers::root) {
        const ChangeAnswer answer = create(name, parent, fp::ContentType::folder(), std::nullopt);
        EXPECT_FALSE(answer.error) << (answer.error ? answer.error->what() : "");
        return answer.item;
    }
    fp::ItemRef makeFile(const QString &name, const QByteArray &bytes,
                         const fp::ItemID &parent = fp::containers::root, int options = 0) {
        const ChangeAnswer answer = create(name, parent, fp::ContentType::data(),
                                           localFile(QStringLiteral("src-") + name, bytes), options);
        EXPECT_FALSE(answer.error) << (answer.error ? answer.error->what() : "");
        return answer.item;
    }
    // A file put on the drive by someone else, as the host learns it.
    fp::ItemRef seedFile(const QString &name, const QByteArray &bytes, const QString &folder = {}) {
        const QString id = routes->addFile(name, bytes, folder);
        const ItemAnswer answer = lookUp(id);
        EXPECT_FALSE(answer.error);
        return answer.item;
    }
    static QByteArray readAll(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
};

TEST_F(CreateModifyDeleteTest, FoldersAreCreatedAndFilesFetched) {
    const int signalsBefore = changeSignals();
    const fp::ItemRef docs = makeFolder(QStringLiteral("Docs"));
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->parentItemIdentifier(), fp::containers::root);
    EXPECT_EQ(mirror().meta(QStringLiteral("root")), driveRoot());
    EXPECT_TRUE(mirror().item(docs->itemIdentifier()));
    const fp::ItemRef sub = makeFolder(QStringLiteral("Sub"), docs->itemIdentifier());
    EXPECT_EQ(sub->parentItemIdentifier(), docs->itemIdentifier());

    const fp::ItemRef file = seedFile(QStringLiteral("a.txt"), "hello", docs->itemIdentifier());
    std::shared_ptr<fp::Progress> progress;
    const FetchAnswer fetched = fetch(file->itemIdentifier(), &progress);
    ASSERT_FALSE(fetched.error) << fetched.error->what();
    ASSERT_TRUE(fetched.file);
    EXPECT_EQ(readAll(*fetched.file), QByteArray("hello"));
    EXPECT_TRUE(fetched.file->startsWith(manager->temporaryDirectory()));
    EXPECT_EQ(progress->totalUnitCount(), 5);
    EXPECT_EQ(progress->completedUnitCount(), 5);
    EXPECT_EQ(fetched.item->itemIdentifier(), file->itemIdentifier());
    // A second fetch of the same version gets a file of its own.
    const FetchAnswer again = fetch(file->itemIdentifier());
    EXPECT_NE(again.file, fetched.file);

    const FetchAnswer nothing = fetch(seedFile(QStringLiteral("empty"), QByteArray())->itemIdentifier());
    ASSERT_FALSE(nothing.error);
    EXPECT_EQ(readAll(*nothing.file), QByteArray());
    expectChangeSignalsSince(signalsBefore, 2); // the creations; lookups and fetches post nothing
}

TEST_F(CreateModifyDeleteTest, FilesAreUploaded) {
    const fp::ItemRef docs = makeFolder(QStringLiteral("Docs"));
    const fp::ItemRef file = makeFile(QStringLiteral("a.txt"), "hello", docs->itemIdentifier());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->documentSize(), 5);
    EXPECT_EQ(file->parentItemIdentifier(), docs->itemIdentifier());
    EXPECT_EQ(routes->content(file->itemIdentifier()), QByteArray("hello"));
    EXPECT_TRUE(mirror().item(file->itemIdentifier()));

    // An empty document made without contents.
    const ChangeAnswer empty =
        create(QStringLiteral("new.txt"), fp::containers::root, fp::ContentType::data(), std::nullopt);
    ASSERT_FALSE(empty.error);
    EXPECT_EQ(empty.item->documentSize(), 0);
    EXPECT_EQ(empty.progress->totalUnitCount(), 1);
}

TEST_F(CreateModifyDeleteTest, CreationsInTheTrashOrFromAnUnknownParentFail) {
    EXPECT_EQ(create(QStringLiteral("x"), fp::containers::trash, fp::ContentType::folder(), std::nullopt)
                  .error->code(),
              cannotSynchronize);
    EXPECT_EQ(create(QStringLiteral("x"), QStringLiteral("nowhere"), fp::ContentType::folder(), std::nullopt)
                  .error->code(),
              noSuchItem);
}

TEST_F(CreateModifyDeleteTest, MayAlreadyExistAdoptsTheSameNameAndContents) {
    const fp::ItemRef ete = makeFolder(QString::fromUtf8("\xC3\x89t\xC3\xA9")); // precomposed "Été"
    const QString decomposedUpper = QStringLiteral("E\u0301TE\u0301");
    const ChangeAnswer folder = create(decomposedUpper, fp::containers::root, fp::ContentType::folder(),
                                       std::nullopt, fp::createOption::mayAlreadyExist);
    EXPECT_EQ(folder.item->itemIdentifier(), ete->itemIdentifier());
    // Without the option, the server makes a second folder under a free name.
    const ChangeAnswer second =
        create(decomposedUpper, fp::containers::root, fp::ContentType::folder(), std::nullopt);
    EXPECT_NE(second.item->itemIdentifier(), ete->itemIdentifier());

    const fp::ItemRef notes = seedFile(QStringLiteral("notes.txt"), "same");
    // A same-named file does not stand for a folder, nor a folder for a file.
    const ChangeAnswer asFolder =
        create(QStringLiteral("NOTES.txt"), fp::containers::root, fp::ContentType::folder(), std::nullopt,
               fp::createOption::mayAlreadyExist);
    EXPECT_NE(asFolder.item->itemIdentifier(), notes->itemIdentifier());
    const fp::ItemRef adopted = makeFile(QStringLiteral("Notes.TXT"), "same", fp::containers::root,
                                         fp::createOption::mayAlreadyExist);
    EXPECT_EQ(adopted->itemIdentifier(), notes->itemIdentifier());

    const fp::ItemRef asFile =
        makeFile(ete->filename(), "x", fp::containers::root, fp::createOption::mayAlreadyExist);
    EXPECT_NE(asFile->itemIdentifier(), ete->itemIdentifier());
    const fp::ItemRef uploaded = makeFile(QStringLiteral("notes.txt"), "other", fp::containers::root,
                                          fp::createOption::mayAlreadyExist);
    EXPECT_NE(uploaded->itemIdentifier(), notes->itemIdentifier());
    EXPECT_NE(uploaded->filename(), QStringLiteral("notes.txt"));
    EXPECT_EQ(routes->content(uploaded->itemIdentifier()), QByteArray("other"));
}

TEST_F(CreateModifyDeleteTest, RenameMoveTrashAndRestore) {
    const fp::ItemRef docs = makeFolder(QStringLiteral("Docs"));
    const fp::ItemRef file = seedFile(QStringLiteral("a.txt"), "abc");
    auto host = hostItem(file);

    host->name = QStringLiteral("b.txt");
    ChangeAnswer renamed = modify(host, file->itemVersion(), fp::field::filename);
    ASSERT_FALSE(renamed.error) << renamed.error->what();
    EXPECT_EQ(renamed.item->filename(), QStringLiteral("b.txt"));
    EXPECT_EQ(renamed.pendingFields, 0);
    EXPECT_FALSE(renamed.fetchContents);

    // A name whose cleaned form is the server's changes nothing.
    host->name = QStringLiteral("b.txt  ");
    EXPECT_EQ(modify(host, file->itemVersion(), fp::field::filename).item->filename(),
              QStringLiteral("b.txt"));

    host->name = QStringLiteral("b.txt");
    host->parent = docs->itemIdentifier();
    const ChangeAnswer moved = modify(host, file->itemVersion(), fp::field::parent);
    EXPECT_EQ(moved.item->parentItemIdentifier(), docs->itemIdentifier());

    host->parent = fp::containers::trash;
    const ChangeAnswer trashed = modify(host, file->itemVersion(), fp::field::parent | fp::field::filename);
    EXPECT_EQ(trashed.item->parentItemIdentifier(), fp::containers::trash);
    EXPECT_EQ(trashed.item->capabilities(), 37);
    // Again into the trash: nothing to do; renaming inside the trash neither.
    host->name = QStringLiteral("c.txt");
    EXPECT_EQ(modify(host, file->itemVersion(), fp::field::parent | fp::field::filename).item->filename(),
              QStringLiteral("b.txt"));

    host->parent = fp::containers::root;
    const ChangeAnswer restored = modify(host, file->itemVersion(), fp::field::parent);
    EXPECT_EQ(restored.item->parentItemIdentifier(), fp::containers::root);
    EXPECT_EQ(restored.item->capabilities(), 127);

    // Only ignored fields: no write, the item as the server has it.
    EXPECT_EQ(
        modify(host, file->itemVersion(), fp::field::tagData | fp::field::lastUsedDate).item->filename(),
        QStringLiteral("b.txt"));

    auto root = hostItem(lookUp(fp::containers::root).item);
    EXPECT_EQ(modify(root, {}, fp::field::filename).error->code(), cannotSynchronize);
}

TEST_F(CreateModifyDeleteTest, EditsUploadNewVersions) {
    const fp::ItemRef file = seedFile(QStringLiteral("doc.txt"), "v1");
    const fp::ItemVersion base = file->itemVersion();
    auto host = hostItem(file);

    const ChangeAnswer edited =
        modify(host, base, fp::field::contents, localFile(QStringLiteral("v2"), "version two"));
    ASSERT_FALSE(edited.error) << edited.error->what();
    EXPECT_FALSE(edited.fetchContents);
    EXPECT_EQ(routes->content(file->itemIdentifier()), QByteArray("version two"));
    EXPECT_NE(edited.item->itemVersion().content, base.content);
    EXPECT_EQ(edited.progress->totalUnitCount(), 11);

    // A folder, or contents without a file, upload nothing.
    EXPECT_FALSE(modify(host, edited.item->itemVersion(), fp::field::contents).error);
    EXPECT_EQ(routes->content(file->itemIdentifier()), QByteArray("version two"));

    // The test drive's version identifiers are not in the server's usual
    // form, so every base falls back to the current version: a lost race
    // is played with scripted answers instead.
}

TEST_F(CreateModifyDeleteTest, DeleteTrashesLiveItemsAndPurgesTrashRoots) {
    const fp::ItemRef folder = makeFolder(QStringLiteral("Old"));
    const fp::ItemRef inside = seedFile(QStringLiteral("in.txt"), "x", folder->itemIdentifier());
    const int signalsBefore = changeSignals();

    EXPECT_FALSE(remove(folder->itemIdentifier()));
    EXPECT_TRUE(mirror().item(folder->itemIdentifier())->trashRoot);
    // Inside a trashed folder: nothing happens on the server.
    EXPECT_FALSE(remove(inside->itemIdentifier()));
    // The trash root is purged with everything below it.
    EXPECT_FALSE(remove(folder->itemIdentifier()));
    EXPECT_FALSE(mirror().item(folder->itemIdentifier()));
    EXPECT_FALSE(mirror().item(inside->itemIdentifier()));
    expectChangeSignalsSince(signalsBefore, 3);
    const int afterPurge = changeSignals();
    // Unknown to the server: deleted already, and no signal.
    EXPECT_FALSE(remove(folder->itemIdentifier()));
    settle();
    EXPECT_EQ(changeSignals(), afterPurge);
}

} // namespace
} // namespace nubo::test
