#pragma once

#include "fileprovider/daemon/ContentStream.h"
#include "fileprovider/daemon/ExtensionCalls.h"
#include "fileprovider/daemon/Fuse.h"
#include "platform/Completion.h"
#include "platform/TaskGroup.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace nubo::fphost {

class HostDomainManager;
class Notifier;

// One open file: the descriptor of the local file that reads and writes go
// to (the fetched copy, or the staging file of written contents). Reads and
// writes use it on the session's threads; everything else happens on the
// file system's own thread.
struct Handle {
    int fd = -1;
    fuse_ino_t ino = 0;
    bool writable = false;
    std::atomic<bool> written = false;
    // Opened while the contents were still being fetched: reads go through
    // the fetch's stream.
    std::shared_ptr<ContentStream> stream;
};

// A readdir call, kept while it waits.
struct DirRead {
    fuse_req_t req = nullptr;
    size_t size = 0;
    off_t offset = 0;
    bool plus = false;
};

// Everyone waiting for one piece of work that is already running.
class Waiters {
public:
    bool running() const { return m_running; }
    void begin() { m_running = true; }
    Completion<void> join();
    // Wakes every waiter with the work's end (an error rethrown in each).
    void finish(std::exception_ptr error);

private:
    bool m_running = false;
    std::vector<Completion<void>> m_waiting;
};

// One domain's location: a FUSE 3 mount whose every call is answered
// through the domain's extension. The items the extension listed are kept
// as inodes, kept current by enumerating the working set's changes from the
// last sync anchor (on a signal from the extension or the application, and
// every minute), so that looking at a folder already listed asks nothing.
// Contents are fetched into the host's cache on the first open, one fetch
// for all readers; written contents go to a staging file handed to the
// extension when the file is closed.
//
// Lives on one thread with an event loop (the daemon's main thread); the
// session's threads hand it every call but reads and writes.
class DriveFilesystem : public QObject {
    Q_OBJECT
public:
    struct Config {
        fp::Domain domain;
        QString mountPoint;
        // Holds tmp/ (the extension's temporary folder), contents/ (fetched
        // copies) and staging/ (written contents); all on one file system.
        QString cacheFolder;
        // Where written contents that could not be handed over are kept, a
        // folder for each time (its date and time in UTC).
        QString dirtyFolder;
    };

    explicit DriveFilesystem(Config config, QObject *parent = nullptr);
    ~DriveFilesystem() override;

    const Config &config() const { return m_config; }
    // The domain manager to hand to the extension.
    std::shared_ptr<fp::DomainManager> domainManager() const;
    void setExtension(ExtensionPtr extension) { m_extension = std::move(extension); }
    const ExtensionPtr &extension() const { return m_extension; }

    // Mounts the location; throws ProviderError with a description.
    void mount();
    bool isMounted() const { return m_session != nullptr && !m_stopping; }
    // Unmounts, hands over what was written and not yet handed over
    // (`handOver` false: keeps it without trying) and keeps in the dirty
    // folder what could not be; gives that folder, absent when nothing was
    // kept. The object is done afterwards.
    QCoro::Task<std::optional<QString>> unmount(bool handOver);

