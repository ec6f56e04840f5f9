// The FUSE side of DriveFilesystem: the session's operation table, mounting
// and unmounting, reads and writes on the session's own threads, and the
// thread that sends the kernel its cache invalidations.
#include "fileprovider/daemon/DriveFilesystem.h"
#include "fileprovider/daemon/ErrnoMapping.h"
#include "fileprovider/daemon/MountPoint.h"
#include "fileprovider/daemon/Notifier.h"

#include "platform/BuildConfig.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>

namespace nubo::fphost {

namespace {

// The user data is the DriveFilesystem that mount gives to fuse_session_new.
DriveFilesystem *fsOf(fuse_req_t req) {
    return static_cast<DriveFilesystem *>(fuse_req_userdata(req));
}

// For files, fh carries the Handle's address as an integer. The directory calls use fh as a plain
// number and must not come through here.
Handle *handleOf(const fuse_file_info *fi) {
    return reinterpret_cast<Handle *>(static_cast<quintptr>(fi->fh));
}

void opInit(void *, fuse_conn_info *conn) {
    // Reads and writes move through pipes instead of copies where the kernel allows.
    for (unsigned capability : {FUSE_CAP_SPLICE_WRITE, FUSE_CAP_SPLICE_MOVE, FUSE_CAP_SPLICE_READ}) {
        // Asks only for what the kernel offers; the others stay off and data is copied.
        if (conn->capable & capability) conn->want |= capability;
    }
    // The file system says itself when contents changed.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Lets one write request carry up to 1 MiB (1048576 bytes), so large copies need fewer round
    // trips.
    conn->max_write = 1024 * 1024;
}

// The pattern for most operations: this runs on a session thread, and the work is posted to the
// file system's own thread, which answers req later. The name belongs to libfuse and is gone once
// this returns, so it is copied first; capturing the pointer would leave the posted call reading
// freed memory.
void opLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray n(name);
    fs->post([fs, req, parent, n] { fs->lookup(req, parent, n); });
}

void opForget(fuse_req_t req, fuse_ino_t, uint64_t) {
    // Inodes stay for the life of the mount: an item keeps its number.
    fuse_reply_none(req);
}

// A forget gets no answer, but fuse_reply_none must still be called, as it frees the request.
void opForgetMulti(fuse_req_t req, size_t, fuse_forget_data *) {
    fuse_reply_none(req);
}

void opGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    DriveFilesystem *fs = fsOf(req);
    fs->post([fs, req, ino] { fs->getattr(req, ino); });
}

void opSetattr(fuse_req_t req, fuse_ino_t ino, struct stat *attr, int toSet, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    // Both attr and fi live only as long as this callback, so the values are taken out before
    // posting. The handle is null when the change comes without an open file.
    const struct stat copy = *attr;
    Handle *handle = fi ? handleOf(fi) : nullptr;
    fs->post([fs, req, ino, copy, toSet, handle] { fs->setattr(req, ino, copy, toSet, handle); });
}

void opOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    DriveFilesystem *fs = fsOf(req);
    fs->post([fs, req, ino] { fs->opendir(req, ino); });
}

void opReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    const quint64 dir = fi->fh;
    // The last argument tells the shared readdir which reply to build: false for plain entries,
    // true in opReaddirplus for entries with their attributes.
    fs->post([fs, req, ino, size, offset, dir] { fs->readdir(req, ino, size, offset, dir, false); });
}

void opReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    const quint64 dir = fi->fh;
    fs->post([fs, req, ino, size, offset, dir] { fs->readdir(req, ino, size, offset, dir, true); });
}

void opReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    const quint64 dir = fi->fh;
    fs->post([fs, req, dir] { fs->releasedir(req, dir); });
}

void opOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    const int flags = fi->flags;
    fs->post([fs, req, ino, flags] { fs->open(req, ino, flags); });
}

void opCreate(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray n(name);
    const int flags = fi->flags;
    fs->post([fs, req, parent, n, flags] { fs->create(req, parent, n, flags); });
}

// Reads go straight to the local file, on the session's thread (through
// the fetch's stream while the contents are still landing).
void opRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info *fi) {
    Handle *handle = handleOf(fi);
    // Nothing is posted here, so a read does not wait behind other work on the file system's
    // thread. The stream takes over the request together with its answer.
    if (handle->stream) {
        handle->stream->read(req, size, offset);
        return;
    }
    replyFromFile(req, handle->fd, size, offset);
}

