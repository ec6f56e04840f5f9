// The tree of DriveFilesystem: inodes for the extension's items, folder
// listings, the working set's changes, and the calls that look at or change
// names (lookup, attributes, folders, rename, removal, free space).
#include "core/model/PathSafety.h"
#include "fileprovider/daemon/DriveFilesystem.h"
#include "fileprovider/daemon/ErrnoMapping.h"
#include "fileprovider/daemon/HostDomainManager.h"
#include "fileprovider/daemon/Notifier.h"
#include "platform/Clock.h"
#include "platform/Completion.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <set>
#include <cerrno>
#include <cmath>
#include <coroutine>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::fphost {

namespace {

// How long the kernel may keep names and attributes: changes reach it
// sooner through invalidations.
constexpr double cacheSeconds = 60;
// The working set's changes are also asked for on this period, so that the
// location follows the drive without the application.
constexpr double pollSeconds = 60;
// How long statfs() answers from the last quota asked for before it asks the extension again.
constexpr double quotaSeconds = 60;
// Bounds the loop in list(), should an enumerator keep naming a next page.
constexpr int maxPages = 100000;
// Bounds one run of changesUntilCurrent(). The anchor is kept after each batch, so the next run
// goes on from where this one ended.
constexpr int maxChangeBatches = 10000;
// Bounds the walks up through parents in relativePath() and placeItem(), so that parents forming a
// circle end them.
constexpr int maxDepth = 256;

// Children are found by this normalized form: an "é" given as one code point or as "e" with an
// accent leads to the same child. The node keeps the spelling it was given.
QString keyOf(const QString &name) {
    return text::nfc(name);
}

// A name from the kernel as text; absent when its bytes are not UTF-8
// (such a name could not reach the drive unchanged).
std::optional<QString> nameFrom(const QByteArray &bytes) {
    const QString name = text::fromUtf8(bytes);
    // Bytes that are not UTF-8 do not survive the way to text and back, so comparing the two finds
    // them.
    if (QFile::encodeName(name) != bytes) return std::nullopt;
    return name;
}

// For names that are to be created. Lookups use nameFrom() instead and treat a name that is not
// text as not found.
QString newName(const QByteArray &bytes) {
    const std::optional<QString> name = nameFrom(bytes);
    if (!name || !PathSafety::isSafeComponent(*name)) throw SystemError(EINVAL);
    return *name;
}

// floor keeps the nanoseconds from going negative before 1970: -1.25 gives -2 seconds and
// 750000000 nanoseconds, where cutting off the fraction would give -1 and a negative rest.
timespec timeOf(double seconds) {
    timespec time{};
    const double whole = std::floor(seconds);
    time.tv_sec = time_t(whole);
    time.tv_nsec = long((seconds - whole) * 1e9);
    return time;
}

// Resumes on a later turn of the thread's event loop, after the calls posted
// before it.
struct NextTurn {
    // An object of the thread on whose event loop the coroutine is to go on.
    QObject *context;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        detail::postTo(context, [handle] { handle.resume(); });
    }
    void await_resume() const {}
};

// Moves the outcome of the work into the answer, an exception included, so that a failure reaches
// the one who waits for the answer and not the task group.
QCoro::Task<void> settle(DriveFilesystem::TextWork work, Completion<QString> answer, CancellationToken token) {
    try {
        answer.resolve(co_await work(token));
    } catch (...) {
        answer.reject(std::current_exception());
    }
}

// A body sends its own reply when it succeeds and throws to have an error sent here. It must not
// throw after it has replied, or the request would be answered twice.
QCoro::Task<void> runCall(fuse_req_t req, const char *operation, DriveFilesystem::Body body,
                          CancellationToken token) {
    try {
        co_await body(token);
    } catch (...) {
        fuse_reply_err(req, errnoForCurrentException(operation));
    }
}

} // namespace

// The completion returned and the one stored share one outcome, which finish() sets. Callers join
// only while running() is true; otherwise no finish() may follow.
Completion<void> Waiters::join() {
    Completion<void> waiter;
    m_waiting.push_back(waiter);
    return waiter;
}

// The flag is cleared and the list swapped out before anyone is told, so that a waiter that
// resumes may begin or join a new run without touching the list being walked.
void Waiters::finish(std::exception_ptr error) {
    m_running = false;
    std::vector<Completion<void>> waiting;
    waiting.swap(m_waiting);
    for (const Completion<void> &waiter : waiting) {
        if (error)
            waiter.reject(error);
        else
            waiter.resolve();
    }
}

