// Uploads of dropped trees and new versions, and downloads into the
// Downloads folder, against a running session.

#include "ActionsFixture.h"

#include "core/api/APIClient.h"
#include "core/model/Listing.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "core/model/Requests.h"
#include "core/model/ShownText.h"
#include "platform/Text.h"

#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// The tests act through the model and then read what was left behind: the rows of the transfers
// table, the banner and the revision counter. Many pause the queue first, because a running
// transfer would change its row and the disk before they can be compared.
class FileActionsTest : public ActionsTest {
protected:
    QString downloads() const { return env.environment.downloads; }
    // The names in a folder of the Downloads folder, sorted.
    QStringList downloaded(const QString &folder = {}) const {
        // `folder` is appended as it stands, so it has to begin with a slash, as in "/Vide".
        // Hidden entries are listed too, which lets a stray dot file fail a comparison. A folder
        // that does not exist also gives an empty list.
        QStringList names = QDir(downloads() + folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    // The destinations of the queued downloads, relative to the Downloads folder.
    QStringList destinations() const {
        QStringList found;
        // Cuts the Downloads path and the slash after it without checking that the row begins with
        // them: with "/tmp/D", six characters, "/tmp/D/a/b.txt" becomes "a/b.txt".
        for (const Transfer &t : transferRows())
            if (t.direction == TransferDirection::download) found << t.localPath.mid(downloads().size() + 1);
        return found;
    }
    // Builds a file item in memory and stores nothing; its parent "somewhere" is a placeholder. A
    // test that needs the item in the mirror sets a real parent and upserts it.
    static DriveItem mirrorFile(const QString &id, const QString &name) {
        DriveItem item;
        item.id = id;
        item.name = name;
        item.parentID = QStringLiteral("somewhere");
        item.size = 1;
        item.rev = 1;
        return item;
    }
};

// A tree to drop: what it holds, and what an upload makes of it.
class DroppedTree {
public:
    explicit DroppedTree(const QString &top)
        : m_top(top) {
        QDir().mkpath(top);
    }
    // Tests pass paths such as "sous/c.txt" without a call to `folder` first, so they count on
    // `writeFile` to make the missing parents.
    void file(const QString &relative, const QByteArray &bytes = "x") { writeFile(m_top + u'/' + relative, bytes); }
    void folder(const QString &relative) { QDir().mkpath(m_top + u'/' + relative); }
    // The target need not exist, which is how a broken link is made. QFile::link takes the target
    // first and the link's own path second.
    void link(const QString &relative, const QString &target) { QFile::link(target, m_top + u'/' + relative); }
    // Opening a pipe for reading normally blocks until a writer comes, so an upload that tried to
    // read this entry would hang rather than fail.
    void fifo(const QString &relative) { ::mkfifo(QFile::encodeName(m_top + u'/' + relative).constData(), 0600); }
    // A file whose name is not UTF-8.
    void rawFile(const QByteArray &name) {
        // Joined as bytes and opened with fopen, since a QString cannot carry an invalid UTF-8
        // byte through to the file system. If the file system refuses the name, no file is made,
        // and a test that counts it will see a lower number.
        const QByteArray path = QFile::encodeName(m_top) + '/' + name;
        if (FILE *f = std::fopen(path.constData(), "w")) std::fclose(f);
    }
    const QString &top() const { return m_top; }

private:
    QString m_top;
};

// Entries fall into three groups. Regular files and folders are taken; dot files, links, the pipe
// and a folder that cannot be listed are passed over without a count; the folder the mirror
// refuses and the undecodable name are counted as failures. A dot file is passed over even when it
// is dropped by itself.
TEST_F(FileActionsTest, ADroppedTreeQueuesWhatCanBeSentAndCountsTheRest) {
    startSession();
    pauseSync(); // the folders stay local and the uploads queued
    TempDir drop;
    DroppedTree tree(drop.path() + QStringLiteral("/Projet"));
    tree.file(QStringLiteral(".DS_Store"));
    tree.file(QStringLiteral(".cache/dedans.txt"));
    tree.file(QStringLiteral("b.txt"));
    tree.file(QStringLiteral("a.txt"));
    tree.file(QStringLiteral("Z.txt"));
    tree.file(QStringLiteral("sous/c.txt"));
    tree.folder(QStringLiteral("vide"));
    tree.file(QStringLiteral("refusé/perdu.txt"));
    tree.link(QStringLiteral("lien"), tree.top() + QStringLiteral("/a.txt"));
    tree.link(QStringLiteral("boucle"), tree.top());
    tree.link(QStringLiteral("cassé"), tree.top() + QStringLiteral("/absent"));
    tree.fifo(QStringLiteral("tube"));
    tree.rawFile("illisible-\xff.bin");
    const bool privileged = ::geteuid() == 0; // the superuser reads every folder
    // Written before the folder loses its permissions, as an ordinary user could not create it
    // afterwards.
    tree.file(QStringLiteral("fermé/secret.txt"));
    ::chmod(QFile::encodeName(tree.top() + QStringLiteral("/fermé")).constData(), 0);
    writeFile(drop.path() + QStringLiteral("/seul.txt"), "seul");
    writeFile(drop.path() + QStringLiteral("/.caché.txt"), "caché");
    // The folder "refusé" cannot be made in the mirror.
    refuse(QStringLiteral("no_refused_folder"), QStringLiteral("BEFORE INSERT ON items WHEN NEW.name = 'refusé'"));
    // Read after the whole arrangement, so that the difference at the end belongs to the upload
    // alone.
    const qint64 revision = model->revision();

    // The folder's mode is given back straight after this call, because its contents could not be
    // deleted without it.
    blockOn(model->upload({tree.top(), drop.path() + QStringLiteral("/.caché.txt"),
                           drop.path() + QStringLiteral("/seul.txt")},
                          root()));
    ::chmod(QFile::encodeName(tree.top() + QStringLiteral("/fermé")).constData(), 0700);

    // Queued in the order of the visit: a folder's entries by name (capitals
    // first), each after its folder exists.
    QStringList names;
    for (const Transfer &t : transferRows()) {
        EXPECT_EQ(t.priority, 10);
        EXPECT_EQ(t.source, QStringLiteral("app"));
        names << t.name;
    }
    // Capitals come before small letters by character code, hence "Z.txt" ahead of "a.txt". The
    // file in "fermé" precedes the one in "sous" for the same reason of name order, and "seul.txt"
    // is last because it was the last path passed.
    QStringList expected{QStringLiteral("Z.txt"), QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    if (privileged) expected << QStringLiteral("secret.txt");
    expected << QStringLiteral("c.txt") << QStringLiteral("seul.txt");
    EXPECT_EQ(names, expected);

    // The folders, made through the journal; an empty one too.
    const std::optional<DriveItem> projet = store().child(root(), QStringLiteral("Projet"));
    // Stops the test here when the folder is absent, since the lines below dereference it.
    ASSERT_TRUE(projet);
    EXPECT_TRUE(OperationJournal::isLocal(projet->id));
    QStringList folders;
    for (const DriveItem &child : store().allChildren(projet->id))
        if (child.isFolder()) folders << child.name;
    folders.sort();
    // "vide" is there although no file leads to it. "refusé" and ".cache" are not, and neither is
    // "boucle", which would have brought the tree in again below itself.
    EXPECT_EQ(folders, (QStringList{QStringLiteral("fermé"), QStringLiteral("sous"), QStringLiteral("vide")}));
    // The first upload already points at the folder's local identifier, so files can be queued
    // before the server knows their folder.
    EXPECT_EQ(transferRows().front().parentID, std::optional<QString>(projet->id));

    // The folder that could not be made and the name Qt cannot open again.
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("2 élément(s) n’ont pas pu être ajoutés à la file d’envoi."));
    EXPECT_TRUE(model->banner()->isError);
    // One step for the whole drop, however many rows it queued and entries it failed.
    EXPECT_EQ(model->revision(), revision + 1);
}

TEST_F(FileActionsTest, EveryEntryThatFailsCountsOnceInOneBanner) {
    startSession();
    pauseSync();
    TempDir drop;
    DroppedTree tree(drop.path() + QStringLiteral("/Trois"));
    // None of these names is valid UTF-8: the bytes fe and ff never occur in it, and c3 opens a
    // two-byte character that has no second byte. With the missing "absent.txt" they make the four
    // failures of the banner.
    for (const QByteArray &name : {QByteArray("un-\xfe"), QByteArray("deux-\xff"), QByteArray("trois-\xc3")})
        tree.rawFile(name);
    blockOn(model->upload({tree.top(), drop.path() + QStringLiteral("/absent.txt")}, root()));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->text, QStringLiteral("4 élément(s) n’ont pas pu être ajoutés à la file d’envoi."));
    EXPECT_TRUE(transferRows().empty());

    // Nothing to send is no failure, and the follow-up still runs.
    model->setBanner(std::nullopt);
    // The banner was cleared just before, so finding none after the empty call shows that this
    // call raised none.
    const qint64 revision = model->revision();
    blockOn(model->upload({}, root()));
    EXPECT_EQ(model->banner(), std::nullopt);
    EXPECT_EQ(model->revision(), revision + 1);
}

TEST_F(FileActionsTest, ANewVersionGoesIntoItsItemsFolderOrTheRoot) {
    startSession();
    pauseSync();
    TempDir local;
    writeFile(local.file(QStringLiteral("v2.txt")), "deuxième");
    DriveItem orphan = mirrorFile(QStringLiteral("orphelin"), QStringLiteral("note.txt"));
    // Without a parent the upload has to fall back to the root. The item is not stored in the
    // mirror either, so what is queued comes from the item passed in.
    orphan.parentID.reset();
    orphan.versionID = QStringLiteral("v1");
    const qint64 revision = model->revision();

    blockOn(model->uploadNewVersion(orphan, local.file(QStringLiteral("v2.txt"))));
    ASSERT_EQ(transferRows().size(), 1u);
    const Transfer queued = transferRows().front();
    EXPECT_EQ(queued.parentID, std::optional<QString>(QStringLiteral("root")));
    EXPECT_EQ(queued.itemID, std::optional<QString>(QStringLiteral("orphelin")));
    EXPECT_EQ(queued.baseVersionID, std::optional<QString>(QStringLiteral("v1")));
    // The name stays the item's own; that of the local file, "v2.txt", is not taken over.
    EXPECT_EQ(queued.name, QStringLiteral("note.txt"));
    EXPECT_EQ(queued.priority, 10);
    EXPECT_EQ(model->revision(), revision + 1);

    // A file that cannot be read: the banner carries the error's own text.
    blockOn(model->uploadNewVersion(orphan, local.file(QStringLiteral("absent.txt"))));
    ASSERT_TRUE(model->banner());
    EXPECT_TRUE(model->banner()->text.startsWith(QStringLiteral("Nouvelle version : ")));
    // Longer than the prefix alone, so an error with an empty text would fail here.
    EXPECT_GT(model->banner()->text.size(), QStringLiteral("Nouvelle version : ").size());
    EXPECT_EQ(transferRows().size(), 1u);
    // Still one step from the first call: a new version that fails does not move the revision,
    // unlike `upload`, which moves it even with nothing to send.
    EXPECT_EQ(model->revision(), revision + 1);
}

TEST_F(FileActionsTest, DownloadsTakeFreeNamesInTheDownloadsFolder) {
    startSession();
    pauseSync(); // nothing runs: only the chosen names are looked at
    FileVersion third;
    third.id = QStringLiteral("v3");
    third.seq = 3;
    third.size = 1;
    // 300 characters of two UTF-8 bytes make 600 bytes before the extension, well over the limit
    // of 255 checked below.
    const QString longName = QString(300, u'é') + QStringLiteral(".txt");
    // `present` are files on disk before the call, `items` the names asked for, and `expected` the
    // names chosen, in the order of the items. `name` labels a failure.
    struct Case {
        const char *name;
        QStringList present;
        QStringList items;
        std::optional<FileVersion> version;
        QStringList expected;
    };
    // A taken name gets a number before its extension and keeps the spelling asked for, and names
    // compare without regard to case or composition. Names chosen earlier in the same call count
    // although no file exists yet, so "NOTES.txt" becomes number 3. The version goes before the
    // whole of ".tar.gz". Slashes and control characters turn into "_", and ".." leaves nothing
    // usable, which gives "sans-nom".
    const std::vector<Case> cases = {
        {"free", {}, {"rapport.pdf"}, std::nullopt, {"rapport.pdf"}},
        {"another case", {"rapport.pdf"}, {"Rapport.pdf"}, std::nullopt, {"Rapport (2).pdf"}},
        {"composed against decomposed", {"Caf\u00e9.txt"}, {"cafe\u0301.txt"}, std::nullopt, {"caf\u00e9 (2).txt"}},
        {"alike within one call", {}, {"Notes.txt", "notes.txt", "NOTES.txt"}, std::nullopt,
         {"Notes.txt", "notes (2).txt", "NOTES (3).txt"}},
        {"one version", {}, {"rapport.pdf", "notes.tar.gz"}, third,
         {"rapport (version 3).pdf", "notes (version 3).tar.gz"}},
        {"one version already there", {"rapport (version 3).pdf"}, {"rapport.pdf"}, third,
         {"rapport (version 3) (2).pdf"}},
        {"names that would leave the folder", {}, {"../../évasion", "a/b", "..", "x\u0001y\u007f"}, std::nullopt,
         {"_.._évasion", "a_b", "sans-nom", "x_y_"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The folder and the rows are both cleared, so that no name of the previous case counts as
        // taken or shows up among the destinations.
        QDir(downloads()).removeRecursively(); // made again by the download
        store().db()->exec("DELETE FROM transfers");
        for (const QString &name : c.present)
            writeFile(downloads() + u'/' + name, "déjà là");
        std::vector<DriveItem> items;
        for (const QString &name : c.items)
            items.push_back(mirrorFile(QStringLiteral("id-") + QString::number(items.size()), name));
        blockOn(model->download(items, c.version));
        EXPECT_EQ(model->banner(), std::nullopt);
        QStringList got = destinations();
        // Guards the loop below, which indexes both lists by the same position.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i)
            EXPECT_TRUE(text::sameText(got[i], c.expected[i])) << got[i].toStdString();
        for (const QString &name : c.present)
            EXPECT_EQ(readFile(downloads() + u'/' + name), "déjà là");
    }

    // A name of 300 characters is cut to what the file system takes, also with its version.
    store().db()->exec("DELETE FROM transfers");
    blockOn(model->download({mirrorFile(QStringLiteral("long"), longName)}, third));
    // `value(0)` gives an empty string when nothing was queued, so the suffix check fails instead
    // of the index. The suffix " (version 3).txt" takes 16 bytes, which leaves 239, or at most 119
    // of the two-byte letters.
    const QString chosen = destinations().value(0);
    EXPECT_LE(NameRules::utf8Length(chosen), 255);
    EXPECT_TRUE(chosen.endsWith(QStringLiteral(" (version 3).txt"))) << chosen.toStdString();
    EXPECT_EQ(transferRows().front().versionID, std::optional<QString>(QStringLiteral("v3")));
}

// A name is chosen twice: when the download is queued and again when the finished file is placed.
// The pause holds the transfer between the two, long enough for another file to take the name.
TEST_F(FileActionsTest, AFileThatAppearsBeforeThePlacementIsKept) {
    startSession();
    const DriveItem item = pulled(server.core.addFile(QStringLiteral("rapport.pdf"), "du serveur"));
    model->settings()->setNotifyTransfers(true);
    pauseSync();
    blockOn(model->download({item}, std::nullopt));
    ASSERT_EQ(destinations(), QStringList{QStringLiteral("rapport.pdf")});
    // Meanwhile a file of that name arrives.
    writeFile(downloads() + QStringLiteral("/rapport.pdf"), "à moi");
    resumeSync();

    ASSERT_TRUE(waitUntil([&] {
        return !model->transfers().empty() && model->transfers().front().state == TransferState::done;
    }));
    EXPECT_EQ(readFile(downloads() + QStringLiteral("/rapport.pdf")), "à moi");
    EXPECT_EQ(readFile(downloads() + QStringLiteral("/rapport (2).pdf")), "du serveur");
    // The row follows the name used at placement, not the one chosen when it was queued.
    EXPECT_EQ(model->transfers().front().name, QStringLiteral("rapport (2).pdf"));
    // The notification names the file as it was placed.
    ASSERT_TRUE(waitUntil([&] { return !env.notifications->shown.empty(); }));
    EXPECT_TRUE(readText(env.notifications->shown.back().body).contains(QStringLiteral("« rapport (2).pdf »")))
        << env.notifications->shown.back().body.toStdString();
}

TEST_F(FileActionsTest, AFolderDownloadRecreatesItsLevels) {
    startSession();
    const QString dossier = serverFolder(QStringLiteral("Dossier"));
    const QString sous = serverFolder(QStringLiteral("Sous"), dossier);
    const QString bas = serverFolder(QStringLiteral("Plus bas"), sous);
    serverFolder(QStringLiteral("Rien"), dossier);
    const QString vide = serverFolder(QStringLiteral("Vide"));
    server.core.addFile(QStringLiteral("a.txt"), "a", dossier);
    server.core.addFile(QStringLiteral("b.txt"), "b", sous);
    const QString c = server.core.addFile(QStringLiteral("c.txt"), "c", bas);
    // The deepest file is waited for before the download is asked for, as are the two folders
    // below, whose mirrored items are then passed on.
    pulled(c);
    const DriveItem folder = pulled(dossier);
    const DriveItem empty = pulled(vide);
    // This file takes the folder's name, so the top level becomes "Dossier (2)" and everything
    // below it has to follow.
    writeFile(downloads() + QStringLiteral("/Dossier"), "un fichier de ce nom");

    blockOn(model->download({folder, empty}, std::nullopt));
    EXPECT_EQ(model->banner(), std::nullopt);
    QStringList got = destinations();
    // Sorted because the queue order is not at issue here. Capitals come first, so "Sous/…" stands
    // before "a.txt", and "Plus bas" before "b.txt".
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("Dossier (2)/Sous/Plus bas/c.txt"),
                                QStringLiteral("Dossier (2)/Sous/b.txt"), QStringLiteral("Dossier (2)/a.txt")}));
    // Read as soon as the call returns, without waiting for a transfer. "Vide" holds no file whose
    // placement could create it, so the call itself has to make it.
    EXPECT_EQ(downloaded(), (QStringList{QStringLiteral("Dossier"), QStringLiteral("Dossier (2)"),
                                         QStringLiteral("Vide")}));
    EXPECT_EQ(downloaded(QStringLiteral("/Vide")), QStringList());
    for (const Transfer &t : transferRows())
        EXPECT_EQ(t.versionID, std::nullopt);