    // Enumerates the working set's changes now (coalesced with one running).
    void signalChanges();
    // Retries what failed with that error: handing over written contents,
    // and the change enumeration.
    void errorResolved(int code);
    // Drops the fetched copy of an item; throws ProviderError when it is
    // being written or not yet handed over, or unknown.
    void evict(const fp::ItemID &identifier);
    // The end of a fetch of the item under way, if one is: an eviction waits
    // for it, or the copy that fetch places would stay.
    std::optional<Completion<void>> fetchUnderway(const fp::ItemID &identifier);
    // The path of an item below the mount point; throws ProviderError.
    QCoro::Task<QString> userVisiblePath(fp::ItemID identifier, CancellationToken token);
    // Makes the contents at `path` (below the mount point) present and
    // gives the path; throws ProviderError.
    QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token);

    // The identifiers of fetched items and of written items not yet handed
    // over (for the domain manager; any thread).
    QStringList materializedItems() const;
    QStringList pendingItems() const;

    // Runs a call of the session's threads on this object's thread.
    void post(std::function<void()> call);

    // ---- the file-system calls (on this object's thread) ----
    void lookup(fuse_req_t req, fuse_ino_t parent, QByteArray name);
    void getattr(fuse_req_t req, fuse_ino_t ino);
    void setattr(fuse_req_t req, fuse_ino_t ino, struct stat attr, int toSet, Handle *handle);
    void opendir(fuse_req_t req, fuse_ino_t ino);
    void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, quint64 dir, bool plus);
    void releasedir(fuse_req_t req, quint64 dir);
    void open(fuse_req_t req, fuse_ino_t ino, int flags);
    void create(fuse_req_t req, fuse_ino_t parent, QByteArray name, int flags);
    void flush(fuse_req_t req, Handle *handle);
    void release(fuse_req_t req, Handle *handle);
    void mkdir(fuse_req_t req, fuse_ino_t parent, QByteArray name);
    void unlink(fuse_req_t req, fuse_ino_t parent, QByteArray name, bool folder);
    void rename(fuse_req_t req, fuse_ino_t parent, QByteArray name, fuse_ino_t newParent, QByteArray newName,
                unsigned flags);
    void statfs(fuse_req_t req);

    struct Node;
    struct DirHandle;
    using Body = std::function<QCoro::Task<void>(CancellationToken)>;
    using TextWork = std::function<QCoro::Task<QString>(CancellationToken)>;

signals:
    // The session ended without being asked (the user unmounted the folder).
    void unmountedOutside();