DriveFilesystem::DriveFilesystem(Config config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_manager(std::make_shared<HostDomainManager>(this, m_config.cacheFolder + QStringLiteral("/tmp"))) {
    // The root is there from the start and does not go through place(), so its parent stays 0. The
    // walks up the tree end at it.
    auto root = std::make_unique<Node>();
    root->ino = FUSE_ROOT_ID;
    root->id = fp::containers::root;
    root->folder = true;
    root->capabilities = fp::capability::read | fp::capability::write;
    root->type = fp::ContentType::folder();
    root->modified = Clock::shared()->now().secondsSince1970;
    m_inodes.insert(root->id, root->ino);
    m_nodes.emplace(root->ino, std::move(root));
}

DriveFilesystem::~DriveFilesystem() {
    // The extension shares ownership of the manager, which may therefore outlive this object,
    // whose pointer it was given.
    m_manager->detach();
    if (m_session) qCWarning(lcFileProvider, "file system of %s destroyed while mounted",
                             qUtf8Printable(m_config.domain.identifier));
    closeHandles();
}

std::shared_ptr<fp::DomainManager> DriveFilesystem::domainManager() const {
    return m_manager;
}

// `operation` is captured as a plain pointer and read when the call fails, so it has to be a
// string literal or live as long as the task.
void DriveFilesystem::request(fuse_req_t req, const char *operation, Body body) {
    m_requests.spawn(QString::fromLatin1(operation), [req, operation, body](CancellationToken token) {
        return runCall(req, operation, body, token);
    });
}

// True means that the request has been answered already, and the caller must return without
// touching it.
bool DriveFilesystem::refuseWhileStopping(fuse_req_t req) {
    if (!m_stopping) return false;
    fuse_reply_err(req, ENOTCONN);
    return true;
}

// ---- nodes ----

DriveFilesystem::Node *DriveFilesystem::node(fuse_ino_t ino) {
    // The map owns each node through a pointer, so a Node* stays good while other nodes are added.
    // The calls below mark a removed item's node instead of erasing it, as the kernel may still
    // use the inode.
    const auto found = m_nodes.find(ino);
    return found == m_nodes.end() ? nullptr : found->second.get();
}

DriveFilesystem::Node *DriveFilesystem::nodeOf(const fp::ItemID &identifier) {
    const auto found = m_inodes.constFind(identifier);
    return found == m_inodes.cend() ? nullptr : node(found.value());
}

// A node made here has no name and no parent until apply() fills and places it.
DriveFilesystem::Node &DriveFilesystem::nodeFor(const fp::ItemID &identifier) {
    if (Node *known = nodeOf(identifier)) return *known;
    auto created = std::make_unique<Node>();
    created->ino = m_nextInode++;
    created->id = identifier;
    Node &result = *created;
    m_inodes.insert(identifier, result.ino);
    m_nodes.emplace(result.ino, std::move(created));
    return result;
}

DriveFilesystem::Node *DriveFilesystem::child(Node &folder, const QString &name) {
    const auto found = folder.children.constFind(keyOf(name));
    return found == folder.children.cend() ? nullptr : node(found.value());
}

// The node keeps its inode, its name and its contents and is only no longer reachable by name.
// With parent 0 already set there is nothing to do.
void DriveFilesystem::detach(Node &n) {
    if (n.parent == 0) return;
    if (Node *parent = node(n.parent)) {
        const QString key = keyOf(n.name);
        // The key is removed only while it still leads to this node, so that another child that
        // took the name since is left alone.
        if (parent->children.value(key) == n.ino) parent->children.remove(key);
    }
    invalidateEntry(n.parent, n.name);
    n.parent = 0;
}

// The parent must exist, and the name must be free there or belong to this node: callers check
// with child() first, as the insert would replace another child without a word.
void DriveFilesystem::place(Node &n, fuse_ino_t parent, const QString &name) {
    if (n.parent == parent && n.name == name) return;
    // Has to come before the new name is set, because detach() finds the old entry by the old
    // name.
    detach(n);
    Node *folder = node(parent);
    folder->children.insert(keyOf(name), n.ino);
    n.parent = parent;
    n.name = name;
    // The kernel may hold a negative entry for the name, but only for a
    // folder it has seen listed.
    if (folder->listed) invalidateEntry(parent, name);
    // A file written and not handed over yet is to keep its new name and place.
    recordOrigin(n);
}

// Gives the node another identifier while its inode stays the same, so that the kernel and open
// files notice nothing.
void DriveFilesystem::rekey(Node &n, const fp::ItemID &identifier) {
    if (n.id == identifier) return;
    if (Node *other = nodeOf(identifier); other && other != &n) {
        // The change enumeration met the item before its creation was
        // answered: the node made here stands for it from now on.
        detach(*other);
        // The node pushed aside needs an identifier of its own, as the kernel may still hold its
        // inode; a random one cannot meet that of another node.
        other->id = QStringLiteral("gone:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        other->removed = true;
        m_inodes.insert(other->id, other->ino);
    }
    // The map still leads from the new identifier to the node pushed aside, if there was one; the
    // insert below overwrites that.
    m_inodes.remove(n.id);
    n.id = identifier;
    m_inodes.insert(identifier, n.ino);
}

// Brings a node up to date with an item and puts it in its place in the tree. Null means that the
// item cannot be shown, because of its parent, its name or a name already taken; its node is then
// updated all the same, but detached.
DriveFilesystem::Node *DriveFilesystem::apply(const fp::ItemRef &item) {
    Node &n = nodeFor(item->itemIdentifier());
    const std::optional<fp::ContentType> type = item->contentType();
    const bool folder = type && type->conformsTo(fp::ContentType::folder());
    const qint64 size = folder ? 0 : item->documentSize().value_or(0);
    // Falls back from the modification date to the creation date and then to a default date.
    const double modified =
        item->contentModificationDate().value_or(item->creationDate().value_or(Date())).secondsSince1970;
    const fp::ItemVersion version = item->itemVersion();
    // Both comparisons have to be made before the fields are overwritten below, as they decide
    // what the kernel must forget.
    const bool contentsChanged = n.version.content != version.content;
    const bool attributesChanged = n.size != size || n.modified != modified ||
                                   n.capabilities != item->capabilities() || n.folder != folder;
    n.folder = folder;
    n.type = type;
    n.size = size;
    n.modified = modified;
    n.capabilities = item->capabilities();
    n.version = version;
    n.known = true;
    n.removed = false;
    // A copy fetched for version A is dropped when the item arrives with version B. A copy that
    // already has B stays, as happens when the news comes after the contents.
    if (contentsChanged && !n.copy.isEmpty() && n.copyVersion != version.content && n.staging.isEmpty()) {
        // Contents written here stay until they are handed over.
        dropCopy(n);
        invalidateInode(n.ino, true);
    } else if (attributesChanged && n.parent != 0) {
        invalidateInode(n.ino, false);
    }
    // The root has no parent to be placed in, so only its attributes are taken over.
    if (n.ino == FUSE_ROOT_ID) return &n;

    const fp::ItemID parentID = item->parentItemIdentifier();
    // An item in the trash, or below a folder that has no node yet, is not shown. The parent is
    // not fetched here: a listing of it brings its items later.
    Node *parent = parentID == fp::containers::trash ? nullptr : nodeOf(parentID);
    if (!parent || !parent->folder || parent == &n) {
        detach(n);
        return nullptr;
    }
    const QString name = item->filename();
    if (!PathSafety::isSafeComponent(name)) {
        qCInfo(lcFileProvider, "item %s skipped: its name cannot be shown", qUtf8Printable(n.id));
        detach(n);
        return nullptr;
    }
    // Of two items whose names have the same normalized form, the one already in the folder keeps
    // the name and the later one stays out.
    if (Node *other = child(*parent, name); other && other != &n) {
        qCInfo(lcFileProvider, "item %s skipped: its name is taken in its folder", qUtf8Printable(n.id));
        detach(n);
        return nullptr;
    }
    place(n, parent->ino, name);
    return &n;
}

// An inode without a node counts as the root, and so does the 0 of a node that has no parent.
fp::ItemID DriveFilesystem::identifierOf(fuse_ino_t ino) const {
    const auto found = m_nodes.find(ino);
    return found == m_nodes.end() ? fp::containers::root : found->second->id;
}

// Describes the node as it stands, for calls to the extension. A file without a type gets one from
// its name's suffix, or plain data when the suffix tells nothing.
std::shared_ptr<fp::TemplateItem> DriveFilesystem::templateOf(const Node &n) const {
    auto item = std::make_shared<fp::TemplateItem>();
    item->identifier = n.id;
    item->parent = identifierOf(n.parent);
    item->name = n.name;
    if (n.type) {
        item->type = n.type;
    } else if (n.folder) {
        item->type = fp::ContentType::folder();
    } else {
        item->type = fp::ContentType::forFilenameExtension(QFileInfo(n.name).suffix(), fp::ContentType::data())
                         .value_or(fp::ContentType::data());
    }
    return item;
}

// For "b.txt" in the folder "a" of the root this gives "a/b.txt". It is empty when the chain of
// parents does not reach the root, but also for the root itself, so callers have to handle the
// root first.
QString DriveFilesystem::relativePath(const Node &n) const {
    QStringList parts;
    const Node *at = &n;
    for (int depth = 0; at->ino != FUSE_ROOT_ID; ++depth) {
        if (at->parent == 0 || depth > maxDepth) return {};
        parts.prepend(at->name);
        const auto found = m_nodes.find(at->parent);
        if (found == m_nodes.end()) return {};
        at = found->second.get();
    }
    return parts.join(u'/');
}

void DriveFilesystem::fillAttributes(const Node &n, struct stat &attr) const {
    attr = {};
    attr.st_ino = n.ino;
    // What the drive has not described yet, or what exists only here, has no capabilities to go by
    // and counts as writable.
    const bool writable = !n.known || n.localOnly || (n.capabilities & fp::capability::write);
    if (n.folder) {
        attr.st_mode = S_IFDIR | (writable ? 0755 : 0555);
        attr.st_nlink = 2;
        attr.st_size = 4096;
    } else {
        attr.st_mode = S_IFREG | (writable ? 0644 : 0444);
        attr.st_nlink = 1;
        attr.st_size = n.size;
        // While contents written here are waiting, the staging file has the true size; n.size is
        // still that of the last item applied.
        struct stat local {};
        if (!n.staging.isEmpty() && ::stat(QFile::encodeName(n.staging).constData(), &local) == 0)
            attr.st_size = local.st_size;
    }
    static const uid_t user = getuid();
    static const gid_t group = getgid();
    attr.st_uid = user;
    attr.st_gid = group;
    attr.st_blksize = 128 * 1024;
    // Counted in units of 512 bytes and rounded up: 1000 bytes give 1511 / 512, which is 2 blocks.
    attr.st_blocks = (attr.st_size + 511) / 512;
    attr.st_mtim = attr.st_ctim = attr.st_atim = timeOf(n.modified);
}

void DriveFilesystem::fillEntry(const Node &n, fuse_entry_param &entry) const {
    entry = {};
    entry.ino = n.ino;
    // One generation is enough, because nodeFor() takes a new number for each node instead of
    // using an old one again.
    entry.generation = 1;
    fillAttributes(n, entry.attr);
    entry.attr_timeout = cacheSeconds;
    entry.entry_timeout = cacheSeconds;
}

// ---- listings and changes ----

QCoro::Task<void> DriveFilesystem::ensureListed(fuse_ino_t ino, CancellationToken token) {
    // Makes sure that the folder's children are known. The first caller runs the listing; those
    // who come while it runs wait for that one and get the same error if it fails. A failed
    // listing leaves `listed` unset, so the next call tries again.
    Node *folder = node(ino);
    if (!folder) throw SystemError(ENOENT);
    if (!folder->folder) throw SystemError(ENOTDIR);
    if (folder->listed) co_return;
    if (folder->listing.running()) {
        co_await folder->listing.join();
        co_return;
    }
    folder->listing.begin();
    // Kept instead of thrown on at once, because the handles and the waiters have to be told
    // first; without finish() they would wait forever.
    std::exception_ptr error;
    try {
        co_await list(ino, token);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        int code = EIO;
        // errnoForCurrentException() needs an exception being handled, so the stored one is thrown
        // again just to be mapped.
        try {
            std::rethrow_exception(error);
        } catch (...) {
            code = errnoForCurrentException("listing");
        }
        // Emptied so that the next listing starts from nothing. Handles keep the entries they
        // took, and the call below gives them an error, after which feedDirs() passes them over.
        node(ino)->arrived = {};
        feedDirs(ino, code);
    }
    node(ino)->listing.finish(error);
    if (error) std::rethrow_exception(error);
}

// Reads the folder page by page and then drops the children that no page named. Only
// ensureListed() may call it, since two listings of one folder would mix their arrivals.
QCoro::Task<void> DriveFilesystem::list(fuse_ino_t ino, CancellationToken token) {
    if (ino == FUSE_ROOT_ID) {
        // Looking the top up first lets the extension learn which folder it is.
        const fp::ItemRef root = co_await itemFor(m_extension, fp::containers::root, token);
        apply(root);
    }
    const std::shared_ptr<fp::ItemEnumerator> enumerator = m_extension->enumerator(node(ino)->id, fp::Request());
    fp::Page page = fp::page::initialSortedByName;
    // Each page is applied as it comes, so that a large folder is never held
    // twice, as items and as nodes, and its entries go to the folder's open
    // handles at once.
    std::set<fuse_ino_t> seen;
    for (int pages = 0; pages < maxPages; ++pages) {
        ListedPage listed = co_await enumerateItems(enumerator, page, token);
        // Looked up again for each page and not held across the waits.
        std::vector<fuse_ino_t> &arrived = node(ino)->arrived;
        for (const fp::ItemRef &item : listed.items) {
            // apply() may place an item in another folder than this one, and an item may come on
            // two pages, so it counts only when it is in this folder and has not been seen.
            if (Node *n = apply(item); n && n->parent == ino && seen.insert(n->ino).second)
                arrived.push_back(n->ino);
        }
        // Pages the extension gives at once would otherwise keep the reads of
        // an open handle waiting until the last one.
        if (feedDirs(ino)) co_await NextTurn{this};
        // An enumerator that names the same page again would otherwise be asked for it over and
        // over.
        if (!listed.next || *listed.next == page) break;
        page = *listed.next;
    }
    enumerator->invalidate();
    Node *folder = node(ino);
    // What the listing no longer holds left the drive; what was made here
    // and is not handed over yet stays, and ends the handles' entries.
    const QList<fuse_ino_t> children = folder->children.values();
    // Walks over a copy, because detach() takes entries out of folder->children.
    for (fuse_ino_t childIno : children) {
        Node *c = node(childIno);
        if (!c || seen.count(childIno)) continue;
        if (c->known && !c->localOnly && c->staging.isEmpty())
            detach(*c);
        else
            folder->arrived.push_back(childIno);
    }
    // Set before the handles are fed, as feedDirs() reads their completeness from it. The arrivals
    // are cleared only afterwards, when every handle has taken them.
    folder->listed = true;
    feedDirs(ino);
    folder->arrived = {};
}

// Passes the arrivals a handle has not taken yet to each open handle of the folder, then answers
// the opendir or the read waiting on it. `taken` counts arrivals and not entries, so one left out
// is not looked at again. True means that some handle still waits for more.
bool DriveFilesystem::feedDirs(fuse_ino_t ino, int error) {
    const Node *folder = node(ino);
    bool following = false;
    for (auto it = m_dirs.begin(); it != m_dirs.end();) {
        DirHandle &dir = *it->second;
        if (dir.folder != ino || dir.complete || dir.error != 0) {
            ++it;
            continue;
        }
        for (; dir.taken < folder->arrived.size(); ++dir.taken) {
            // A child moved away meanwhile by a change is left out.
            const Node *c = node(folder->arrived[dir.taken]);
            if (c && c->parent == ino) dir.entries.emplace_back(QFile::encodeName(c->name), c->ino);
        }
        // Has no effect on a listing that goes on: complete stays false and error stays 0, so the
        // handle is fed again with the next page.
        dir.complete = folder->listed;
        dir.error = error;
        if (dir.opening) {
            if (error != 0 && dir.entries.size() <= 2) {
                // Nothing was shown yet: the opendir fails as the listing did.
                fuse_reply_err(dir.opening, error);
                it = m_dirs.erase(it);
                continue;
            }
            // Two entries are the dots, so the opendir is answered with the first real entry, or
            // at the end of an empty folder.
            if (dir.entries.size() > 2 || dir.complete) {
                fuse_file_info info{};
                info.fh = it->first;
                info.keep_cache = 1;
                // `opening` is cleared before the reply, so the request cannot be answered again.
                // When the reply fails the kernel does not know the handle and will send no
                // releasedir for it, so it is dropped here.
                if (fuse_reply_open(std::exchange(dir.opening, nullptr), &info) != 0) {
                    it = m_dirs.erase(it);
                    continue;
                }
            }
        }
        if (dir.parked && answerRead(dir, *dir.parked)) dir.parked.reset();
        following = following || (!dir.complete && dir.error == 0);
        ++it;
    }
    return following;
}

// Answers every directory request still waiting. A handle whose opendir fails is erased, as no
// releasedir will come for it; the others stay until theirs does, and complete ones keep their
// entries.
void DriveFilesystem::abandonDirs(int error) {
    for (auto it = m_dirs.begin(); it != m_dirs.end();) {
        DirHandle &dir = *it->second;
        if (dir.opening) {
            fuse_reply_err(dir.opening, error);
            it = m_dirs.erase(it);
            continue;
        }
        if (!dir.complete && dir.error == 0) dir.error = error;
        if (dir.parked) fuse_reply_err(dir.parked->req, error);
        dir.parked.reset();
        ++it;
    }
}

// Nodes, their inodes and their copies stay; only the listings are forgotten. The kernel is told
// to drop the names too, or it would answer from its cache and the folders would not be listed
// again.
void DriveFilesystem::resetListings() {
    for (auto &[ino, n] : m_nodes) {
        if (!n->folder || !n->listed) continue;
        n->listed = false;
        for (auto it = n->children.cbegin(); it != n->children.cend(); ++it) {
            if (const Node *c = node(it.value())) invalidateEntry(ino, c->name);
        }
    }
}

void DriveFilesystem::signalChanges() {
    if (!m_extension || m_stopping) return;
    m_background.spawn(QStringLiteral("changes"), [this](CancellationToken token) { return enumerateChanges(token); });
}

QCoro::Task<void> DriveFilesystem::enumerateChanges(CancellationToken token) {
    // One enumeration runs at a time. Signals that come meanwhile only set a flag: three of them
    // during one pass lead to a single further pass.
    if (m_enumeration.running()) {
        m_enumerateAgain = true;
        co_return;
    }
    m_enumeration.begin();
    std::exception_ptr error;
    try {
        do {
            // Cleared before the pass, so that a signal arriving during it is not lost.
            m_enumerateAgain = false;
            co_await changesUntilCurrent(token);
        } while (m_enumerateAgain);
    } catch (...) {
        error = std::current_exception();
    }
    // Those who joined are only told that the run is over; its error goes on to the task below.
    m_enumeration.finish(nullptr);
    if (error) std::rethrow_exception(error);
}

// Asks for what happened after the anchor, batch by batch, until the extension has no more.
// Without an anchor there is no point to count from, so the current one is taken first; when there
// is none either, the next signal tries again.
QCoro::Task<void> DriveFilesystem::changesUntilCurrent(CancellationToken token) {
    if (!m_workingSet) m_workingSet = m_extension->enumerator(fp::containers::workingSet, fp::Request());
    if (!m_anchor) {
        m_anchor = co_await currentSyncAnchor(m_workingSet, token);
        if (!m_anchor) co_return;
    }
    for (int batches = 0; batches < maxChangeBatches; ++batches) {
        ChangeBatch batch;
        try {
            batch = co_await fphost::enumerateChanges(m_workingSet, *m_anchor, token);
        } catch (const fp::ProviderError &error) {
            if (!error.is(fp::errorDomain::provider, fp::errorCode::syncAnchorExpired)) throw;
            // The extension's history started over: everything is listed anew.
            qCInfo(lcFileProvider, "sync anchor of %s expired", qUtf8Printable(m_config.domain.identifier));
            resetListings();
            m_anchor.reset();
        }
        // The new anchor is asked for here and not in the handler above, where co_await is not
        // allowed. What changed before it is found by the new listings.
        if (!m_anchor) {
            m_anchor = co_await currentSyncAnchor(m_workingSet, token);
            co_return;
        }
        applyChanges(batch);
        // Moved only after the batch has been applied, so that a failure in between brings the
        // same batch again; applying an item twice does no harm.
        m_anchor = batch.anchor;
        if (!batch.moreComing) break;
    }
}

void DriveFilesystem::applyChanges(const ChangeBatch &batch) {
    for (const fp::ItemRef &item : batch.updated)
        apply(item);
    for (const QString &identifier : batch.deleted) {
        Node *n = nodeOf(identifier);
        // A deletion does not touch the root, unknown items, or a file that exists only here.
        if (!n || !n->known || n->localOnly || n->ino == FUSE_ROOT_ID) continue;
        detach(*n);
        // Contents waiting to be handed over, or a file open for writing, keep the copy although
        // the name is gone.
        if (n->staging.isEmpty() && n->writers == 0) dropCopy(*n);
    }
    updateItemSets();
}

// Takes the first anchor soon after the mount, so that changes from then on are noticed, and then
// signals at a fixed period. The loop has no exit of its own: it is ended through the token given
// to the wait.
QCoro::Task<void> DriveFilesystem::pollChanges(CancellationToken token) {
    try {
        m_workingSet = m_extension->enumerator(fp::containers::workingSet, fp::Request());
        m_anchor = co_await currentSyncAnchor(m_workingSet, token);
    } catch (const fp::ProviderError &error) {
        // Signed out, for instance: the first signal tries again.
        qCInfo(lcFileProvider, "no working set yet: %s", error.what());
    }
    for (;;) {
        co_await nubo::sleep(pollSeconds, token);
        signalChanges();
    }
}

void DriveFilesystem::started() {
    m_background.spawn(QStringLiteral("poll"), [this](CancellationToken token) { return pollChanges(token); });
}

void DriveFilesystem::errorResolved(int code) {
    qCInfo(lcFileProvider, "domain %s: the error %s is resolved; failed writes are handed over again",
           qUtf8Printable(m_config.domain.identifier),
           qUtf8Printable(fp::describedCode(fp::errorDomain::provider, code)));
    for (auto &[ino, n] : m_nodes) {
        // A file still open (its close failed, its release has not come
        // yet) is handed over by that release.
        n->failedWrites.reset();
        if (n->writers == 0 && needsHandOver(*n)) handOverLater(ino);
    }
    signalChanges();
}

// Finds the way up first and lists on the way down. For an unknown c in a/b it asks for c, b and a
// until it meets the root, then lists the root, a and b. Afterwards the folders above are listed,
// so the kernel can look the path up.
QCoro::Task<fuse_ino_t> DriveFilesystem::placeItem(fp::ItemID identifier, int depth, CancellationToken token) {
    if (identifier == fp::containers::root) co_return fuse_ino_t(FUSE_ROOT_ID);
    if (identifier == fp::containers::trash || identifier == fp::containers::workingSet || depth > maxDepth)
        throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    // A parent alone is not enough: the chain above may be cut further up, which an empty path
    // shows.
    if (Node *n = nodeOf(identifier); n && n->parent != 0 && !relativePath(*n).isEmpty()) co_return n->ino;
    const fp::ItemRef item = co_await itemFor(m_extension, identifier, token);
    const fuse_ino_t parent = co_await placeItem(item->parentItemIdentifier(), depth + 1, token);
    co_await ensureListed(parent, token);
    Node *n = nodeOf(identifier);
    // The listing may lack an item that was just created, so the item already fetched is applied
    // instead. If it cannot be shown in that folder, there is no path to give.
    if (!n || n->parent != parent) n = apply(item);
    if (!n || n->parent != parent) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    co_return n->ino;
}

QCoro::Task<QString> DriveFilesystem::visiblePath(fp::ItemID identifier, CancellationToken token) {
    const fuse_ino_t ino = co_await placeItem(identifier, 0, token);
    // A copy: QCoro moves from a non-constant value handed to co_return.
    if (ino == FUSE_ROOT_ID) co_return QString(m_config.mountPoint);
    const QString relative = relativePath(*node(ino));
    if (relative.isEmpty()) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    co_return m_config.mountPoint + u'/' + relative;
}

// Walks down from the root and lists each folder before looking in it. An empty path has no parts
// and gives the root.
QCoro::Task<fuse_ino_t> DriveFilesystem::resolve(QString relative, CancellationToken token) {
    fuse_ino_t at = FUSE_ROOT_ID;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        co_await ensureListed(at, token);
        Node *next = child(*node(at), part);
        if (!next) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
        at = next->ino;
    }
    co_return at;
}

QCoro::Task<QString> DriveFilesystem::readAt(QString path, CancellationToken token) {
    const QString clean = QDir::cleanPath(path);
    QString relative;
    if (clean != m_config.mountPoint) {
        if (!clean.startsWith(m_config.mountPoint + u'/'))
            throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
        // With the mount point "/mnt/Work", which has 9 characters, the path "/mnt/Work/a/b.txt"
        // is cut from position 10 and leaves "a/b.txt".
        relative = clean.mid(m_config.mountPoint.size() + 1);
    }
    const fuse_ino_t ino = co_await resolve(relative, token);
    // A folder only has to be found, while a file's contents are fetched before the path is
    // returned.
    if (!node(ino)->folder) co_await materialize(ino, token);
    co_return clean;
}

QCoro::Task<QString> DriveFilesystem::userVisiblePath(fp::ItemID identifier, CancellationToken token) {
    // The identifier is captured by value, because the work may go on after a cancelled caller has
    // left.
    const TextWork work = [this, identifier](CancellationToken inner) { return visiblePath(identifier, inner); };
    const QString name = QStringLiteral("user-visible path");
    co_return co_await asRequest(name, work, token);
}

QCoro::Task<QString> DriveFilesystem::coordinatedRead(QString path, CancellationToken token) {
    const TextWork work = [this, path](CancellationToken inner) { return readAt(path, inner); };
    const QString name = QStringLiteral("coordinated read");
    co_return co_await asRequest(name, work, token);
}

QCoro::Task<QString> DriveFilesystem::asRequest(QString name, TextWork work, CancellationToken token) {
    if (m_stopping)
        throw fp::ProviderError::provider(fp::errorCode::domainDisabled,
                                          QStringLiteral("l’emplacement n’est pas activé"));
    // The work is one of the mount's requests, so that unmounting waits for
    // it; the caller waits for its answer only, which outlives the mount.
    const Completion<QString> answer;
    m_requests.spawn(name, [work, answer](CancellationToken inner) { return settle(work, answer, inner); });
    // Cancelling ends only the caller's wait. The work goes on as a request of the mount, and its
    // later outcome finds nobody waiting.
    const CancelRegistration onCancel(token, [answer] { answer.fail(CancelledError()); });
    co_return co_await answer;
}

// ---- calls ----

void DriveFilesystem::lookup(fuse_req_t req, fuse_ino_t parent, QByteArray name) {
    if (refuseWhileStopping(req)) return;
    Node *folder = node(parent);
    // A listed folder is answered at once, without a task. The names known then are all there are,
    // so no question to the extension is needed.
    if (folder && folder->listed) {
        // An entry left with inode 0 tells the kernel that the name does not exist, which it may
        // remember for cacheSeconds. place() takes that back when the name appears.
        fuse_entry_param entry{};
        entry.entry_timeout = cacheSeconds;
        const std::optional<QString> text = nameFrom(name);
        if (Node *found = text ? child(*folder, *text) : nullptr) fillEntry(*found, entry);
        fuse_reply_entry(req, &entry);
        return;
    }
    request(req, "lookup", [this, req, parent, name](CancellationToken token) {
        return lookupTask(req, parent, name, token);
    });
}

QCoro::Task<void> DriveFilesystem::lookupTask(fuse_req_t req, fuse_ino_t parent, QByteArray name,
                                              CancellationToken token) {
    co_await ensureListed(parent, token);
    fuse_entry_param entry{};
    entry.entry_timeout = cacheSeconds;
    const std::optional<QString> text = nameFrom(name);
    // The parent's node is looked up after the wait and not kept across it. A name that is not
    // text becomes a negative entry, as in lookup().
    if (Node *found = text ? child(*node(parent), *text) : nullptr) fillEntry(*found, entry);
    fuse_reply_entry(req, &entry);
}

void DriveFilesystem::getattr(fuse_req_t req, fuse_ino_t ino) {
    if (refuseWhileStopping(req)) return;
    const Node *n = node(ino);
    if (!n) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat attr {};
    // Answered from the node alone; what changes on the drive arrives through apply(), which
    // invalidates the kernel's attributes.
    fillAttributes(*n, attr);
    fuse_reply_attr(req, &attr, cacheSeconds);
}

void DriveFilesystem::opendir(fuse_req_t req, fuse_ino_t ino) {
    if (refuseWhileStopping(req)) return;
    request(req, "opendir", [this, req, ino](CancellationToken token) { return opendirTask(req, ino, token); });
}

QCoro::Task<void> DriveFilesystem::opendirTask(fuse_req_t req, fuse_ino_t ino, CancellationToken token) {
    const Node *folder = node(ino);
    if (!folder) throw SystemError(ENOENT);
    if (!folder->folder) throw SystemError(ENOTDIR);
    auto dir = std::make_unique<DirHandle>();
    dir->folder = ino;
    dir->entries.emplace_back(".", ino);
    // The root has no parent and is its own "..", as is usual for the top of a file system.
    dir->entries.emplace_back("..", folder->parent == 0 ? FUSE_ROOT_ID : folder->parent);
    const quint64 handle = m_nextDir++;
    if (!folder->listed) {
        // Answered with the listing's first page (one already running, or
        // one started here); its pages and its end reach the handle through
        // feedDirs, which answers the opendir, so no failure goes further.
        dir->complete = false;
        dir->opening = req;
        m_dirs.emplace(handle, std::move(dir));
        // Comes before the wait, so that a listing already under way answers with what has arrived
        // so far. When none runs, nothing has arrived and the request stays open.
        feedDirs(ino);
        try {
            co_await ensureListed(ino, token);
        } catch (...) {
        }
        co_return;
    }
    // The handle gets its own sorted copy of the names, so that the offsets the kernel reads by
    // stay valid when the folder changes in the meantime.
    std::vector<std::pair<QString, fuse_ino_t>> names;
    for (auto it = folder->children.cbegin(); it != folder->children.cend(); ++it) {
        if (const Node *c = node(it.value())) names.emplace_back(c->name, c->ino);
    }
    std::sort(names.begin(), names.end());
    for (const auto &[name, childIno] : names)
        dir->entries.emplace_back(QFile::encodeName(name), childIno);
    m_dirs.emplace(handle, std::move(dir));
    fuse_file_info info{};
    info.fh = handle;
    info.keep_cache = 1;
    // A failed reply means that the kernel gave up the open and will not release the handle.
    if (fuse_reply_open(req, &info) != 0) m_dirs.erase(handle);
}

void DriveFilesystem::readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, quint64 dir, bool plus) {
    if (refuseWhileStopping(req)) return;
    const auto found = m_dirs.find(dir);
    // A handle has room for one waiting read, so a second one is refused, as is a read before the
    // opendir has been answered.
    if (found == m_dirs.end() || found->second->opening || found->second->parked) {
        fuse_reply_err(req, EBADF);
        return;
    }
    const DirRead read{req, size, offset, plus};
    // What cannot be answered yet is kept until feedDirs() brings entries, the end or an error.
    if (!answerRead(*found->second, read)) found->second->parked = read;
}

