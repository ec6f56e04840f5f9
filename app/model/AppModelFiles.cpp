// The file actions: uploads of files and folder trees, new versions,
// downloads into the Downloads folder, local copies in the cache (from the
// file manager's location or downloaded), opening and revealing items, and
// the cache's size and clearing.

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextDownloads.h"
#include "nextapi/NextFiles.h"
#include "nextapi/NextGrants.h"
#include "platform/Log.h"
#include "sync/DownloadEngine.h"
#include "sync/OperationJournal.h"
#include "sync/SyncEngine.h"
#include "sync/TransferPriority.h"
#include "sync/TransferQueue.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo {

namespace {

// Moves file contents between the user's disk, the container's cache and the server. Uploads walk
// the dropped entries, create their folders in the journal and queue the files; downloads choose
// names in the Downloads folder and queue one transfer per file. Local copies live at paths
// derived from the version of their contents, and d->localCopies lets one caller write such a file
// while others wait for it. The coroutines take the session's parts they need before suspending
// and check the model again before using it afterwards.
const QString fallbackName = QStringLiteral("sans-nom");

// Where the local copy of one version of a file lives.
struct CachePaths {
    QString folder;  // named by the version key, in the container's "cache"
    QString file;    // the item's cleaned name in it
    QString partial; // the partial file of a direct download
};

// Throws PathSafety::Violation when the version key or the name cannot be a
// folder or file of the cache.
CachePaths cachePaths(const QString &container, const DriveItem &item) {
    // The key names one version of the contents, so a new version gets a new folder and an old
    // copy is never taken for it. Item f1 at version v3 lives in cache/f1-v3; without a version id
    // the content hash takes its place.
    const QString key = item.id + u'-' + (item.versionID ? *item.versionID : item.sha256);
    CachePaths paths;
    paths.folder = PathSafety::child(container + QStringLiteral("/cache"), key);
    paths.file = PathSafety::child(paths.folder, NameRules::sanitize(item.name, fallbackName));
    // In the same folder as the final file, so both are on one file system and go away together
    // when the cache is cleared.
    paths.partial = paths.folder + QStringLiteral("/.part");
    return paths;
}

bool exists(const QString &path) {
    return QFileInfo::exists(path);
}

// Makes a folder of the Downloads folder, with its missing parents.
void makeFolder(const QString &path) {
    // mkpath() also succeeds when the folder already exists, so callers may repeat the call
    // freely.
    if (!QDir().mkpath(path))
        throw DriveError::local(QStringLiteral("impossible de créer le dossier ") + quotedName(path));
}

// ---- dropped trees ----

// What a dropped entry is, read without following links.
enum class EntryKind {
    unreadable, // queued as a file: the queue says why it cannot be read
    file,
    folder,
    skipped, // links, FIFOs, sockets and devices: copying them would follow or block
};

EntryKind kindAt(int folder, const char *name) {
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW the link itself is examined, not its target. A link to a folder is
    // therefore neither S_ISDIR nor S_ISREG and ends up as skipped.
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::unreadable;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    return EntryKind::skipped;
}

struct Entry {
    QString path;
    QString name;
    EntryKind kind = EntryKind::unreadable;
    bool hidden = false;
    bool readable = true; // false for a name that does not come back from its decoded form
};

Entry entryAt(const QString &path) {
    Entry entry;
    // Cleaning removes a trailing slash, which would otherwise leave an empty name:
    // "/home/u/photos/" becomes "/home/u/photos" with the name "photos".
    entry.path = QDir::cleanPath(path);
    entry.name = QFileInfo(entry.path).fileName();
    entry.hidden = entry.name.startsWith(u'.');
    // AT_FDCWD makes a relative path count from the working directory; an absolute path ignores
    // it.
    entry.kind = kindAt(AT_FDCWD, QFile::encodeName(entry.path).constData());
    return entry;
}

// A folder's direct entries in ascending order of their names; none when it
// cannot be listed.
std::vector<Entry> entriesOf(const QString &folder) {
    std::vector<Entry> entries;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return entries;
    while (const dirent *found = ::readdir(dir)) {
        const QByteArray raw(found->d_name);
        if (raw == "." || raw == "..") continue;
        Entry entry;
        // File names are bytes and need not be valid in the local encoding. The decoded form
        // serves for display and for the path.
        entry.name = QFile::decodeName(raw);
        entry.path = folder + u'/' + entry.name;
        entry.hidden = raw.startsWith('.');
        // If encoding the decoded name does not give the same bytes back, the path built above
        // does not lead to this entry. visit() then counts it as a failure instead of queuing a
        // wrong path.
        entry.readable = QFile::encodeName(entry.name) == raw;
        // Uses the raw bytes and the open folder, so the kind is right even for a name that does
        // not decode, and even if the folder is renamed meanwhile.
        entry.kind = kindAt(::dirfd(dir), raw.constData());
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir() promises no order; sorting makes folders and transfers be queued in a repeatable
    // one. The comparison is by character code, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return QString::compare(a.name, b.name) < 0; });
    return entries;
}

// ---- disk usage ----

// The bytes of the regular files below an open folder, which it closes.
// Links are never followed; entries that go away meanwhile count nothing.
qint64 usageBelow(int folder) {
    // On success the stream owns the descriptor and closedir() closes it; on failure it still
    // belongs to this function, which has to close it itself.
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return 0;
    }
    qint64 sum = 0;
    while (const dirent *found = ::readdir(dir)) {
        // Without this test, "." would make the function descend into the same folder again and
        // again, and ".." would take it out of the tree.
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) {
            // The length of the contents, not the blocks allocated on disk.
            sum += info.st_size;
        } else if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW matters even after the test above: the entry can be replaced by a link
            // between the two calls. The open then fails and the entry counts nothing. Each level
            // of nesting keeps one descriptor open while its children are summed.
            const int child = ::openat(::dirfd(dir), found->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) sum += usageBelow(child);
        }
    }
    ::closedir(dir);
    return sum;
}