private:
    // Runs one call's work as a task; the work replies itself, a failure is
    // answered with its errno.
    void request(fuse_req_t req, const char *operation, Body body);
    bool refuseWhileStopping(fuse_req_t req);

    Node *node(fuse_ino_t ino);
    Node *nodeOf(const fp::ItemID &identifier);
    Node &nodeFor(const fp::ItemID &identifier);
    Node *child(Node &folder, const QString &name);
    // Updates a node from an item and puts it where the item says; null for
    // an item that cannot be shown (unsafe name, or its name taken).
    Node *apply(const fp::ItemRef &item);
    void place(Node &node, fuse_ino_t parent, const QString &name);
    void detach(Node &node);
    void rekey(Node &node, const fp::ItemID &identifier);
    void fillAttributes(const Node &node, struct stat &attr) const;
    void fillEntry(const Node &node, fuse_entry_param &entry) const;
    fp::ItemID identifierOf(fuse_ino_t ino) const;
    std::shared_ptr<fp::TemplateItem> templateOf(const Node &node) const;
    QString relativePath(const Node &node) const;

    // Lists a folder through its enumerator once; later calls find it listed.
    QCoro::Task<void> ensureListed(fuse_ino_t folder, CancellationToken token);
    QCoro::Task<void> list(fuse_ino_t folder, CancellationToken token);
    // Gives the folder's open handles what its listing brought since, and
    // answers what waited for it; with `error`, the listing failed. True
    // while a handle still follows the listing.
    bool feedDirs(fuse_ino_t folder, int error = 0);
    // Answers a readdir from the entries; false when it is to wait for more.
    bool answerRead(const DirHandle &dir, const DirRead &read);
    // Answers every opendir and readdir that waits for a listing (the mount is stopping).
    void abandonDirs(int error);
    QCoro::Task<void> enumerateChanges(CancellationToken token);
    QCoro::Task<void> changesUntilCurrent(CancellationToken token);
    QCoro::Task<void> pollChanges(CancellationToken token);
    void applyChanges(const ChangeBatch &batch);
    void resetListings();
    // The inode of an item, looked up through the extension and placed in
    // the tree when it is not there yet.
    QCoro::Task<fuse_ino_t> placeItem(fp::ItemID identifier, int depth, CancellationToken token);
    QCoro::Task<fuse_ino_t> resolve(QString relative, CancellationToken token);
    QCoro::Task<QString> visiblePath(fp::ItemID identifier, CancellationToken token);
    QCoro::Task<QString> readAt(QString path, CancellationToken token);
    QCoro::Task<QString> asRequest(QString name, TextWork work, CancellationToken token);

    // Contents.
    QCoro::Task<void> materialize(fuse_ino_t ino, CancellationToken token);
    QCoro::Task<void> fetch(fuse_ino_t ino, std::shared_ptr<ContentStream> stream, CancellationToken token);
    // For a reader: starts the fetch of a file whose copy is not current (or
    // joins the running one) and gives its stream once the contents begin to
    // land, or null when there is nothing to fetch or the fetch ended first
    // (the copy is then current). A failed fetch fails it.
    QCoro::Task<std::shared_ptr<ContentStream>> landing(fuse_ino_t ino, CancellationToken token);
    // materialize() started for readers, which hear how it ended through the stream.
    QCoro::Task<void> fetchForReaders(fuse_ino_t ino, CancellationToken token);
    // Fails every read that waits for contents still landing, and every
    // later one, so that no answer goes out once the session is gone (the
    // mount is stopping; its fetches may run on a while).
    void abandonReads();
    QCoro::Task<void> handOver(fuse_ino_t ino, CancellationToken token);
    QCoro::Task<void> handOverOnce(fuse_ino_t ino, CancellationToken token);
    void handOverLater(fuse_ino_t ino);
    void startStaging(Node &node, bool empty);
    // Records beside a node's staging file where its contents were to go.
    void recordOrigin(const Node &node) const;
    // Where a recovered staging file goes in `folder`: the recorded path's
    // folders copied, its name or the first free variant; `fallback` (the
    // staging file's own name) at the top when nothing usable was recorded.
    static QString recoveryTarget(const QString &folder, const QString &path, const QString &fallback);
    // Asks the extension to give up the upload it may have begun of `contents`.
    static QCoro::Task<void> giveUpContents(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                            QString contents, CancellationToken token);
    // Tells the desktop where the files of an earlier run were kept.
    void announceRecovery(const QString &folder) const;
    void promoteStaging(Node &node);
    void dropCopy(Node &node);
    void dropStaging(Node &node);
    QString newCacheFile(const QString &folder) const;
    // A folder of the dirty folder not in use yet, named by the time.
    QString newDirtyFolder(const QString &prefix) const;
    Handle *openHandle(Node &node, const QString &file, bool writable);
    Handle *openStreamHandle(Node &node, std::shared_ptr<ContentStream> stream);
    bool needsHandOver(const Node &node) const;
    void noteWrites(Node &node, Handle &handle);
    void updateItemSets();
    std::optional<QString> keepDirty(const QString &reason);
    void closeHandles();
    // Makes the cache's folders, keeping written contents an earlier run
    // left behind in the dirty folder.
    void prepareCache();

    QCoro::Task<void> lookupTask(fuse_req_t req, fuse_ino_t parent, QByteArray name, CancellationToken token);
    QCoro::Task<void> opendirTask(fuse_req_t req, fuse_ino_t ino, CancellationToken token);
    QCoro::Task<void> openTask(fuse_req_t req, fuse_ino_t ino, int flags, CancellationToken token);
    QCoro::Task<void> createTask(fuse_req_t req, fuse_ino_t parent, QByteArray name, CancellationToken token);
    QCoro::Task<void> flushTask(fuse_req_t req, fuse_ino_t ino, CancellationToken token);
    QCoro::Task<void> setattrTask(fuse_req_t req, fuse_ino_t ino, off_t size, Handle *handle,
                                  CancellationToken token);
    QCoro::Task<void> mkdirTask(fuse_req_t req, fuse_ino_t parent, QByteArray name, CancellationToken token);
    QCoro::Task<void> unlinkTask(fuse_req_t req, fuse_ino_t parent, QByteArray name, bool folder,
                                 CancellationToken token);
    QCoro::Task<void> renameTask(fuse_req_t req, fuse_ino_t parent, QByteArray name, fuse_ino_t newParent,
                                 QByteArray newName, unsigned flags, CancellationToken token);
    QCoro::Task<void> removeItem(fuse_ino_t ino, CancellationToken token);
    QCoro::Task<void> quotaTask(CancellationToken token);
    void replyStatfs(fuse_req_t req) const;

    void started();
    void sessionEnded();
    QCoro::Task<void> endSession();
    void invalidateEntry(fuse_ino_t parent, const QString &name);
    void invalidateInode(fuse_ino_t ino, bool contents);

    Config m_config;
    ExtensionPtr m_extension;
    std::shared_ptr<HostDomainManager> m_manager;
    fuse_session *m_session = nullptr;
    std::thread m_loop;
    Completion<void> m_loopEnded;
    std::unique_ptr<Notifier> m_notifier;
    std::atomic<bool> m_stopping = false;
    bool m_endedOutside = false;

    std::map<fuse_ino_t, std::unique_ptr<Node>> m_nodes;
    // Every node that may have a fetched copy or written contents (a node
    // joins when it gets either and leaves at the next updateItemSets once
    // it has neither), so that the item sets come from these alone.
    std::set<fuse_ino_t> m_withContents;
    QHash<fp::ItemID, fuse_ino_t> m_inodes;
    fuse_ino_t m_nextInode = FUSE_ROOT_ID + 1;
    std::map<quint64, std::unique_ptr<DirHandle>> m_dirs;
    quint64 m_nextDir = 1;

    std::shared_ptr<fp::ItemEnumerator> m_workingSet;
    std::optional<fp::SyncAnchor> m_anchor;
    Waiters m_enumeration;
    bool m_enumerateAgain = false;

    std::optional<fp::StorageQuota> m_quota;
    std::optional<double> m_quotaAt; // monotonic seconds
    std::vector<fuse_req_t> m_quotaWaiters;

    mutable std::mutex m_setsMutex;
    QStringList m_materialized;
    QStringList m_pending;

    TaskGroup m_requests{QStringLiteral("file system calls")};
    TaskGroup m_background{QStringLiteral("file system")};
};