// Returns false, without replying, when the wanted entry has not arrived and more may come.
// Entries already there are given out even after the listing failed; the error follows once they
// are used up.
bool DriveFilesystem::answerRead(const DirHandle &dir, const DirRead &read) {
    // Each entry carries the index of the one after it as its offset: after a reply that ended
    // with index 4, the kernel asks for offset 5 and goes on there.
    const size_t first = size_t(std::max<off_t>(read.offset, 0));
    if (first >= dir.entries.size() && !dir.complete) {
        if (dir.error == 0) return false;
        fuse_reply_err(read.req, dir.error);
        return true;
    }
    std::vector<char> buffer(read.size);
    size_t used = 0;
    for (size_t index = first; index < dir.entries.size(); ++index) {
        const auto &[name, ino] = dir.entries[index];
        const bool dots = index < 2;
        fuse_entry_param entry{};
        const Node *n = node(ino);
        // entry.ino stays 0 here, so a plus reply makes the kernel look up no inode for the dots
        // or for a node that is gone.
        if (dots || !n) {
            entry.attr.st_ino = ino;
            entry.attr.st_mode = S_IFDIR;
        } else {
            fillEntry(*n, entry);
        }
        const size_t left = read.size - used;
        const size_t needed = read.plus ? fuse_add_direntry_plus(read.req, buffer.data() + used, left,
                                                                 name.constData(), &entry, off_t(index + 1))
                                        : fuse_add_direntry(read.req, buffer.data() + used, left,
                                                            name.constData(), &entry.attr, off_t(index + 1));
        // The libfuse calls return the size needed even when the entry does not fit and then write
        // nothing, so this entry begins the next read.
        if (needed > left) break;
        used += needed;
    }
    // An empty reply is how the kernel learns that the folder has ended; it comes when the offset
    // is past the last entry of a complete handle.
    fuse_reply_buf(read.req, buffer.data(), used);
    return true;
}