    ASSERT_TRUE(waitUntil([&] {
        const std::vector<Transfer> rows = transferRows();
        // True of an empty list as well; the three destinations compared above show that there are
        // rows to wait for.
        return std::all_of(rows.begin(), rows.end(), [](const Transfer &t) { return t.state == TransferState::done; });
    }));
    EXPECT_EQ(readFile(downloads() + QStringLiteral("/Dossier (2)/Sous/Plus bas/c.txt")), "c");
}

TEST_F(FileActionsTest, AFolderOfStrangeNamesStaysInsideTheDownloadsFolder) {
    startSession();
    pauseSync();
    // Rows as a server might send them: names the file system cannot take as they are.
    DriveItem top;
    top.id = QStringLiteral("top");
    top.kind = ItemKind::folder;
    top.name = QStringLiteral("..");
    top.parentID = root();
    top.rev = 1;
    // Copies the kind and revision of `top`, so that only the identifier, the name and the parent
    // differ.
    DriveItem middle = top;
    middle.id = QStringLiteral("middle");
    middle.name = QStringLiteral("../../../etc");
    middle.parentID = QStringLiteral("top");
    DriveItem file = mirrorFile(QStringLiteral("deep"), QString(300, u'x') + QStringLiteral("/passwd"));
    file.parentID = QStringLiteral("middle");
    store().upsert({top, middle, file});

    blockOn(model->download({top}, std::nullopt));
    EXPECT_EQ(model->banner(), std::nullopt);
    ASSERT_EQ(transferRows().size(), 1u);
    const QString destination = transferRows().front().localPath;
    // Each folder name is reduced to a single path component: ".." to "sans-nom" and
    // "../../../etc" to "_.._.._etc".
    EXPECT_TRUE(destination.startsWith(downloads() + QStringLiteral("/sans-nom/_.._.._etc/"))) << destination.toStdString();
    EXPECT_LE(NameRules::utf8Length(QFileInfo(destination).fileName()), 255);
    EXPECT_TRUE(PathSafety::contains(downloads(), destination));
}