// A listing as it was when the folder was opened. A folder opened before it
// was listed is answered with its listing's first page, and each later page
// adds its entries at the end as it comes (the offsets given out stay); a
// readdir past the entries received so far waits for the next page, and an
// empty answer means the listing's true end.
struct DriveFilesystem::DirHandle {
    fuse_ino_t folder = 0;
    std::vector<std::pair<QByteArray, fuse_ino_t>> entries; // "." and ".." first
    bool complete = true;
    int error = 0;                 // the listing failed: a readdir past the entries gets this errno
    size_t taken = 0;              // how much of the folder's `arrived` the entries hold
    fuse_req_t opening = nullptr;  // the opendir, until the first page or the listing's end
    std::optional<DirRead> parked; // a readdir waiting for the next page
};

struct DriveFilesystem::Node {
    fuse_ino_t ino = 0;
    fp::ItemID id;
    fuse_ino_t parent = 0; // 0: not in the tree
    QString name;
    bool folder = false;
    qint64 size = 0;
    double modified = 0;
    int capabilities = fp::capability::read;
    fp::ItemVersion version;
    std::optional<fp::ContentType> type;

    // Folders: the children by the composed form of their names; complete
    // once listed.
    bool listed = false;
    QHash<QString, fuse_ino_t> children;
    Waiters listing;
    // While it is being listed: the children its pages brought so far, in
    // their order.
    std::vector<fuse_ino_t> arrived;

    // Files: the fetched copy (current while its version is the item's).
    QString copy;
    QByteArray copyVersion;
    Waiters fetching;
    std::shared_ptr<ContentStream> landing; // while fetching: the contents as they land
    // Written contents, from the first open for writing until they are
    // handed over and no longer open.
    QString staging;
    fp::ItemVersion stagingBase; // the version the written contents started from
    bool known = true;      // false: made here and not yet handed over
    bool localOnly = false; // the extension keeps it out of the drive
    bool removed = false;   // deleted while still open
    quint64 writes = 0;     // write sessions seen so far
    quint64 handedWrites = 0;
    std::optional<quint64> failedWrites; // the writes whose last hand-over failed
    int writers = 0;
    std::vector<Handle *> handles;
    Waiters handingOver;
};

} // namespace nubo::fphost