void DriveFilesystem::releasedir(fuse_req_t req, quint64 dir) {
    const auto found = m_dirs.find(dir);
    // The waiting read would never be answered once its handle is gone.
    if (found != m_dirs.end() && found->second->parked) fuse_reply_err(found->second->parked->req, EBADF);
    m_dirs.erase(dir);
    fuse_reply_err(req, 0);
}

void DriveFilesystem::mkdir(fuse_req_t req, fuse_ino_t parent, QByteArray name) {
    if (refuseWhileStopping(req)) return;
    request(req, "mkdir", [this, req, parent, name](CancellationToken token) {
        return mkdirTask(req, parent, name, token);
    });
}

QCoro::Task<void> DriveFilesystem::mkdirTask(fuse_req_t req, fuse_ino_t parent, QByteArray bytes,
                                             CancellationToken token) {
    const QString name = newName(bytes);
    // The children must be known before the name can be called free.
    co_await ensureListed(parent, token);
    Node *folder = node(parent);
    if (child(*folder, name)) throw SystemError(EEXIST);
    if (!(folder->capabilities & fp::capability::write)) throw SystemError(EACCES);
    auto item = std::make_shared<fp::TemplateItem>();
    item->parent = folder->id;
    item->name = name;
    item->type = fp::ContentType::folder();
    // The folder is made on the drive before the kernel gets its answer, so a refusal by the
    // extension becomes the error of the mkdir.
    const Changed created = co_await createItem(m_extension, item, std::nullopt, token);
    Node *n = apply(created.item);
    // The extension accepted the folder but returned an item that cannot be shown here, so there
    // is no entry to answer with.
    if (!n) throw SystemError(EIO);
    n->listed = true; // a new folder holds nothing
    fuse_entry_param entry{};
    fillEntry(*n, entry);
    fuse_reply_entry(req, &entry);
}

