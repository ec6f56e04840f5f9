/*
 * Keeps the test server's drive state and runs the route handlers on it. A request registered
 * through addCoreRoute passes its checks, then its handler works with the drive's mutex held, and
 * observers hear of the outcome after the lock is released. Handlers build an item with newItem,
 * give a file its content with addVersion and store it with save, which keeps the child index, the
 * storage use and the change feed in step. Tests reach the same state through the CoreRoutes
 * methods; these lock the mutex themselves, so code that already holds it must not call them.
 */
#include "testserver/CoreRoutes.h"

#include "testserver/CoreState.h"

#include "core/model/NameRules.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

namespace nubo::testserver {

// ---- Shared helpers ----

void sendJsonValue(Call &call, int status, const QJsonValue &body) {
    // A value that is neither array nor object becomes an empty object, so callers should pass one
    // of the two.
    const QJsonDocument document =
        body.isArray() ? QJsonDocument(body.toArray()) : QJsonDocument(body.toObject());
    call.response.status = status;
    call.response.set_content(document.toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void sendOk(Call &call) {
    call.send(200, {{"ok", true}});
}

// Files and folders name their parent under different keys. The answer depends on the item's
// "type", which must already be set.
QString parentKey(const QJsonObject &item) {
    return isFolder(item) ? QStringLiteral("parentId") : QStringLiteral("folderId");
}

bool isFolder(const QJsonObject &item) {
    return item.value("type").toString() == QLatin1String("folder");
}

QStringList stringList(const QJsonValue &value) {
    // A value that is no array gives an empty list; an element that is no string becomes an empty
    // one and keeps its place.
    QStringList result;
    for (const QJsonValue &element : value.toArray())
        result.append(element.toString());
    return result;
}

bool validName(const QString &name) {
    // Trimming serves the test for blank names only: " a " is valid and keeps its spaces.
    return !name.trimmed().isEmpty() && !name.contains(u'/') && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

QString sha256Hex(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

namespace {

// Runs `change` under the drive's lock; tells the change observer, outside
// the lock, when the feed moved, and the version observer the files whose
// versions changed.
template <class Change> void changeAndAnnounce(CoreRoutes::State &state, Change &&change) {
    // `change` receives the lock so that it can let go of it for a while, but it has to hold it
    // again on return: the reads below need it, and unlock throws on a lock that is not owned.
    std::unique_lock lock(state.drive.mutex);
    const qint64 before = state.head;
    change(lock);
    const std::function<void(qint64)> observer = state.head == before ? nullptr : state.changeObserver;
    const qint64 head = state.head;
    // Taking the list and leaving an empty one makes sure that a changed file is announced once
    // and not again after the next request.
    const QStringList versions = std::exchange(state.versionsChanged, {});
    const std::function<void(const QString &)> versionObserver = state.versionObserver;
    // The observers were copied under the lock and run without it. They may therefore call
    // CoreRoutes methods, which would deadlock if the mutex were still held.
    lock.unlock();
    if (observer) observer(head);
    if (versionObserver)
        for (const QString &fileId : versions)
            versionObserver(fileId);
}

} // namespace

void addCoreRoute(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state, const char *method,
                  const char *pattern, CoreHandler handler, Access access, DriveServer::Family family,
                  DriveServer::Body body) {
    const QString prefix = access == Access::outsider ? QString() : QStringLiteral("/api/v1");
    server.route(
        method, prefix + QString::fromLatin1(pattern),
        [state, handler, access](Call &call) {
            // The token check applies to session routes alone, the CSRF check to all but outsider
            // routes. Both come before the lock is taken, and a failed one ends the request
            // without running the handler.
            if (access == Access::session && !call.requireToken()) return;
            if (access != Access::outsider && !call.requireCsrf()) return;
            changeAndAnnounce(*state, [&](std::unique_lock<std::mutex> &lock) {
                // Points to a lock on the stack of changeAndAnnounce, so it is of use only while
                // the handler runs.
                call.heldLock = &lock;
                handler(*state, call);
            });
        },
        family, body);
}

// ---- State helpers ----

QString CoreRoutes::State::now() const {
    // Reads the system clock. Link times come from the shared clock instead, so the two can differ
    // when a test moves that one.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString CoreRoutes::State::rootFor(const QString &account) {
    // The root is made on first use, so even a plain lookup may add an item and move the feed; the
    // caller must hold the lock.
    if (!rootOf.contains(account)) {
        QJsonObject root = newItem(QStringLiteral("folder"), QStringLiteral("Nubo"), QString());
        rootOf.insert(account, root.value("id").toString());
        save(account, root, false);
    }
    return rootOf.value(account);
}

// Answers null for an unknown id and for another account's item alike. Trashed items are returned
// too, so callers test "trashedAt" where it matters. The pointer leads into the drive's table:
// copy the item, change the copy and pass that to save.
QJsonObject *CoreRoutes::State::item(const QString &account, const QString &id) {
    if (ownerOf.value(id) != account) return nullptr;
    auto found = drive.items.find(id);
    return found == drive.items.end() ? nullptr : &found.value();
}

// Only builds the item; nothing is stored or announced until save. The "rev" of 0 becomes 1 with
// the first save.
QJsonObject CoreRoutes::State::newItem(const QString &type, const QString &name, const QString &parent) {
    const QString stamp = now();
    QJsonObject item{
        {"id", newId(type == QLatin1String("folder") ? QStringLiteral("d") : QStringLiteral("f"))},
        {"type", type},
        {"name", name},
        {"size", 0},
        {"sha256", ""},
        {"versionSeq", 1},
        {"versions", 1},
        {"contentAt", stamp},
        {"createdAt", stamp},
        {"updatedAt", stamp},
        {"starred", false},
        {"trashRoot", false},
        {"rev", 0},
        {"scan", "clean"},
        {"thumb", false},
        {"kind", "none"}};
    // Needs "type" to be set already, as parentKey reads it. Only a root has no parent, and it
    // carries no parent key.
    if (!parent.isEmpty()) item.insert(parentKey(item), parent);
    if (type == QLatin1String("file")) {
        const QString kind = previewKind(name);
        item.insert("kind", kind);
        item.insert("thumb", kind == QLatin1String("image"));
    }
    return item;
}

// The item comes by value, so the caller's copy keeps its old "rev" and "updatedAt" after the
// call.
void CoreRoutes::State::save(const QString &account, QJsonObject item, bool touch) {
    const qint64 rev = item.value("rev").toInteger() + 1;
    item.insert("rev", rev);
    if (touch) item.insert("updatedAt", now());
    const QString id = item.value("id").toString();
    const QString type = item.value("type").toString();
    const QString parent = item.value(parentKey(item)).toString();
    const auto before = drive.items.constFind(id);
    if (before != drive.items.cend()) {
        // The old parent and size come from the stored item. Had the caller altered that one in
        // place, a move would leave a stale child entry and the use would drift.
        const QString was = before->value(parentKey(*before)).toString();
        if (was != parent) unlinkChild(was, id);
        // Takes off the old size before the new one is added: a file going from 100 to 150 bytes
        // raises the use by 50.
        usedBy[ownerOf.value(id)] -= before->value("size").toInteger();
    }
    childIds[parent].insert(id);
    usedBy[account] += item.value("size").toInteger();
    drive.items.insert(id, item);
    ownerOf.insert(id, account);
    changes.append({++head, account, id, type, false, rev});
}

void CoreRoutes::State::remove(const QString &account, const QString &id) {
    // Removes this one item and leaves its children alone, so a folder's contents have to be
    // removed by the caller, as listed by subtree.
    const QJsonObject gone = drive.items.take(id);
    unlinkChild(gone.value(parentKey(gone)).toString(), id);
    // The owner is looked up before its entry goes, or the size would be taken from no account.
    // The feed entry below carries the last revision plus one, so that it ranks above the item's
    // last saved state.
    usedBy[ownerOf.value(id)] -= gone.value("size").toInteger();
    ownerOf.remove(id);
    versions.remove(id);
    changes.append(
        {++head, account, id, gone.value("type").toString(), true, gone.value("rev").toInteger() + 1});
}

QList<QJsonObject> CoreRoutes::State::children(const QString &account, const QString &parent,
                                               bool trashed) const {
    QList<QJsonObject> result;
    const auto ids = childIds.constFind(parent);
    if (ids == childIds.cend()) return result;
    for (const QString &id : *ids) {
        const auto child = drive.items.constFind(id);
        if (child == drive.items.cend() || ownerOf.value(id) != account) continue;
        // Returns either the trashed or the untrashed children, never both in one call.
        if (child->contains("trashedAt") != trashed) continue;
        result.append(*child);
    }
    std::sort(result.begin(), result.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("name").toString().compare(b.value("name").toString(), Qt::CaseInsensitive) < 0;
    });
    return result;
}

QStringList CoreRoutes::State::subtree(const QString &id) const {
    QStringList result{id};
    // The list grows while it is walked, which visits the tree level by level and puts each parent
    // before its children. An index is used because appending may move the elements. Neither owner
    // nor trash state is checked.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const auto ids = childIds.constFind(result.at(i));
        if (ids == childIds.cend()) continue;
        for (const QString &child : *ids)
            result.append(child);
    }
    return result;
}

void CoreRoutes::State::unlinkChild(const QString &parent, const QString &id) {
    const auto ids = childIds.find(parent);
    if (ids == childIds.end()) return;
    ids->remove(id);
    // Dropping the empty set keeps the index from collecting entries for folders that have no
    // children left.
    if (ids->isEmpty()) childIds.erase(ids);
}

QJsonArray CoreRoutes::State::crumbs(const QString &account, const QString &id, bool includeSelf) {
    QJsonArray path;
    const QJsonObject *current = item(account, id);
    if (current && !includeSelf) current = item(account, current->value(parentKey(*current)).toString());
    // Climbs to the root and prepends, so the path starts at the root. The root has no parent key,
    // which makes the next lookup use an empty id, find nothing and end the loop.
    while (current) {
        path.prepend(QJsonObject{{"id", current->value("id")}, {"name", current->value("name")}});
        current = item(account, current->value(parentKey(*current)).toString());
    }
    return path;
}

std::optional<QJsonObject> CoreRoutes::State::sameName(const QString &account, const QString &parent,
                                                       const QString &name, const QString &except) const {
    const QString key = NameRules::key(name);
    for (const QJsonObject &child : children(account, parent)) {
        // `except` lets an item that is being renamed or moved skip itself, so it does not clash
        // with its own name.
        if (child.value("id").toString() != except && NameRules::key(child.value("name").toString()) == key)
            return child;
    }
    return std::nullopt;
}

QString CoreRoutes::State::freeName(const QString &account, const QString &parent,
                                    const QString &name) const {
    // The number goes before the last extension: "report.pdf" becomes "report (2).pdf", then
    // "report (3).pdf". A dot in first place starts no extension, so ".profile" becomes ".profile
    // (2)".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = name;
    for (int n = 2; nameTaken(account, parent, candidate); ++n)
        candidate = stem + QStringLiteral(" (%1)").arg(n) + extension;
    return candidate;
}

QString CoreRoutes::State::linkURL(const char *kind, const QString &token) const {
    // No slash is put between the base address and the kind, so the base address has to end in
    // one.
    return server.baseUrl().toString() + QString::fromLatin1(kind) + u'/' + token;
}

void CoreRoutes::State::addVersion(QJsonObject &file, BlobRef content, const QString &note) {
    QList<Version> &list = versions[file.value("id").toString()];
    // Counts on from the last version and not from the length of the list: with versions 1 and 3
    // left, the next is 4, so no number in the list is given twice.
    const qint64 seq = list.isEmpty() ? 1 : list.last().seq + 1;
    // Version ids have the server's form, a UUID, which clients tell apart from a digest.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    list.append({id, seq, std::move(content), now(), note});
    // Updates only the `file` passed in. The caller has to save it, or the stored item keeps
    // describing the previous version.
    refreshContent(file);
}

BlobRef CoreRoutes::State::currentContent(const QString &fileId) const {
    const auto found = versions.constFind(fileId);
    return found == versions.cend() || found->isEmpty() ? nullptr : found->last().content;
}

void CoreRoutes::State::refreshContent(QJsonObject &file) {
    const QList<Version> list = versions.value(file.value("id").toString());
    // Without versions the item stays as it is. Otherwise the last one is current; with versions 1
    // and 3 kept, "versions" is 2 and "versionSeq" is 3.
    if (list.isEmpty()) return;
    const Version &current = list.last();
    file.insert("size", current.content->size());
    file.insert("sha256", current.content->sha256());
    file.insert("versionId", current.id);
    file.insert("versionSeq", current.seq);
    file.insert("versions", list.size());
    file.insert("contentAt", current.createdAt);
}

QString CoreRoutes::State::notify(const QString &account, const QString &kind, const QJsonObject &data) {
    const QString id = newId(QStringLiteral("n"));
    // Does not move the change feed, so a notification by itself does not call the change
    // observer.
    notifications[account].append(
        QJsonObject{{"id", id}, {"kind", kind}, {"data", data}, {"read", false}, {"createdAt", now()}});
    return id;
}

CoreRoutes::State::Session *CoreRoutes::State::sessionOf(const QString &token) {
    for (Session &session : sessions) {
        // The pointer leads into the session list and must not be kept once that list changes.
        if (session.token == token) return &session;
    }
    return nullptr;
}

// ---- The routes object ----

CoreRoutes::CoreRoutes(DriveServer &server)
    : m_state(std::make_shared<State>(server)) {
    {
        // The root folder and the session for the development token are in place before any route
        // is added, so the first request already finds them.
        std::lock_guard lock(m_state->drive.mutex);
        const QString account = server.devAccountId();
        m_state->rootFor(account);
        const QString stamp = m_state->now();
        m_state->sessions.append({m_state->newId(QStringLiteral("sess-")), server.devToken(), account, stamp,
                                  stamp, QStringLiteral("nubo-testserver"), QStringLiteral("seed"),
                                  QStringLiteral("browser"), QString()});
    }
    addAuthRoutes(server, m_state);
    addItemRoutes(server, m_state);
    addTransferRoutes(server, m_state);
    addLinkRoutes(server, m_state);
}

CoreRoutes::~CoreRoutes() = default;

void CoreRoutes::apply(const std::function<void(State &)> &change) {
    // Announces changes just as a request does. `change` runs under the lock and must work on the
    // State it is given, not through CoreRoutes methods.
    changeAndAnnounce(*m_state, [&](std::unique_lock<std::mutex> &) { change(*m_state); });
}

qint64 CoreRoutes::head() const {
    std::lock_guard lock(m_state->drive.mutex);
    return m_state->head;
}

void CoreRoutes::setChangeObserver(std::function<void(qint64 head)> observer) {
    // changeAndAnnounce copies the observer under this lock, so a call already on its way may
    // still reach the previous one.
    std::lock_guard lock(m_state->drive.mutex);
    m_state->changeObserver = std::move(observer);
}

void CoreRoutes::setVersionObserver(std::function<void(const QString &fileId)> observer) {
    std::lock_guard lock(m_state->drive.mutex);
    m_state->versionObserver = std::move(observer);
}

void CoreRoutes::setNewVersionHook(NewVersionHook hook) {
    std::lock_guard lock(m_state->drive.mutex);
    m_state->newVersionHook = std::move(hook);
}

QString CoreRoutes::rootId() const {
    std::lock_guard lock(m_state->drive.mutex);
    return m_state->rootFor(m_state->server.devAccountId());
}

void CoreRoutes::setDeviceApproval(std::function<DeviceDecision(const DeviceLinkInfo &)> hook) {
    std::lock_guard lock(m_state->drive.mutex);
    m_state->deviceApproval = std::move(hook);
}

void CoreRoutes::setSignInToken(const QString &token) {
    std::lock_guard lock(m_state->drive.mutex);
    m_state->signInToken = token;
    // The token also has to be known to the drive, or requests that carry it would not count as
    // the development account. A token set earlier is not taken out.
    m_state->drive.tokens.insert(token, m_state->server.devAccountId());
}

QString CoreRoutes::addNotification(const QString &kind, const QJsonObject &data) {
    std::lock_guard lock(m_state->drive.mutex);
    return m_state->notify(m_state->server.devAccountId(), kind, data);
}

namespace {
// Takes the lock directly and not through changeAndAnnounce, so the feed moves but the change
// observer is not called; use apply where a test waits for it. The name is stored as given,
// without looking for a free one.
QString seedFile(CoreRoutes::State &state, const QString &name, BlobRef content, const QString &folderId) {
    std::lock_guard lock(state.drive.mutex);
    const QString account = state.server.devAccountId();
    const QString parent = folderId.isEmpty() ? state.rootFor(account) : folderId;
    QJsonObject file = state.newItem(QStringLiteral("file"), name, parent);
    state.addVersion(file, std::move(content));
    state.save(account, file);
    return file.value("id").toString();
}
} // namespace

QString CoreRoutes::addFile(const QString &name, const QByteArray &content, const QString &folderId) {
    return seedFile(*m_state, name, m_state->server.contents()->add(content), folderId);
}

QString CoreRoutes::addFileCopy(const QString &name, const QString &path, const QString &folderId) {
    return seedFile(*m_state, name, m_state->server.contents()->addFile(path), folderId);
}

// Like seedFile, it falls back to the root for an empty parent and does not call the observer.
QString CoreRoutes::addFolder(const QString &name, const QString &parentId) {
    std::lock_guard lock(m_state->drive.mutex);
    const QString account = m_state->server.devAccountId();
    const QString parent = parentId.isEmpty() ? m_state->rootFor(account) : parentId;
    const QJsonObject folder = m_state->newItem(QStringLiteral("folder"), name, parent);
    m_state->save(account, folder);
    return folder.value("id").toString();
}

QByteArray CoreRoutes::content(const QString &fileId) const {
    // Only the reference is fetched under the lock. The bytes are read after it is released, so a
    // large file does not hold up requests. A file without versions gives an empty array, just as
    // an empty file does.
    BlobRef blob;
    {
        std::lock_guard lock(m_state->drive.mutex);
        blob = m_state->currentContent(fileId);
    }
    return blob ? blob->readAll() : QByteArray();
}

QList<CoreRoutes::Chunk> CoreRoutes::chunks() const {
    std::lock_guard lock(m_state->drive.mutex);
    return m_state->chunks;
}

int CoreRoutes::uploadsCreated() const {
    std::lock_guard lock(m_state->drive.mutex);
    return int(m_state->uploads.size());
}

QList<qint64> CoreRoutes::contentStarts() const {
    std::lock_guard lock(m_state->drive.mutex);
    return m_state->contentStarts;
}

QStringList CoreRoutes::filesNamed(const QString &name) const {
    std::lock_guard lock(m_state->drive.mutex);
    const QString account = m_state->server.devAccountId();
    QStringList ids;
    for (auto it = m_state->drive.items.cbegin(); it != m_state->drive.items.cend(); ++it) {
        // The match is exact and respects case, unlike the order used in children, and files in
        // the trash are included.
        if (m_state->ownerOf.value(it.key()) == account && !isFolder(*it) &&
            it->value("name").toString() == name)
            ids.append(it.key());
    }
    return ids;
}

} // namespace nubo::testserver