TEST_F(FileActionsTest, ADownloadsFolderThatCannotBeMadeGivesOneBannerPerItem) {
    // The Downloads folder would lie under a file.
    writeFile(env.home.file(QStringLiteral("fichier")), "x");
    // No folder can be created below a regular file, so every download fails while its destination
    // is prepared.
    env.environment.downloads = env.home.file(QStringLiteral("fichier/Downloads"));
    // The model receives the environment when it is constructed, so it is built anew after the
    // path has changed and before the session starts.
    model = std::make_unique<AppModel>(env.environment);
    startSession();
    pauseSync();
    QSignalSpy banners(model.get(), &AppModel::bannerChanged);
    blockOn(model->download({mirrorFile(QStringLiteral("1"), QStringLiteral("un.txt")),
                             mirrorFile(QStringLiteral("2"), QStringLiteral("deux.txt"))},
                            std::nullopt));
    // Two signals for two items, while the banner keeps the later text, hence "deux.txt" below.
    // The first failure does not keep the second item from being tried.
    EXPECT_EQ(banners.count(), 2);
    ASSERT_TRUE(model->banner());
    EXPECT_TRUE(readText(model->banner()->text).startsWith(QStringLiteral("Téléchargement de « deux.txt » : ")))
        << model->banner()->text.toStdString();
    EXPECT_TRUE(transferRows().empty());
}

} // namespace
