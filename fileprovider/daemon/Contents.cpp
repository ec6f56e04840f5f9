// The contents side of DriveFilesystem: fetched copies, staging files of
// written contents and their hand-over to the extension, eviction, and what
// is kept when written contents cannot be handed over.
#include "core/model/PathSafety.h"
#include "fileprovider/daemon/DriveFilesystem.h"
#include "fileprovider/daemon/ErrnoMapping.h"
#include "fileprovider/daemon/HostDomainManager.h"
#include "platform/fileprovider/DesktopNotification.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::fphost {

namespace {

QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

void removeFile(const QString &path) {
    if (!path.isEmpty()) ::unlink(native(path).constData());
}

// Beside each staging file: where its contents were to go ("path", the
// file's place in the folder; "parent", the identifier of its folder).
QString originOf(const QString &staging) {
    return staging + QStringLiteral(".origin");
}

// What was recorded beside a staged file; empty when nothing was.
QJsonObject recordedOrigin(const QString &staging) {
    QFile file(originOf(staging));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.read(64 * 1024)).object();
}

// Copies a file into a new one, in the kernel where it can.
bool copyFile(const QString &from, const QString &to) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t moved = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (moved == 0) break;
        if (moved < 0) {
            if (errno == EINTR) continue;
            // Across file systems, or where the kernel cannot: plain copies.
            char buffer[1 << 16];
            ssize_t read = 0;
            while ((read = ::read(in, buffer, sizeof buffer)) > 0) {
                if (::write(out, buffer, size_t(read)) != read) {
                    ok = false;
                    break;
                }
            }
            ok = ok && read == 0;
            break;
        }
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) removeFile(to);
    return ok;
}

bool moveFile(const QString &from, const QString &to) {
    if (::rename(native(from).constData(), native(to).constData()) == 0) return true;
    if (!copyFile(from, to)) return false;
    removeFile(from);
    return true;
}

} // namespace

QString DriveFilesystem::newDirtyFolder(const QString &prefix) const {
    const QString stamp = Clock::shared()->now().toQDateTime().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString folder = m_config.dirtyFolder + u'/' + prefix + stamp;
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = m_config.dirtyFolder + u'/' + prefix + stamp + u'-' + QString::number(n);
    return folder;
}

