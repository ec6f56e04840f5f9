// Local copies of files (the cache, the file manager's location, direct
// downloads), opening and revealing items, and the cache's size and clearing.

#include "ActionsFixture.h"

#include "core/model/DriveError.h"
#include "core/model/PathSafety.h"
#include "core/model/ShownText.h"
#include "platform/fileprovider/ProviderTypes.h"

#include <sys/stat.h>

using namespace nubo;
using namespace nubo::test;

namespace {

class LocalCopyTest : public ActionsTest {
protected:
    QString cacheFolder() const { return env.container.file(QStringLiteral("cache")); }
    // Puts the file manager's own file of `item` at its place in the location.
    void shownInFileManager(const DriveItem &item, const QByteArray &bytes, bool materialized) {
        env.domains->paths[item.id] = item.name;
        writeFile(env.domains->location + u'/' + item.name, bytes);
        store().setMaterialized(item.id, materialized, bytes.size());
    }
    int contentRequests() const { return int(server.core.contentStarts().size()); }
    static mode_t modeOf(const QString &path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }
};

TEST_F(LocalCopyTest, TheChainFromTheCacheToTheFileManagerToADownload) {
    startSession();
    finderOff();
    const QByteArray bytes = "le contenu du serveur";
    const DriveItem item = pulled(server.core.addFile(QStringLiteral("photo.jpg"), bytes));
    ASSERT_TRUE(item.versionID);
    const QString cached = cacheFolder() + u'/' + item.id + u'-' + *item.versionID + QStringLiteral("/photo.jpg");
    EXPECT_EQ(model->cacheFile(item), std::optional<QString>(cached));
    EXPECT_EQ(model->cachedCopy(item), std::nullopt);

    // Nothing anywhere: a direct download into the cache, private to the user.
    EXPECT_EQ(blockOn(model->localCopy(item, true)), cached);
    EXPECT_EQ(readFile(cached), bytes);
    EXPECT_EQ(modeOf(cached) & 0111, 0u);
    EXPECT_EQ(modeOf(QFileInfo(cached).absolutePath()), 0700u);
    EXPECT_EQ(model->cachedCopy(item), std::optional<QString>(cached));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(cached).absolutePath() + QStringLiteral("/.part")));

    // Reused as it is, with the flag set or (without the file manager) clear.
    writeFile(cached, "gardé");
    const int requests = contentRequests();
    EXPECT_EQ(blockOn(model->localCopy(item, true)), cached);
    EXPECT_EQ(blockOn(model->localCopy(item, false)), cached);
    EXPECT_EQ(readFile(cached), "gardé");
    EXPECT_EQ(contentRequests(), requests);

    // The file manager holds the file: its own file with the flag clear, a
    // verified copy of it with the flag set.
    QFile::remove(cached);
    finderOn();
    shownInFileManager(item, bytes, true);
    const QString shown = env.domains->location + QStringLiteral("/photo.jpg");
    EXPECT_EQ(blockOn(model->localCopy(item, false)), shown);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(blockOn(model->localCopy(item, true)), cached);
    EXPECT_EQ(readFile(cached), bytes);
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("coordinatedRead")).size(), 1u);
    EXPECT_EQ(contentRequests(), requests);

    // Contents in the location that are not the server's: downloaded after all.
    QFile::remove(cached);
    shownInFileManager(item, "autre chose", true);
    EXPECT_EQ(blockOn(model->localCopy(item, true)), cached);
    EXPECT_EQ(readFile(cached), bytes);
    EXPECT_EQ(contentRequests(), requests + 1);

    // A new version has no copy until it is fetched.
    DriveItem next = item;
    next.versionID = QStringLiteral("une-autre");
    EXPECT_EQ(model->cachedCopy(next), std::nullopt);
}

TEST_F(LocalCopyTest, WhatCannotHaveALocalCopy) {
    startSession();
    DriveItem folder;
    folder.id = QStringLiteral("D1");
    folder.kind = ItemKind::folder;
    folder.name = QStringLiteral("Dossier");
    try {
        blockOn(model->localCopy(folder, true));
        ADD_FAILURE();
    } catch (const DriveError &error) {
        EXPECT_EQ(error, DriveError::local(QStringLiteral("pas de contenu à afficher")));
    }
    EXPECT_EQ(model->cacheFile(folder), std::nullopt);

    // Identifiers and versions that would lead out of the cache have no cache file.
    DriveItem file;
    file.id = QStringLiteral("F1");
    file.name = QStringLiteral("a.txt");
    file.size = 1;
    for (const auto &[id, version] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("../../escape"), QStringLiteral("v1")},
             {QStringLiteral("F1"), QStringLiteral("../x")},
             {QStringLiteral("F1"), QString(300, u'v')}}) {
        file.id = id;
        file.versionID = version;
        SCOPED_TRACE(id.toStdString() + " " + version.toStdString());
        EXPECT_EQ(model->cacheFile(file), std::nullopt);
        EXPECT_EQ(model->cachedCopy(file), std::nullopt);
        EXPECT_THROW(blockOn(model->localCopy(file, true)), PathSafety::Violation);
    }
    EXPECT_EQ(QDir(cacheFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("thumbnails")});

    // A name that the cache cleans: the copy keeps to its folder.
    file.id = QStringLiteral("F2");
    file.versionID = QStringLiteral("v1");
    file.name = QStringLiteral("../../x\u0001.txt");
    const std::optional<QString> cleaned = model->cacheFile(file);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, cacheFolder() + QStringLiteral("/F2-v1/_.._x_.txt"));
}