// So do writes, into the staging file.
void opWriteBuf(fuse_req_t req, fuse_ino_t, fuse_bufvec *in, off_t offset, fuse_file_info *fi) {
    Handle *handle = handleOf(fi);
    if (!handle->writable) {
        fuse_reply_err(req, EBADF);
        return;
    }
    // Describes the destination as a file descriptor sized to the incoming data. FUSE_BUF_FD_SEEK
    // makes the copy use pos and not the descriptor's shared offset, so writes on several session
    // threads keep to their own places: 4096 bytes at offset 8192 fill 8192 to 12287.
    fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    out.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    out.buf[0].fd = handle->fd;
    out.buf[0].pos = offset;
    // Returns the bytes copied or a negated errno, so -ENOSPC is answered as ENOSPC.
    const ssize_t written = fuse_buf_copy(&out, in, FUSE_BUF_SPLICE_NONBLOCK);
    if (written < 0) {
        fuse_reply_err(req, int(-written));
        return;
    }
    // Set only once data has reached the file; a refused or failed write leaves it as it was.
    handle->written = true;
    fuse_reply_write(req, size_t(written));
}

void opFlush(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    Handle *handle = handleOf(fi);
    fs->post([fs, req, handle] { fs->flush(req, handle); });
}

// Treated as a flush, whether or not the caller asked for data only. The inode passed on is 0
// because opFlush does not use it.
void opFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info *fi) {
    opFlush(req, 0, fi);
}

void opRelease(fuse_req_t req, fuse_ino_t, fuse_file_info *fi) {
    DriveFilesystem *fs = fsOf(req);
    Handle *handle = handleOf(fi);
    // Queued calls run in the order they were posted, so a flush posted earlier for this handle
    // runs before its release.
    fs->post([fs, req, handle] { fs->release(req, handle); });
}

void opMkdir(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray n(name);
    fs->post([fs, req, parent, n] { fs->mkdir(req, parent, n); });
}

void opUnlink(fuse_req_t req, fuse_ino_t parent, const char *name) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray n(name);
    // unlink and rmdir share one method; the last argument is true when a folder is to be removed.
    fs->post([fs, req, parent, n] { fs->unlink(req, parent, n, false); });
}

void opRmdir(fuse_req_t req, fuse_ino_t parent, const char *name) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray n(name);
    fs->post([fs, req, parent, n] { fs->unlink(req, parent, n, true); });
}

void opRename(fuse_req_t req, fuse_ino_t parent, const char *name, fuse_ino_t newParent, const char *newName,
              unsigned flags) {
    DriveFilesystem *fs = fsOf(req);
    QByteArray from(name);
    QByteArray to(newName);
    fs->post([fs, req, parent, from, newParent, to, flags] { fs->rename(req, parent, from, newParent, to, flags); });
}

void opStatfs(fuse_req_t req, fuse_ino_t) {
    DriveFilesystem *fs = fsOf(req);
    fs->post([fs, req] { fs->statfs(req); });
}

// The table starts zeroed. Operations not set here, such as symlink, never reach DriveFilesystem:
// libfuse answers them itself.
const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = opInit;
    ops.lookup = opLookup;
    ops.forget = opForget;
    ops.forget_multi = opForgetMulti;
    ops.getattr = opGetattr;
    ops.setattr = opSetattr;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.readdirplus = opReaddirplus;
    ops.releasedir = opReleasedir;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write_buf = opWriteBuf;
    ops.flush = opFlush;
    ops.fsync = opFsync;
    ops.release = opRelease;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.rename = opRename;
    ops.statfs = opStatfs;
    return ops;
}();

} // namespace