qint64 usageOf(const QString &folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that does not exist yet counts as 0 bytes.
    return fd < 0 ? 0 : usageBelow(fd);
}

} // namespace

struct AppModel::Files {
    // The session the call started in is still the model's.
    static bool current(const QPointer<AppModel> &self, const std::shared_ptr<SyncEngine> &engine) {
        return self && self->d->engine == engine;
    }

    // ---- uploads ----

    static QCoro::Task<void> enqueueUpload(std::shared_ptr<SyncEngine> engine, QString path, QString parent,
                                           std::optional<DriveItem> replacing) {
        SyncEngine *e = engine.get();
        // For a new version, the version being replaced goes along as the base of the upload; a
        // plain upload has none.
        const std::optional<QString> base = replacing ? replacing->versionID : std::nullopt;
        // Everything the call needs is captured by value, including the shared_ptr that keeps the
        // engine alive until the call has run.
        auto call = hop(e, [engine, path, parent, replacing, base] {
            return engine->transfers().enqueueUpload(path, parent, std::nullopt, replacing, base,
                                                     TransferPriority::userInitiated, appSource);
        });
        co_await std::move(call);
    }

    // Queues one entry of a dropped tree under `parent`; gives how many
    // entries could not be queued.
    static QCoro::Task<int> visit(QPointer<AppModel> self, std::shared_ptr<SyncEngine> engine, Entry entry,
                                  QString parent) {
        // Skipped and hidden entries are left out on purpose and do not count as failures. A
        // hidden folder takes its whole tree with it, and the rule holds for the dropped entries
        // themselves as well as for those below them.
        if (entry.kind == EntryKind::skipped || entry.hidden) co_return 0;
        if (!entry.readable) co_return 1;
        if (entry.kind != EntryKind::folder) {
            try {
                auto queued = enqueueUpload(engine, entry.path, parent, std::nullopt);
                co_await std::move(queued);
            } catch (const std::exception &error) {
                qCInfo(lcApp, "upload not queued: %s", error.what());
                co_return 1;
            }
            co_return 0;
        }
        QString folder;
        try {
            // The folder has to exist in the journal before its contents are visited, because its
            // id is the parent of everything below it.
            folder = engine->journal().createFolder(parent, entry.name, appSource).id;
        } catch (const std::exception &error) {
            qCInfo(lcApp, "upload folder not created: %s", error.what());
            // One failure stands for the whole tree, as nothing below the folder is visited
            // without a parent id.
            co_return 1;
        }
        int failures = 0;
        for (Entry child : entriesOf(entry.path)) {
            auto visited = visit(self, engine, std::move(child), folder);
            failures += co_await std::move(visited);
            // Once the session has changed, the remaining entries are no longer queued; what was
            // already queued stays.
            if (!current(self, engine)) co_return failures;
        }
        co_return failures;
    }