void DriveFilesystem::unlink(fuse_req_t req, fuse_ino_t parent, QByteArray name, bool folder) {
    if (refuseWhileStopping(req)) return;
    request(req, folder ? "rmdir" : "unlink", [this, req, parent, name, folder](CancellationToken token) {
        return unlinkTask(req, parent, name, folder, token);
    });
}

QCoro::Task<void> DriveFilesystem::unlinkTask(fuse_req_t req, fuse_ino_t parent, QByteArray bytes, bool folder,
                                              CancellationToken token) {
    co_await ensureListed(parent, token);
    const std::optional<QString> name = nameFrom(bytes);
    Node *n = name ? child(*node(parent), *name) : nullptr;
    if (!n) throw SystemError(ENOENT);
    if (folder && !n->folder) throw SystemError(ENOTDIR);
    if (!folder && n->folder) throw SystemError(EISDIR);
    // The inode is kept instead of the pointer, and the node is looked up again after each wait.
    const fuse_ino_t ino = n->ino;
    if (folder) {
        // Only a listed folder can be known to be empty.
        co_await ensureListed(ino, token);
        if (!node(ino)->children.isEmpty()) throw SystemError(ENOTEMPTY);
    }
    co_await removeItem(ino, token);
    fuse_reply_err(req, 0);
}