// Runs the call on this object's thread, in posting order, even when posted from that same thread.
// Calls still queued when the object is destroyed are dropped, so they may capture its pointer.
void DriveFilesystem::post(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// The mount point and cache are prepared first, because the kernel may send requests as soon as
// the loop runs.
void DriveFilesystem::mount() {
    prepareMountPoint(m_config.mountPoint);
    prepareCache();
    const QByteArray options = "fsname=" + QByteArray(build::appId) + ':' + m_config.domain.identifier.toUtf8() +
                               ",subtype=nubo,default_permissions,noatime";
    const char *argv[] = {"nubo-fileprovider", "-o", options.constData()};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char **>(argv));
    m_session = fuse_session_new(&args, &operations, sizeof(operations), this);
    fuse_opt_free_args(&args);
    if (!m_session)
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("le système de fichiers FUSE est indisponible"));
    if (fuse_session_mount(m_session, QFile::encodeName(m_config.mountPoint).constData()) != 0) {
        // Clearing m_session makes a later endSession return early and not destroy the session
        // twice.
        fuse_session_destroy(m_session);
        m_session = nullptr;
        throw fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                          QStringLiteral("impossible de monter le dossier « %1 »")
                                              .arg(m_config.mountPoint));
    }
    m_notifier = std::make_unique<Notifier>(m_session);
    // The loop thread works on its own copies of the session and the completion, so it reads no
    // members that the object's thread may change.
    fuse_session *session = m_session;
    const Completion<void> ended = m_loopEnded;
    m_loop = std::thread([this, session, ended] {
        fuse_loop_config *config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_idle_threads(config, 8);
        fuse_session_loop_mt(session, config);
        fuse_loop_cfg_destroy(config);
        // Wakes endSession if it is waiting. The queued sessionEnded covers the other case, where
        // the mount went away without endSession.
        ended.resolve();
        QMetaObject::invokeMethod(this, [this] { sessionEnded(); }, Qt::QueuedConnection);
    });
    qCInfo(lcFileProvider, "domain %s mounted", qUtf8Printable(m_config.domain.identifier));
    started();
}

void DriveFilesystem::sessionEnded() {
    // The loop also ends during an ordinary endSession, which sets m_stopping beforehand; that
    // must not be reported as an unmount from outside.
    if (m_stopping || !m_session) return;
    qCInfo(lcFileProvider, "domain %s unmounted from outside", qUtf8Printable(m_config.domain.identifier));
    m_endedOutside = true;
    emit unmountedOutside();
}

QCoro::Task<void> DriveFilesystem::endSession() {
    m_stopping = true;
    if (!m_session) co_return;
    qCInfo(lcFileProvider, "unmounting %s", qUtf8Printable(m_config.domain.identifier));
    if (!m_endedOutside) {
        // This only marks the session as ended. Threads blocked reading the device notice once the
        // detached mount lets the connection go.
        fuse_session_exit(m_session);
        detachMount(m_config.mountPoint);
        // A folder waiting for its listing keeps the connection until answered.
        abandonDirs(ENOTCONN);
    }
    // The session's threads end once the kernel lets the connection go: at
    // once when nothing in the folder is open. Calls that arrive meanwhile
    // are answered with an error.
    co_await m_loopEnded;
    qCInfo(lcFileProvider, "session of %s ended", qUtf8Printable(m_config.domain.identifier));
    m_loop.join();
    // After the join no session thread can post any more, so this runs the last queued calls while
    // their requests still have a session to answer to. Only then can the wait below cover the
    // work those calls start.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    co_await m_requests.stop();
    // Reads still waiting for contents that land were dropped with the
    // connection: nothing may answer them once the session is gone.
    abandonReads();
    // The notifier was built on the session pointer, so it goes before the session is destroyed.
    m_notifier.reset();
    // The connection is gone, so this only closes the device and frees the
    // session's copy of the path.
    fuse_session_unmount(m_session);
    fuse_session_destroy(m_session);
    m_session = nullptr;
    // Comes last because opRead and opWriteBuf use a handle's descriptor directly on the session
    // threads, which have ended by now.
    closeHandles();
}

void DriveFilesystem::invalidateEntry(fuse_ino_t parent, const QString &name) {
    // Does nothing before mounting or after endSession, when there is no notifier. Inode 0 is
    // never a valid parent; the root is 1.
    if (m_notifier && parent != 0) m_notifier->entry(parent, QFile::encodeName(name));
}

void DriveFilesystem::invalidateInode(fuse_ino_t ino, bool contents) {
    if (m_notifier) m_notifier->inode(ino, contents);
}

} // namespace nubo::fphost