    static QCoro::Task<void> upload(QPointer<AppModel> self, QStringList paths, QString parent) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return;
        int failures = 0;
        for (const QString &path : paths) {
            auto visited = visit(self, engine, entryAt(path), parent);
            failures += co_await std::move(visited);
            if (!current(self, engine)) co_return;
        }
        // The count adds up over all the paths: two files refused inside a dropped folder and
        // another folder that could not be created make 3.
        if (failures > 0)
            self->setBanner(Banner::make(
                QString::number(failures) +
                    QStringLiteral(" élément(s) n’ont pas pu être ajoutés à la file d’envoi."),
                true));
        // Signalled after failures too, since other entries of the same drop may have been queued.
        self->journalDidChange();
    }

    static QCoro::Task<void> uploadNewVersion(QPointer<AppModel> self, DriveItem item, QString path) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        if (!engine) co_return;
        std::optional<QString> failure;
        try {
            const QString parent = item.parentID.value_or(QStringLiteral("root"));
            // Passing the item as the one to replace is what makes this a new version instead of a
            // second file in the same folder.
            auto queued = enqueueUpload(engine, path, parent, item);
            co_await std::move(queued);
        } catch (const std::exception &error) {
            // The error's own description, not the drive's wording of it.
            failure = QString::fromUtf8(error.what());
        }
        if (!self) co_return;
        if (failure)
            self->setBanner(Banner::make(QStringLiteral("Nouvelle version : ") + *failure, true));
        else
            self->journalDidChange();
    }

    // ---- downloads ----

    static QCoro::Task<void> enqueueDownload(std::shared_ptr<SyncEngine> engine, DriveItem item,
                                             std::optional<FileVersion> version, QString destination) {
        SyncEngine *e = engine.get();
        auto call = hop(e, [engine, item, version, destination] {
            return engine->transfers().enqueueDownload(item, version, destination, TransferPriority::userInitiated,
                                                       appSource);
        });
        co_await std::move(call);
    }

    // Queues one top-level item into `downloads`; `reserved` holds the keys
    // of the names this call chose there, which count as taken.
    static QCoro::Task<void> downloadItem(std::shared_ptr<SyncEngine> engine, std::shared_ptr<MetadataStore> store,
                                          QString downloads, DriveItem item, std::optional<FileVersion> version,
                                          std::shared_ptr<QSet<QString>> reserved) {
        makeFolder(downloads);
        if (!item.isFolder()) {
            // A version applies to files only; for a folder it is ignored and the files are queued
            // without one.
            const QString name = version ? versionedName(item.name, version->seq) : item.name;
            const QString destination = PathSafety::freeChild(downloads, name, *reserved);
            // The queued file may not be on disk yet, so a look at the folder alone would offer
            // the same name twice. With two selected items called a.txt, the first reserves the
            // key of a.txt and the second has to take another name.
            reserved->insert(NameRules::key(QFileInfo(destination).fileName()));
            auto queued = enqueueDownload(engine, item, version, destination);
            co_await std::move(queued);
            co_return;
        }
        const QString root = PathSafety::freeChild(downloads, item.name, *reserved);
        reserved->insert(NameRules::key(QFileInfo(root).fileName()));
        makeFolder(root);
        // The length of the folder's own path is the index of the first element below it in the
        // path of each file. Downloading A from root/A/B/f.txt gives depth 2: the loop visits
        // index 2, B, and stops before index 3, the file itself.
        const qsizetype depth = qsizetype(store->path(item.id).size());
        // Folders are made only on the way to a file, so a subfolder without files does not appear
        // on disk.
        for (const DriveItem &file : store->subtreeFiles(item.id)) {
            const std::vector<DriveItem> path = store->path(file.id);
            // The folders between the downloaded one and the file, outermost first.
            QString folder = root;
            for (qsizetype i = depth; i + 1 < qsizetype(path.size()); ++i) {
                // Each name is cleaned before it becomes part of a local path, as the server may
                // hold names that the local disk cannot.
                folder = PathSafety::child(folder, NameRules::sanitize(path[size_t(i)].name, fallbackName));
                makeFolder(folder);
            }
            const QString destination = PathSafety::child(folder, NameRules::sanitize(file.name, fallbackName));
            auto queued = enqueueDownload(engine, file, std::nullopt, destination);
            co_await std::move(queued);
        }
    }

    static QCoro::Task<void> download(QPointer<AppModel> self, std::vector<DriveItem> items,
                                      std::optional<FileVersion> version) {
        if (!self) co_return;
        const std::shared_ptr<SyncEngine> engine = self->d->engine;
        const std::shared_ptr<MetadataStore> store = self->d->store;
        if (!engine || !store) co_return;
        const QString downloads = self->d->env.downloads;
        // Shared by all items of this call, so that names chosen for earlier items stay taken for
        // later ones.
        const auto reserved = std::make_shared<QSet<QString>>();
        for (const DriveItem &item : items) {
            std::optional<QString> failure;
            // Each item has its own try block, so one that fails is reported and the next ones are
            // still queued.
            try {
                auto queued = downloadItem(engine, store, downloads, item, version, reserved);
                co_await std::move(queued);
            } catch (const std::exception &error) {
                failure = failureText(error);
            }
            if (!current(self, engine)) co_return;
            if (failure)
                self->setBanner(Banner::make(QStringLiteral("Téléchargement de ") + quotedName(item.name) +
                                                 QStringLiteral(" : ") + *failure,
                                             true));
        }
        // Reached after failures too, so that the transfers queued before or after a failed item
        // show up.
        co_await self->refreshTransfers();
    }

    // ---- local copies ----

    // Lets the next caller waiting for the cache file go on, when the one
    // writing it is done (or failed).
    struct Writing {
        QPointer<AppModel> model;
        QString file;
        // Runs however the writer ends: by return, by exception or by destruction of its
        // coroutine. Without it, the waiters for this file would never go on.
        ~Writing() {
            if (!model) return;
            // take() removes the entry before the waiters are woken, so the first to look finds
            // the file free. All of them are woken; those that find a new writer wait again in
            // awaitTurn().
            for (const Completion<void> &waiter : model->d->localCopies.take(file))
                waiter.resolve();
        }
    };

    // Waits while another caller writes `file`; true when one of them left
    // it there. On false the caller is the writer: it marks the file taken
    // before its next suspension and holds a Writing until it is done.
    static QCoro::Task<bool> awaitTurn(QPointer<AppModel> self, QString file) {
        // A loop and not a single test: when the writer failed, one woken caller becomes the next
        // writer and the others find the file taken again.
        while (self->d->localCopies.contains(file)) {
            Completion<void> turn;
            self->d->localCopies[file].push_back(turn);
            co_await turn;
            // The model's map is used again on the next round, so a model that has gone must end
            // the wait here.
            if (!self) throw DriveError::cancelled();
            if (exists(file)) co_return true;
        }
        co_return false;
    }

    static QCoro::Task<QString> localCopy(QPointer<AppModel> self, DriveItem item, bool reuseExisting) {
        if (!self) throw DriveError::cancelled();
        const std::shared_ptr<APIClient> api = self->d->api;
        if (item.isFolder() || !api) throw DriveError::local(QStringLiteral("pas de contenu à afficher"));
        const CachePaths cache = cachePaths(self->d->env.container, item);
        // With reuseExisting, a cached file is returned without asking the file manager or the
        // server. Without it, the file manager's own file is preferred and the cache is looked at
        // later.
        if (reuseExisting && exists(cache.file)) co_return cache.file;

        std::optional<QUrl> finder;
        // Asked only when the file manager already holds the contents; otherwise they are
        // downloaded straight into the cache.
        if (self->d->finderRegistered && self->d->finderEnabled && held(self->d->store, item.id)) {
            auto asked = self->driveDomain().userVisibleURL(item, self->rootID());
            finder = co_await std::move(asked);
            if (!self) throw DriveError::cancelled();
            // The file manager's own file: nothing is copied.
            if (finder && !reuseExisting) co_return finder->toLocalFile();
        }

        // From here the cache file may be written: one caller at a time.
        auto waited = awaitTurn(self, cache.file);
        // True means that the caller ahead left the finished file, so there is nothing to write.
        if (co_await std::move(waited)) co_return cache.file;
        // No suspension may come between awaitTurn()'s answer and this line, or two callers could
        // both take themselves for the writer. The empty list marks the file as taken and collects
        // those who wait.
        self->d->localCopies.insert(cache.file, {});
        // Lives until the coroutine ends, on every path below, and then frees the file and wakes
        // the waiters.
        const Writing writing{self, cache.file};

        // Reached only with reuseExisting, as the other case has returned the file manager's path
        // above. The copy is checked against the item's hash; if it fails, the download below
        // takes over.
        if (finder) {
            try {
                auto copy = self->driveDomain().copyVerified(*finder, QUrl::fromLocalFile(cache.file), item.sha256);
                co_await std::move(copy);
                co_return cache.file;
            } catch (const std::exception &error) {
                qCInfo(lcApp, "local copy not taken from the file manager: %s", error.what());
            }
            if (!self) throw DriveError::cancelled();
        }
        // Looked at again because the first test may have been skipped, and the file may have
        // appeared during the waits since then.
        if (exists(cache.file)) co_return cache.file;

        DriveDomain::makeFolders(cache.folder);
        // Stays in the coroutine's frame, so it outlives the download awaited below.
        const DownloadEngine engine(api, nullptr);
        auto fetched = engine.download(item.id, item.versionID, item.sha256, std::optional<qint64>(item.size),
                                       cache.file, cache.partial);
        co_await std::move(fetched);
        co_return cache.file;
    }

    static QCoro::Task<QString> sharedCopy(QPointer<AppModel> self, QString grant, NextFile file) {
        if (!self) throw DriveError::cancelled();
        const std::shared_ptr<NextClient> client = self->d->next;
        if (!client) throw NextError::unauthenticated();
        const QString target = sharedCopyFile(self->d->env.container, grant, file);
        if (exists(target)) co_return target;

        // The same protocol as in localCopy(): wait for the turn, mark the file as taken without
        // suspending, then hold a Writing until the end.
        auto waited = awaitTurn(self, target);
        if (co_await std::move(waited)) co_return target;
        self->d->localCopies.insert(target, {});
        const Writing writing{self, target};

        DriveDomain::makeFolders(QFileInfo(target).absolutePath());
        std::optional<QString> expected;
        // Without a hash from the server, the download is given none to compare with.
        if (file.sha256 && !file.sha256->isEmpty()) expected = file.sha256;
        try {
            auto fetched = next::downloadShared(*client, grant, file.id, target, expected);
            co_await std::move(fetched);
        } catch (const NextError &error) {
            // Only a digest mismatch gets a message of its own; other errors go on unchanged.
            if (next::isDigestMismatch(error))
                throw NextError::invalidResponse(QStringLiteral("contenu différent de son empreinte"));
            throw;
        }
        co_return target;
    }

    // The file manager holds the item's contents (an unreadable answer is no).
    static bool held(const std::shared_ptr<MetadataStore> &store, const QString &id) {
        // Called before any wait in localCopy(), and it never throws: a missing store or a failed
        // read simply leads to the download.
        if (!store) return false;
        try {
            return store->isMaterialized(id);
        } catch (const std::exception &) {
            return false;
        }
    }

    // ---- opening and revealing ----

    static QCoro::Task<void> open(QPointer<AppModel> self, DriveItem item) {
        if (!self) co_return;
        // Unlike localCopy(), this does not ask whether the contents are held, so the file
        // manager's path is opened in either case.
        if (self->d->finderRegistered && self->d->finderEnabled) {
            auto asked = self->driveDomain().userVisibleURL(item, self->rootID());
            const std::optional<QUrl> url = co_await std::move(asked);
            if (!self) co_return;
            if (url) {
                QDesktopServices::openUrl(*url);
                co_return;
            }
        }
        QString path;
        std::optional<QString> failure;
        try {
            // Folders can only be opened through the file manager: localCopy() throws for them,
            // and that becomes the banner below.
            auto copy = localCopy(self, item, false);
            path = co_await std::move(copy);
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
        if (!self) co_return;
        if (failure) {
            self->setBanner(Banner::make(
                QStringLiteral("Ouverture de ") + quotedName(item.name) + QStringLiteral(" : ") + *failure, true));
            co_return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }

    static QCoro::Task<void> revealInFinder(QPointer<AppModel> self, DriveItem item) {
        if (!self) co_return;
        if (self->d->finderRegistered && self->d->finderEnabled) {
            auto revealing = self->driveDomain().reveal(item, self->rootID());
            const bool revealed = co_await std::move(revealing);
            if (!self) co_return;
            if (revealed) co_return;
        }
        // Reached when the integration is off or reveal() answers false. The last argument is
        // false here, while the failure banners pass true.
        self->setBanner(Banner::make(
            QStringLiteral("Activez l’intégration au gestionnaire de fichiers dans les réglages pour afficher cet "
                           "élément dans le gestionnaire de fichiers."),
            false));
    }
};

QCoro::Task<void> AppModel::upload(QStringList paths, QString parent) {
    return Files::upload(QPointer<AppModel>(this), std::move(paths), std::move(parent));
}

QCoro::Task<void> AppModel::uploadNewVersion(DriveItem item, QString path) {
    return Files::uploadNewVersion(QPointer<AppModel>(this), std::move(item), std::move(path));
}

QCoro::Task<void> AppModel::download(std::vector<DriveItem> items, std::optional<FileVersion> version) {
    return Files::download(QPointer<AppModel>(this), std::move(items), std::move(version));
}

QCoro::Task<QString> AppModel::localCopy(DriveItem item, bool reuseExisting) {
    return Files::localCopy(QPointer<AppModel>(this), std::move(item), reuseExisting);
}

QCoro::Task<QString> AppModel::sharedCopy(QString grant, NextFile file) {
    return Files::sharedCopy(QPointer<AppModel>(this), std::move(grant), std::move(file));
}

QString AppModel::sharedCopyFile(const QString &container, const QString &grant, const NextFile &file) {
    // Twelve characters of the hash tell the versions of a shared file apart; "x" marks a file
    // without one. File f7 with a hash starting 0123456789abcdef is kept under cache/shared, in
    // the grant's folder, in f7-0123456789ab.
    const QString hash = file.sha256 && !file.sha256->isEmpty() ? file.sha256->left(12) : QStringLiteral("x");
    // The id is checked alone, before the hash is joined to it: an id such as ".." would no longer
    // look special as "..-x".
    if (!PathSafety::isSafeComponent(file.id)) throw PathSafety::Violation(file.id);
    const QString shared = PathSafety::child(container + QStringLiteral("/cache/shared"), grant);
    const QString folder = PathSafety::child(shared, file.id + u'-' + hash);
    return PathSafety::child(folder, NameRules::sanitize(file.name, fallbackName));
}

std::optional<QString> AppModel::cacheFile(const DriveItem &item) const {
    // Gives the path whether or not the file exists; cachedCopy() adds that test. A folder, or an
    // item whose key or name cannot be a path, has none.
    if (item.isFolder()) return std::nullopt;
    try {
        return cachePaths(d->env.container, item).file;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<QString> AppModel::cachedCopy(const DriveItem &item) const {
    std::optional<QString> file = cacheFile(item);
    if (file && !exists(*file)) file.reset();
    return file;
}

QCoro::Task<void> AppModel::open(DriveItem item) {
    return Files::open(QPointer<AppModel>(this), std::move(item));
}

QCoro::Task<void> AppModel::revealInFinder(DriveItem item) {
    return Files::revealInFinder(QPointer<AppModel>(this), std::move(item));
}

void AppModel::clearCache() {
    // Takes the shared copies along, as they live in cache/shared. The revision is bumped only
    // afterwards, so whoever looks again then finds the files gone.
    QDir(d->env.container + QStringLiteral("/cache")).removeRecursively();
    bumpRevision();
}

qint64 AppModel::cacheDiskUsage() const {
    // The "work" folder is counted although clearCache() leaves it alone, so the total can stay
    // above 0 after clearing.
    return usageOf(d->env.container + QStringLiteral("/cache")) + usageOf(d->env.container + QStringLiteral("/work"));
}

QString AppModel::versionedName(const QString &name, qint64 seq) {
    const NameRules::Split split = NameRules::splitExtension(NameRules::sanitize(name, fallbackName));
    const QString suffix = QStringLiteral(" (version ") + QString::number(seq) + u')';
    // The stem gives way, so that the version stays in the name.
    const QString stem = NameRules::truncateToBytes(
        split.stem, NameRules::maxNameBytes - NameRules::utf8Length(suffix) - NameRules::utf8Length(split.ext));
    return stem + suffix + split.ext;
}

} // namespace nubo