// The extension is asked first and the tree is changed only when it agreed, so a refused deletion
// leaves everything as it was. An item the drive does not know is only dropped here.
QCoro::Task<void> DriveFilesystem::removeItem(fuse_ino_t ino, CancellationToken token) {
    Node *n = node(ino);
    if (n->known && !n->localOnly) {
        // One of the two capabilities is enough.
        if (!(n->capabilities & (fp::capability::trash | fp::capability::remove))) throw SystemError(EACCES);
        co_await deleteItem(m_extension, n->id, n->version, token);
        n = node(ino);
    }
    detach(*n);
    n->removed = true;
    n->localOnly = false;
    dropCopy(*n);
    dropStaging(*n);
    updateItemSets();
}

void DriveFilesystem::rename(fuse_req_t req, fuse_ino_t parent, QByteArray name, fuse_ino_t newParent,
                             QByteArray newName, unsigned flags) {
    if (refuseWhileStopping(req)) return;
    request(req, "rename", [this, req, parent, name, newParent, newName, flags](CancellationToken token) {
        return renameTask(req, parent, name, newParent, newName, flags, token);
    });
}

QCoro::Task<void> DriveFilesystem::renameTask(fuse_req_t req, fuse_ino_t parent, QByteArray fromBytes,
                                              fuse_ino_t newParent, QByteArray toBytes, unsigned flags,
                                              CancellationToken token) {
    // Swapping two names would need both items changed in one step, which the calls used here do
    // not offer.
    if (flags & RENAME_EXCHANGE) throw SystemError(EINVAL);
    const QString to = newName(toBytes);
    co_await ensureListed(parent, token);
    co_await ensureListed(newParent, token);
    const std::optional<QString> from = nameFrom(fromBytes);
    Node *source = from ? child(*node(parent), *from) : nullptr;
    if (!source) throw SystemError(ENOENT);
    const fuse_ino_t sourceIno = source->ino;
    Node *target = child(*node(newParent), to);
    // Both names lead to the same child, as when only the normalization of an accent differs;
    // nothing is changed and the call succeeds.
    if (target == source) {
        fuse_reply_err(req, 0);
        co_return;
    }
    // Climbs from the new folder towards the root, whose parent 0 ends the loop. Meeting the
    // source on the way means that it would end up inside itself.
    for (fuse_ino_t above = newParent; above != 0 && source->folder; above = node(above)->parent) {
        if (above == sourceIno) throw SystemError(EINVAL); // into itself
    }
    // Such a source has no item on the drive to rename, so it takes its place here first and is
    // handed over afterwards.
    const bool sourceIsLocal = !source->known || source->localOnly;
    if (target) {
        if (flags & RENAME_NOREPLACE) throw SystemError(EEXIST);
        if (target->folder && !source->folder) throw SystemError(EISDIR);
        if (!target->folder && source->folder) throw SystemError(ENOTDIR);
        const fuse_ino_t targetIno = target->ino;
        if (sourceIsLocal && !target->folder && target->known && !target->localOnly && target->writers == 0 &&
            target->staging.isEmpty()) {
            // Contents written beside a file and put in its place (how
            // editors save): the file keeps its identity and gets them as
            // its new version. The kernel now shows the source's inode at
            // that name, so the source's node takes the item over.
            Node &replaced = *node(targetIno);
            const fp::ItemID id = replaced.id;
            const fp::ItemVersion version = replaced.version;
            const int capabilities = replaced.capabilities;
            // Frees the name, which place() needs below. The old node gets a made-up identifier in
            // rekey(), so its inode stays usable.
            detach(replaced);
            dropCopy(replaced);
            rekey(*node(sourceIno), id);
            Node &n = *node(sourceIno);
            n.known = true;
            n.localOnly = false;
            n.version = version;
            // The contents written count as an edit of the version they replace, not of the
            // source's own.
            n.stagingBase = version;
            n.capabilities = capabilities;
            // The type is dropped so that templateOf() takes it from the new name and not from
            // that of the temporary file.
            n.type.reset();
            place(n, newParent, to);
            // Leaves one write more than was handed over, whatever the count was: with 3 handed
            // over it becomes 4.
            n.writes = n.handedWrites + 1;
            updateItemSets();
            fuse_reply_err(req, 0);
            // With a writer still open, the hand-over is left to the release of the file.
            if (n.writers == 0) handOverLater(sourceIno);
            co_return;
        }
        // The checks above leave only a folder replacing a folder here, which is allowed when the
        // target is empty.
        if (target->folder) {
            co_await ensureListed(targetIno, token);
            if (!node(targetIno)->children.isEmpty()) throw SystemError(ENOTEMPTY);
        }
        // The target has to be gone before the source takes its name, or apply() would find the
        // name taken and leave the source out.
        co_await removeItem(targetIno, token);
    }
    Node &n = *node(sourceIno);
    if (sourceIsLocal) {
        place(n, newParent, to);
        // A name the extension kept out may be one it takes now.
        n.localOnly = false;
        updateItemSets();
        fuse_reply_err(req, 0);
        if (n.writers == 0 && needsHandOver(n)) handOverLater(sourceIno);
        co_return;
    }
    // A move within one folder needs the rename capability, and a move to another folder needs
    // reparent, even when the name changes too.
    if (!(n.capabilities & (parent == newParent ? fp::capability::rename : fp::capability::reparent)))
        throw SystemError(EACCES);
    auto item = templateOf(n);
    // Names the fields that differ: moving a/x to b/x sets only the parent, a/x to a/y only the
    // name, and a/x to b/y both.
    int fields = 0;
    if (newParent != parent) {
        item->parent = identifierOf(newParent);
        fields |= fp::field::parent;
    }
    if (to != n.name) {
        item->name = to;
        fields |= fp::field::filename;
    }
    // The node keeps its old place until the extension has answered, so a refusal leaves the tree
    // unchanged; apply() then moves it to where the returned item says.
    const Changed moved = co_await modifyItem(m_extension, item, n.version, fields, std::nullopt, token);
    Node *after = apply(moved.item);
    if (!after) detach(*node(sourceIno));
    fuse_reply_err(req, 0);
}