QString DriveFilesystem::newCacheFile(const QString &folder) const {
    return folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Handle *DriveFilesystem::openHandle(Node &n, const QString &file, bool writable) {
    const int fd = ::open(native(file).constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw SystemError(errno);
    auto *handle = new Handle;
    handle->fd = fd;
    handle->ino = n.ino;
    handle->writable = writable;
    n.handles.push_back(handle);
    if (writable) ++n.writers;
    return handle;
}

Handle *DriveFilesystem::openStreamHandle(Node &n, std::shared_ptr<ContentStream> stream) {
    const int fd = stream->duplicate();
    if (fd < 0) throw SystemError(errno ? errno : EIO);
    auto *handle = new Handle;
    handle->fd = fd;
    handle->ino = n.ino;
    handle->stream = std::move(stream);
    n.handles.push_back(handle);
    return handle;
}

void DriveFilesystem::closeHandles() {
    for (auto &[ino, n] : m_nodes) {
        for (Handle *handle : n->handles) {
            if (handle->writable && handle->written.exchange(false)) ++n->writes;
            ::close(handle->fd);
            delete handle;
        }
        n->handles.clear();
        n->writers = 0;
    }
    m_dirs.clear();
}

bool DriveFilesystem::needsHandOver(const Node &n) const {
    return !n.removed && !n.localOnly && !n.staging.isEmpty() && (!n.known || n.writes != n.handedWrites);
}

void DriveFilesystem::noteWrites(Node &n, Handle &handle) {
    if (handle.written.exchange(false)) ++n.writes;
}

void DriveFilesystem::dropCopy(Node &n) {
    removeFile(n.copy);
    n.copy.clear();
    n.copyVersion.clear();
}

void DriveFilesystem::dropStaging(Node &n) {
    removeFile(n.staging);
    removeFile(originOf(n.staging));
    n.staging.clear();
}

void DriveFilesystem::recordOrigin(const Node &n) const {
    if (n.staging.isEmpty()) return;
    QJsonObject origin;
    origin.insert(QStringLiteral("path"), relativePath(n));
    origin.insert(QStringLiteral("parent"), identifierOf(n.parent));
    origin.insert(QStringLiteral("item"), n.known ? n.id : QString());
    QSaveFile file(originOf(n.staging));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(origin).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit())
        qCWarning(lcFileProvider, "cannot record where a written file goes");
}

void DriveFilesystem::startStaging(Node &n, bool empty) {
    const QString file = newCacheFile(m_config.cacheFolder + QStringLiteral("/staging"));
    bool made = false;
    if (empty || n.copy.isEmpty()) {
        const int fd = ::open(native(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = fd >= 0 && ::close(fd) == 0;
    } else {
        made = copyFile(n.copy, file);
    }
    if (!made) throw SystemError(EIO);
    n.staging = file;
    m_withContents.insert(n.ino);
    n.stagingBase = n.version;
    // Should this process end before the contents are handed over, the next
    // start keeps them under this name and in this folder.
    recordOrigin(n);
}

void DriveFilesystem::promoteStaging(Node &n) {
    if (n.staging.isEmpty()) return;
    const QString target = newCacheFile(m_config.cacheFolder + QStringLiteral("/contents"));
    removeFile(originOf(n.staging));
    if (!moveFile(n.staging, target)) {
        dropStaging(n);
        return;
    }
    dropCopy(n);
    n.staging.clear();
    n.copy = target;
    m_withContents.insert(n.ino);
    n.copyVersion = n.version.content;
    updateItemSets();
}

void DriveFilesystem::updateItemSets() {
    QStringList materialized;
    QStringList pending;
    for (auto it = m_withContents.begin(); it != m_withContents.end();) {
        const Node *n = node(*it);
        if (!n || (n->copy.isEmpty() && n->staging.isEmpty())) {
            it = m_withContents.erase(it);
            continue;
        }
        if (n->known && !n->copy.isEmpty()) materialized.append(n->id);
        if (needsHandOver(*n)) pending.append(n->id);
        ++it;
    }
    bool materializedChanged = false;
    bool pendingChanged = false;
    {
        std::lock_guard lock(m_setsMutex);
        materializedChanged = materialized != m_materialized;
        pendingChanged = pending != m_pending;
        m_materialized = materialized;
        m_pending = pending;
    }
    if (!m_extension) return;
    if (materializedChanged) m_extension->materializedItemsDidChange([] {});
    if (pendingChanged) m_extension->pendingItemsDidChange([] {});
}

QStringList DriveFilesystem::materializedItems() const {
    std::lock_guard lock(m_setsMutex);
    return m_materialized;
}

QStringList DriveFilesystem::pendingItems() const {
    std::lock_guard lock(m_setsMutex);
    return m_pending;
}

// ---- fetching ----

namespace {

// A smaller file arrives in a few of the download's blocks: its reader waits
// for it whole, as the read of a larger file's last byte waits for its end.
constexpr qint64 streamedFrom = qint64(4) << 20;

} // namespace

QCoro::Task<void> DriveFilesystem::materialize(fuse_ino_t ino, CancellationToken token) {
    for (;;) {
        Node *n = node(ino);
        if (!n->staging.isEmpty() || !n->known || n->localOnly) co_return;
        if (!n->copy.isEmpty() && n->copyVersion == n->version.content) co_return;
        if (n->fetching.running()) {
            // Every reader of the file waits for the one fetch.
            co_await n->fetching.join();
            continue;
        }
        n->fetching.begin();
        const auto stream = n->size >= streamedFrom ? std::make_shared<ContentStream>(n->size) : nullptr;
        n->landing = stream;
        std::exception_ptr error;
        try {
            co_await fetch(ino, stream, token);
        } catch (...) {
            error = std::current_exception();
        }
        n = node(ino);
        n->landing.reset();
        if (stream) stream->finish(error);
        // Pages read before a failed fetch ended hold bytes that were never
        // checked: the kernel drops them.
        if (error && stream && stream->openedEarly()) invalidateInode(ino, true);
        n->fetching.finish(error);
        if (error) std::rethrow_exception(error);
        co_return;
    }
}

QCoro::Task<std::shared_ptr<ContentStream>> DriveFilesystem::landing(fuse_ino_t ino,
                                                                     CancellationToken token) {
    for (;;) {
        Node *n = node(ino);
        if (!n->staging.isEmpty() || !n->known || n->localOnly) co_return std::shared_ptr<ContentStream>();
        if (!n->copy.isEmpty() && n->copyVersion == n->version.content)
            co_return std::shared_ptr<ContentStream>();
        if (n->size < streamedFrom) {
            co_await materialize(ino, token);
            co_return std::shared_ptr<ContentStream>();
        }
        if (!n->fetching.running())
            m_background.spawn(QStringLiteral("fetch"), [this, ino](CancellationToken fetchToken) {
                return fetchForReaders(ino, fetchToken);
            });
        std::shared_ptr<ContentStream> stream = node(ino)->landing;
        if (!stream) {
            // Nothing could start it (the file system is stopping): the reader fetches.
            co_await materialize(ino, token);
            co_return std::shared_ptr<ContentStream>();
        }
        co_await stream->whenReady();
        if (const std::exception_ptr failure = stream->failure()) std::rethrow_exception(failure);
        if (!stream->ended()) co_return stream;
    }
}

void DriveFilesystem::abandonReads() {
    for (const auto &[ino, n] : m_nodes) {
        if (n->landing) n->landing->finish(std::make_exception_ptr(SystemError(ENOTCONN)));
    }
}

QCoro::Task<void> DriveFilesystem::fetchForReaders(fuse_ino_t ino, CancellationToken token) {
    try {
        co_await materialize(ino, token);
    } catch (...) {
        // Every reader hears of it through the stream.
    }
}

QCoro::Task<void> DriveFilesystem::fetch(fuse_ino_t ino, std::shared_ptr<ContentStream> stream,
                                         CancellationToken token) {
    const Node *before = node(ino);
    const QString temporary = m_config.cacheFolder + QStringLiteral("/tmp");
    // Readers may read the contents as they land, from the file the
    // extension writes them to in the temporary folder, when it announces
    // the size they know.
    std::function<void(const std::shared_ptr<fp::Progress> &)> watch;
    if (stream)
        watch = [stream, temporary](const std::shared_ptr<fp::Progress> &progress) {
            const std::weak_ptr<fp::Progress> weak = progress;
            progress->setObserver([stream, temporary, weak] {
                const std::shared_ptr<fp::Progress> current = weak.lock();
                if (!current || current->totalUnitCount() != stream->size()) return;
                const QString file = current->fileInProgress();
                if (file.isEmpty() || !PathSafety::contains(temporary, file)) return;
                stream->landed(file, current->completedUnitCount());
                if (current->isFileChecked()) stream->checked();
            });
        };
    const Fetched fetched = co_await fetchContents(m_extension, before->id, before->version, token, watch);
    if (!PathSafety::contains(temporary, fetched.file)) {
        // Nothing outside the mount's own cache folder is ever touched.
        qCWarning(lcFileProvider, "fetched contents outside the temporary folder ignored");
        throw SystemError(EIO);
    }
    const QString target = newCacheFile(m_config.cacheFolder + QStringLiteral("/contents"));
    if (!moveFile(fetched.file, target)) {
        removeFile(fetched.file);
        throw SystemError(EIO);
    }
    // The contents are in and checked: readers waiting for the end need not
    // wait for the rest (updating the item sets goes over every node).
    if (stream) stream->finish(nullptr);
    apply(fetched.item);
    Node *n = node(ino);
    if (!n->staging.isEmpty()) {
        // Written meanwhile: what was written wins.
        removeFile(target);
        co_return;
    }
    dropCopy(*n);
    n->copy = target;
    m_withContents.insert(n->ino);
    n->copyVersion = fetched.item->itemVersion().content;
    updateItemSets();
}

std::optional<Completion<void>> DriveFilesystem::fetchUnderway(const fp::ItemID &identifier) {
    Node *n = nodeOf(identifier);
    if (!n || !n->fetching.running()) return std::nullopt;
    return n->fetching.join();
}

void DriveFilesystem::evict(const fp::ItemID &identifier) {
    Node *n = nodeOf(identifier);
    if (!n) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    if (n->writers > 0 || !n->staging.isEmpty())
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("le fichier est en cours d’écriture"));
    if (n->copy.isEmpty()) return;
    dropCopy(*n);
    invalidateInode(n->ino, true);
    updateItemSets();
}

// ---- handing written contents over ----

QCoro::Task<void> DriveFilesystem::handOver(fuse_ino_t ino, CancellationToken token) {
    for (;;) {
        Node *n = node(ino);
        if (!needsHandOver(*n)) co_return;
        if (n->handingOver.running()) {
            co_await n->handingOver.join();
            continue;
        }
        n->handingOver.begin();
        const quint64 writes = n->writes;
        std::exception_ptr error;
        try {
            co_await handOverOnce(ino, token);
        } catch (...) {
            error = std::current_exception();
        }
        n = node(ino);
        n->failedWrites = error ? std::optional(writes) : std::nullopt;
        n->handingOver.finish(error);
        updateItemSets();
        if (error) std::rethrow_exception(error);
    }
}

QCoro::Task<void> DriveFilesystem::handOverOnce(fuse_ino_t ino, CancellationToken token) {
    Node *n = node(ino);
    const quint64 writes = n->writes;
    const QString staging = n->staging;
    const std::shared_ptr<fp::TemplateItem> item = templateOf(*n);
    Changed changed;
    const bool created = !n->known;
    if (created) {
        item->identifier.clear();
        try {
            changed = co_await createItem(m_extension, item, staging, token);
        } catch (const fp::ProviderError &error) {
            if (!error.is(fp::errorDomain::provider, fp::errorCode::excludedFromSync)) throw;
            // The extension keeps such files out of the drive: it stays here only.
            qCInfo(lcFileProvider, "new file kept local: the extension excludes it");
            node(ino)->localOnly = true;
            co_return;
        }
        n = node(ino);
        rekey(*n, changed.item->itemIdentifier());
        n->known = true;
    } else {
        changed = co_await modifyItem(m_extension, item, n->stagingBase, fp::field::contents, staging, token);
        n = node(ino);
    }
    n->handedWrites = writes;
    apply(changed.item);
    n->stagingBase = n->version;
    if (changed.fetchContents) {
        // The drive kept these contents as a copy beside its own newer
        // version, which is what the file shows from now on.
        qCInfo(lcFileProvider, "written contents became a conflict copy");
        if (n->writers == 0) {
            dropStaging(*n);
            dropCopy(*n);
            invalidateInode(ino, true);
        }
    } else if (n->writers == 0 && n->writes == n->handedWrites) {
        promoteStaging(*n);
    }
    // Written contents of a new file still kept here belong to the item made
    // for them now: the record says which. (Once they became the file's
    // copy, there is no record to keep.)
    if (created && !n->staging.isEmpty()) recordOrigin(*n);
}

void DriveFilesystem::handOverLater(fuse_ino_t ino) {
    m_background.spawn(QStringLiteral("hand over"), [this, ino](CancellationToken token) { return handOver(ino, token); });
}

std::optional<QString> DriveFilesystem::keepDirty(const QString &reason) {
    std::vector<Node *> unsent;
    for (auto &[ino, n] : m_nodes) {
        if (needsHandOver(*n)) unsent.push_back(n.get());
    }
    if (unsent.empty()) return std::nullopt;
    const QString folder = newDirtyFolder(QString());
    if (!QDir().mkpath(folder)) {
        qCWarning(lcFileProvider, "cannot make the folder for unsent files");
        return std::nullopt;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int kept = 0;
    for (Node *n : unsent) {
        QString relative = relativePath(*n);
        if (relative.isEmpty()) relative = n->name;
        QString at = folder;
        const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
        try {
            for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
                at = PathSafety::child(at, parts[i]);
                QDir().mkpath(at);
            }
            QString target = PathSafety::child(at, parts.value(parts.size() - 1, QStringLiteral("sans-nom")));
            for (int copy = 2; QFileInfo::exists(target); ++copy)
                target = PathSafety::child(at, QStringLiteral("%1 (%2)").arg(parts.last()).arg(copy));
            if (!moveFile(n->staging, target)) continue;
            removeFile(originOf(n->staging));
            n->staging.clear();
            ++kept;
        } catch (const PathSafety::Violation &) {
            continue;
        }
    }
    qCWarning(lcFileProvider, "%s: %d unsent file(s) kept in %s", qUtf8Printable(reason), kept,
              qUtf8Printable(folder));
    updateItemSets();
    if (kept == 0) {
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    return folder;
}

// ---- calls ----

void DriveFilesystem::open(fuse_req_t req, fuse_ino_t ino, int flags) {
    if (refuseWhileStopping(req)) return;
    request(req, "open", [this, req, ino, flags](CancellationToken token) { return openTask(req, ino, flags, token); });
}

QCoro::Task<void> DriveFilesystem::openTask(fuse_req_t req, fuse_ino_t ino, int flags, CancellationToken token) {
    Node *n = node(ino);
    if (!n) throw SystemError(ENOENT);
    if (n->folder) throw SystemError(EISDIR);
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    fuse_file_info info{};
    Handle *handle = nullptr;
    if (writable) {
        if (n->known && !n->localOnly && !(n->capabilities & fp::capability::write)) throw SystemError(EACCES);
        const bool truncate = flags & O_TRUNC;
        if (n->staging.isEmpty() && !truncate) co_await materialize(ino, token);
        n = node(ino);
        if (n->staging.isEmpty())
            startStaging(*n, truncate);
        else if (truncate && ::truncate(native(n->staging).constData(), 0) != 0)
            throw SystemError(errno);
        if (truncate) ++n->writes;
        handle = openHandle(*n, n->staging, true);
        updateItemSets();
    } else if (!n->staging.isEmpty()) {
        handle = openHandle(*n, n->staging, false);
    } else if (std::shared_ptr<ContentStream> stream = co_await landing(ino, token)) {
        // Read as the contents land. The kernel's pages of the file are
        // dropped as it opens, and again should the fetch fail.
        handle = openStreamHandle(*node(ino), std::move(stream));
    } else {
        n = node(ino);
        handle = openHandle(*n, n->staging.isEmpty() ? n->copy : n->staging, false);
        // The kernel's pages of a copy stay valid until its contents change,
        // which invalidates them. Reads are not sent past those pages to the
        // daemon (direct_io), although whole 512 KiB requests spliced from the
        // copy move bytes faster than the kernel reads its own pages of this
        // file system: a file opened so cannot be mapped shared (ENODEV).
        info.keep_cache = n->staging.isEmpty();
    }
    info.fh = reinterpret_cast<quintptr>(handle);
    if (fuse_reply_open(req, &info) != 0) {
        // The caller is gone: no release will come for this handle.
        release(nullptr, handle);
    }
}

void DriveFilesystem::create(fuse_req_t req, fuse_ino_t parent, QByteArray name, int) {
    if (refuseWhileStopping(req)) return;
    request(req, "create", [this, req, parent, name](CancellationToken token) {
        return createTask(req, parent, name, token);
    });
}

QCoro::Task<void> DriveFilesystem::createTask(fuse_req_t req, fuse_ino_t parent, QByteArray bytes,
                                              CancellationToken token) {
    const QString name = text::fromUtf8(bytes);
    if (QFile::encodeName(name) != bytes || !PathSafety::isSafeComponent(name)) throw SystemError(EINVAL);
    co_await ensureListed(parent, token);
    Node *folder = node(parent);
    if (child(*folder, name)) throw SystemError(EEXIST);
    if (!(folder->capabilities & fp::capability::write)) throw SystemError(EACCES);
    // Known here only until it is handed over at its close.
    Node &n = nodeFor(QStringLiteral("local:") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    n.known = false;
    n.modified = Clock::shared()->now().secondsSince1970;
    startStaging(n, true);
    place(n, parent, name);
    Handle *handle = openHandle(n, n.staging, true);
    updateItemSets();
    fuse_entry_param entry{};
    fillEntry(n, entry);
    fuse_file_info info{};
    info.fh = reinterpret_cast<quintptr>(handle);
    if (fuse_reply_create(req, &entry, &info) != 0) release(nullptr, handle);
}

void DriveFilesystem::flush(fuse_req_t req, Handle *handle) {
    if (refuseWhileStopping(req)) return;
    Node *n = node(handle->ino);
    if (!handle->writable || !n) {
        fuse_reply_err(req, 0);
        return;
    }
    noteWrites(*n, *handle);
    if (!needsHandOver(*n)) {
        fuse_reply_err(req, 0);
        return;
    }
    // Closing a written file hands it over, and the close reports how that went.
    const fuse_ino_t ino = n->ino;
    request(req, "close", [this, req, ino](CancellationToken token) { return flushTask(req, ino, token); });
}

QCoro::Task<void> DriveFilesystem::flushTask(fuse_req_t req, fuse_ino_t ino, CancellationToken token) {
    co_await handOver(ino, token);
    fuse_reply_err(req, 0);
}

void DriveFilesystem::release(fuse_req_t req, Handle *handle) {
    const fuse_ino_t ino = handle->ino;
    Node *n = node(ino);
    ::close(handle->fd);
    if (n) {
        std::erase(n->handles, handle);
        if (handle->writable) {
            noteWrites(*n, *handle);
            --n->writers;
        }
    }
    const bool wasWriter = handle->writable;
    delete handle;
    if (req) fuse_reply_err(req, 0);
    if (!n || !wasWriter || n->writers > 0 || m_stopping) return;
    if (needsHandOver(*n)) {
        // What the close could not hand over waits for a resolved error, the
        // next close or the end.
        if (n->failedWrites != n->writes) handOverLater(ino);
    }
    else if (n->removed)
        dropStaging(*n);
    else if (n->known && !n->localOnly)
        promoteStaging(*n);
}

void DriveFilesystem::setattr(fuse_req_t req, fuse_ino_t ino, struct stat attr, int toSet, Handle *handle) {
    if (refuseWhileStopping(req)) return;
    if (toSet & FUSE_SET_ATTR_SIZE) {
        const off_t size = attr.st_size;
        request(req, "truncate", [this, req, ino, size, handle](CancellationToken token) {
            return setattrTask(req, ino, size, handle, token);
        });
        return;
    }
    // Modes, owners and times are the drive's own: they stay as they are.
    getattr(req, ino);
}

QCoro::Task<void> DriveFilesystem::setattrTask(fuse_req_t req, fuse_ino_t ino, off_t size, Handle *handle,
                                               CancellationToken token) {
    Node *n = node(ino);
    if (!n) throw SystemError(ENOENT);
    if (n->folder) throw SystemError(EISDIR);
    if (n->known && !n->localOnly && !(n->capabilities & fp::capability::write)) throw SystemError(EACCES);
    if (handle && handle->writable) {
        if (::ftruncate(handle->fd, size) != 0) throw SystemError(errno);
        handle->written = true;
    } else {
        if (n->staging.isEmpty() && size > 0) co_await materialize(ino, token);
        n = node(ino);
        if (n->staging.isEmpty()) startStaging(*n, size == 0);
        if (::truncate(native(n->staging).constData(), size) != 0) throw SystemError(errno);
        ++n->writes;
        // No close follows a truncation by name: it is handed over now.
        if (n->writers == 0) co_await handOver(ino, token);
    }
    n = node(ino);
    struct stat attributes {};
    fillAttributes(*n, attributes);
    fuse_reply_attr(req, &attributes, 60);
}

// ---- the whole mount ----

QString DriveFilesystem::recoveryTarget(const QString &folder, const QString &path, const QString &fallback) {
    // The recorded path, folder by folder, through PathSafety; anything
    // unusable in it gives the staging file's own name at the top.
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString at = folder;
    try {
        if (parts.isEmpty()) throw PathSafety::Violation(QStringLiteral("no recorded name"));
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            at = PathSafety::child(at, parts[i]);
            if (!QDir().mkpath(at)) throw PathSafety::Violation(QStringLiteral("no folder"));
        }
        return PathSafety::freeChild(at, parts.last(), {});
    } catch (const std::exception &) {
        return folder + u'/' + fallback; // an identifier of our own, free in a new folder
    }
}

QCoro::Task<void> DriveFilesystem::giveUpContents(ExtensionPtr extension, std::shared_ptr<fp::TemplateItem> item,
                                                  QString contents, CancellationToken token) {
    try {
        auto call = abandonContents(std::move(extension), std::move(item), std::move(contents), token);
        co_await std::move(call);
    } catch (...) {
        errnoForCurrentException("giving up an earlier run's upload");
    }
}

void DriveFilesystem::announceRecovery(const QString &folder) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The desktop's notification server, told and not waited for.
    QDBusMessage call = fp::desktopNotification(QStringLiteral("Fichiers non envoyés conservés"),
                                                QStringLiteral("Des modifications non envoyées ont été conservées dans ") +
                                                    folder + u'.');
    bus.call(call, QDBus::NoBlock);
}

void DriveFilesystem::prepareCache() {
    const QDir cache(m_config.cacheFolder);
    for (const char *folder : {"tmp", "contents", "staging"}) {
        if (!cache.mkpath(QLatin1String(folder)))
            throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                              QStringLiteral("le dossier de cache « %1 » est inutilisable")
                                                  .arg(m_config.cacheFolder));
    }
    QFile::setPermissions(m_config.cacheFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList left = QDir(cache.filePath(QStringLiteral("staging"))).entryList(QDir::Files);
    left.removeIf([](const QString &name) { return name.endsWith(QStringLiteral(".origin")); });
    if (!left.isEmpty()) {
        // Written contents of a run that ended without handing them over:
        // kept under their names, in a copy of their folders' path.
        const QString folder = newDirtyFolder(QStringLiteral("recovered-"));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        int kept = 0;
        for (const QString &name : left) {
            const QString staging = cache.filePath(QStringLiteral("staging/") + name);
            const QJsonObject origin = recordedOrigin(staging);
            const QString path = origin.value(QStringLiteral("path")).toString();
            const QString target = recoveryTarget(folder, path, name);
            removeFile(originOf(staging));
            if (!moveFile(staging, target)) continue;
            ++kept;
            // What the dead run may have begun sending of them is given up.
            if (m_extension && !path.isEmpty()) {
                auto item = std::make_shared<fp::TemplateItem>();
                item->identifier = origin.value(QStringLiteral("item")).toString();
                item->parent = origin.value(QStringLiteral("parent")).toString();
                item->name = path.section(u'/', -1);
                const ExtensionPtr extension = m_extension;
                m_background.spawn(QStringLiteral("abandon upload"), [extension, item, target](CancellationToken token) {
                    return giveUpContents(extension, item, target, token);
                });
            }
        }
        qCWarning(lcFileProvider, "%d unsent file(s) of an earlier run kept in %s", kept, qUtf8Printable(folder));
        if (kept > 0) announceRecovery(folder);
    }
    // Records left without their files.
    for (const QString &name : QDir(cache.filePath(QStringLiteral("staging"))).entryList(QDir::Files))
        removeFile(cache.filePath(QStringLiteral("staging/") + name));
    for (const char *folder : {"tmp", "contents"}) {
        QDir old(cache.filePath(QLatin1String(folder)));
        old.removeRecursively();
        cache.mkpath(QLatin1String(folder));
    }
}

QCoro::Task<std::optional<QString>> DriveFilesystem::unmount(bool handOverFirst) {
    co_await endSession();
    if (handOverFirst) {
        std::vector<fuse_ino_t> unsent;
        for (auto &[ino, n] : m_nodes) {
            if (needsHandOver(*n)) unsent.push_back(ino);
        }
        for (fuse_ino_t ino : unsent) {
            try {
                co_await handOver(ino, CancellationToken::none());
            } catch (...) {
                errnoForCurrentException("hand over at unmount");
            }
        }
    }
    // Hand-overs already on their way end first (a removal starts none).
    std::vector<fuse_ino_t> handing;
    for (auto &[ino, n] : m_nodes) {
        if (n->handingOver.running()) handing.push_back(ino);
    }
    for (fuse_ino_t ino : handing) {
        try {
            if (node(ino)->handingOver.running()) co_await node(ino)->handingOver.join();
        } catch (...) {
            errnoForCurrentException("hand over at unmount");
        }
    }
    co_await m_background.stop();
    const std::optional<QString> kept =
        keepDirty(handOverFirst ? QStringLiteral("hand-over failed") : QStringLiteral("domain removed"));
    for (const char *folder : {"tmp", "contents", "staging"})
        QDir(m_config.cacheFolder + u'/' + QLatin1String(folder)).removeRecursively();
    for (auto &[ino, n] : m_nodes) {
        n->copy.clear();
        n->staging.clear();
    }
    co_return kept;
}

} // namespace nubo::fphost