TEST_F(LocalCopyTest, TwoCopiesOfOneFileAtOnceShareOneDownload) {
    startSession();
    const QByteArray bytes(200000, 'z');
    const DriveItem item = pulled(server.core.addFile(QStringLiteral("gros.bin"), bytes));
    const int requests = contentRequests();
    auto first = model->localCopy(item, true);
    auto second = model->localCopy(item, true);
    const QString a = blockOn(std::move(first));
    const QString b = blockOn(std::move(second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(readFile(a), bytes);
    EXPECT_EQ(contentRequests(), requests + 1);
}

TEST_F(LocalCopyTest, OpeningAndRevealingWithTheLocationOffAndOn) {
    startSession();
    finderOff();
    OpenedURLs opened;
    const DriveItem item = pulled(server.core.addFile(QStringLiteral("lettre.txt"), "Madame,"));
    DriveItem folder;
    folder.id = QStringLiteral("D1");
    folder.kind = ItemKind::folder;
    folder.name = QStringLiteral("Dossier");

    // Off: a local copy is opened; a folder has none.
    blockOn(model->open(item));
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls.back(), QUrl::fromLocalFile(*model->cachedCopy(item)));
    blockOn(model->open(folder));
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(readText(model->banner()->text), QStringLiteral("Ouverture de « Dossier » : pas de contenu à afficher"));
    EXPECT_TRUE(model->banner()->isError);
    EXPECT_EQ(opened.urls.size(), 1);
    blockOn(model->revealInFinder(item));
    EXPECT_EQ(model->banner()->text,
              QStringLiteral("Activez l’intégration au gestionnaire de fichiers dans les réglages pour afficher "
                             "cet élément dans le gestionnaire de fichiers."));
    EXPECT_FALSE(model->banner()->isError);

    // On: the location's own path, also for a file it has not fetched yet.
    finderOn();
    shownInFileManager(item, "", false);
    model->setBanner(std::nullopt);
    blockOn(model->open(item));
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls.back(), QUrl::fromLocalFile(env.domains->location + QStringLiteral("/lettre.txt")));
    // Revealed in a file manager: without one on the bus, its folder is opened.
    blockOn(model->revealInFinder(item));
    EXPECT_EQ(model->banner(), std::nullopt);
    // An item the location does not show gets the advice.
    DriveItem unknown = item;
    unknown.id = QStringLiteral("inconnu");
    blockOn(model->revealInFinder(unknown));
    ASSERT_TRUE(model->banner());
    EXPECT_FALSE(model->banner()->isError);
}

TEST_F(LocalCopyTest, TheCacheIsMeasuredWithoutFollowingLinksAndCleared) {
    // Neither folder: nothing to count, nothing to remove.
    EXPECT_EQ(model->cacheDiskUsage(), 0);
    model->clearCache();
    EXPECT_EQ(model->revision(), 1);

    const QString cache = cacheFolder();
    const QString work = env.container.file(QStringLiteral("work"));
    writeFile(cache + QStringLiteral("/a"), QByteArray(100, 'a'));
    writeFile(cache + QStringLiteral("/x/.caché"), QByteArray(50, 'b'));
    writeFile(work + QStringLiteral("/staging/z"), QByteArray(25, 'c'));
    TempDir outside;
    writeFile(outside.file(QStringLiteral("gros")), QByteArray(100000, 'd'));
    QFile::link(outside.file(QStringLiteral("gros")), cache + QStringLiteral("/lien"));
    QFile::link(outside.path(), cache + QStringLiteral("/dossier-lien"));
    QFile::link(cache, cache + QStringLiteral("/x/boucle"));
    ::mkfifo(QFile::encodeName(work + QStringLiteral("/tube")).constData(), 0600);
    EXPECT_EQ(model->cacheDiskUsage(), 175);

    model->clearCache();
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_TRUE(QFileInfo::exists(outside.file(QStringLiteral("gros"))));
    EXPECT_EQ(model->cacheDiskUsage(), 25);
    EXPECT_EQ(model->revision(), 2);
}

} // namespace