void DriveFilesystem::statfs(fuse_req_t req) {
    if (refuseWhileStopping(req)) return;
    const double now = Clock::shared()->monotonic();
    if (m_quotaAt && now - *m_quotaAt < quotaSeconds) {
        replyStatfs(req);
        return;
    }
    // Requests that come while the quota is being asked for gather here, and only the first of
    // them starts the task.
    m_quotaWaiters.push_back(req);
    if (m_quotaWaiters.size() == 1)
        m_requests.spawn(QStringLiteral("quota"), [this](CancellationToken token) { return quotaTask(token); });
}

QCoro::Task<void> DriveFilesystem::quotaTask(CancellationToken token) {
    // A failure keeps the quota known before, if any. It must not leave this function, because the
    // waiting requests are answered below.
    try {
        m_quota = co_await storageQuota(m_extension, token);
    } catch (const fp::ProviderError &error) {
        qCInfo(lcFileProvider, "no storage quota: %s", error.what());
    } catch (const CancelledError &) {
    }
    // Set after a failure too, so that an extension without an answer is not asked again for each
    // call.
    m_quotaAt = Clock::shared()->monotonic();
    std::vector<fuse_req_t> waiting;
    // Emptied before the replies, so that a request arriving later finds the list empty and starts
    // a new task when one is due.
    waiting.swap(m_quotaWaiters);
    for (fuse_req_t req : waiting)
        replyStatfs(req);
}

void DriveFilesystem::replyStatfs(fuse_req_t req) const {
    constexpr qint64 block = 4096;
    struct statvfs stats {};
    stats.f_bsize = block;
    stats.f_frsize = block;
    // Without a quota the sizes stay 0.
    if (m_quota) {
        stats.f_blocks = fsblkcnt_t(std::max<qint64>(m_quota->limit, 0) / block);
        // The fields are unsigned, so a negative rest has to become 0: a limit of 10000 with 12000
        // used gives 2 blocks in all and 0 free, not an enormous number.
        stats.f_bfree = stats.f_bavail = fsblkcnt_t(std::max<qint64>(m_quota->limit - m_quota->used, 0) / block);
    }
    stats.f_files = stats.f_ffree = stats.f_favail = 1000000;
    stats.f_namemax = 255;
    fuse_reply_statfs(req, &stats);
}

} // namespace nubo::fphost
