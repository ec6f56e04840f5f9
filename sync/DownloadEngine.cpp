#include "sync/DownloadEngine.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "core/model/NameRules.h"
#include "core/model/PathSafety.h"
#include "platform/Background.h"
#include "platform/BuildConfig.h"
#include "platform/Completion.h"
#include "platform/Memory.h"
#include "platform/Network.h"
#include "sync/Throttle.h"
#include "sync/TransferHashing.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nubo {

namespace {

// Error bodies are kept up to about this size.
constexpr qsizetype maxErrorBody = 65535;

[[noreturn]] void throwFileError(const QString &path) {
    throw std::system_error(errno, std::generic_category(), path.toStdString());
}

QByteArray encoded(const QString &path) {
    return QFile::encodeName(path);
}

bool isSha256Hex(const QString &text) {
    if (text.size() != 64) return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

// Flushes a file to stable storage; failures are ignored (the rename that
// follows is what makes the content visible).
void flushQuietly(const QByteArray &path, int flags = O_RDONLY) {
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void removeQuietly(const QString &path) {
    ::unlink(encoded(path).constData());
}

// The partial file open for writing while a body arrives.
class PartialWriter {
public:
    explicit PartialWriter(const QString &path)
        : m_path(path) {
        m_fd = ::open(encoded(path).constData(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) throwFileError(path);
    }
    ~PartialWriter() { close(); }
    PartialWriter(const PartialWriter &) = delete;
    PartialWriter &operator=(const PartialWriter &) = delete;

    // Keeps the first `length` bytes and continues after them.
    void keep(qint64 length) {
        if (::ftruncate(m_fd, off_t(length)) != 0 || ::lseek(m_fd, off_t(length), SEEK_SET) < 0)
            throwFileError(m_path);
    }

    void write(const QByteArray &bytes) {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwFileError(m_path);
            data += n;
            left -= n;
        }
        m_unflushed += bytes.size();
        if (m_unflushed >= writeBackStep) {
            // Starts writing the new bytes out now, so that the flush before
            // placement has little left to wait for.
            const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
            ::sync_file_range(m_fd, end - off_t(m_unflushed), off_t(m_unflushed), SYNC_FILE_RANGE_WRITE);
            m_unflushed = 0;
        }
    }

    // Flushes and closes; failures of both are ignored.
    void close() {
        if (m_fd < 0) return;
        ::fsync(m_fd);
        ::close(m_fd);
        m_fd = -1;
    }

private:
    static constexpr qint64 writeBackStep = 8 << 20;

    QString m_path;
    int m_fd = -1;
    qint64 m_unflushed = 0;
};

// Empties a partial file (it stays, with no bytes).
void emptyPartial(const QString &path) {
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throwFileError(path);
    ::close(fd);
}

void removePartial(const QString &path) {
    removeQuietly(path);
    removeQuietly(DownloadEngine::markerSidecar(path));
}

void writeMarker(const QString &partial, const QString &value, const TransferFileOps &ops) {
    const QByteArray bytes = value.toUtf8();
    if (ops.setAttribute(encoded(partial).constData(), DownloadEngine::markerAttribute().constData(),
                         bytes.constData(), size_t(bytes.size())) == 0) {
        removeQuietly(DownloadEngine::markerSidecar(partial));
        return;
    }
    // The file system refuses user attributes: the sidecar carries the value.
    QFile sidecar(DownloadEngine::markerSidecar(partial));
    if (sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate)) sidecar.write(bytes);
}

// Hashes the body on a thread of its own while the download goes on reading
// the network, in arrival order. At most `maxWaiting` bytes wait: feed()
// suspends (without blocking its thread) until the hasher catches up.
class HashingPipe {
public:
    static constexpr qint64 maxWaiting = 4 << 20;

    explicit HashingPipe(Hashing::Hasher hasher)
        : m_hasher(std::move(hasher))
        , m_thread([this] { work(); }) {}

    ~HashingPipe() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    HashingPipe(const HashingPipe &) = delete;
    HashingPipe &operator=(const HashingPipe &) = delete;

    QCoro::Task<void> feed(QByteArray chunk) {
        std::optional<Completion<void>> room;
        {
            std::lock_guard lock(m_mutex);
            m_waiting += chunk.size();
            m_queue.push_back(std::move(chunk));
            if (m_waiting > maxWaiting) {
                m_room = Completion<void>();
                room = m_room;
            }
        }
        m_wake.notify_one();
        if (room) co_await *room;
    }

    // Waits until every chunk fed is hashed and gives the hasher back.
    QCoro::Task<Hashing::Hasher> finish() {
        Completion<void> drained;
        {
            std::lock_guard lock(m_mutex);
            m_drained = drained;
            m_finishing = true;
        }
        m_wake.notify_one();
        co_await drained;
        std::lock_guard lock(m_mutex);
        co_return std::move(m_hasher);
    }

private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty() || m_finishing; });
            if (m_stop) return;
            if (m_queue.empty()) {
                if (m_drained) m_drained->resolve();
                m_drained.reset();
                m_finishing = false;
                continue;
            }
            const QByteArray chunk = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            m_hasher.update(chunk);
            lock.lock();
            m_waiting -= chunk.size();
            if (m_room && m_waiting <= maxWaiting / 2) {
                m_room->resolve();
                m_room.reset();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    qint64 m_waiting = 0;
    bool m_stop = false;
    bool m_finishing = false;
    std::optional<Completion<void>> m_room;
    std::optional<Completion<void>> m_drained;
    Hashing::Hasher m_hasher;
    std::thread m_thread;
};

// What one download knows while its body arrives.
struct DownloadState {
    QString partial;
    std::unique_ptr<PartialWriter> file;
    Hashing::Hasher hasher; // has seen exactly the first `written` bytes of the partial file
    qint64 written = 0;
    qint64 total = 0; // announced by the response; 0 when unknown
    QString etag;     // the entity tag when it is a SHA-256, else empty
    QString expected; // lower case; empty when unknown
};

// Checks a 2xx response before its body is taken and opens the partial file
// where the body goes.
void acceptResponse(DownloadState &state, const QNetworkReply *reply, int status) {
    QString etag = QString::fromLatin1(reply->rawHeader("ETag"));
    while (etag.startsWith(u'"'))
        etag.remove(0, 1);
    while (etag.endsWith(u'"'))
        etag.chop(1);
    etag = etag.toLower();
    // Only an entity tag that is a SHA-256 stands for the content's hash; an
    // opaque or weak one says nothing about it.
    state.etag = isSha256Hex(etag) ? etag : QString();
    if (!state.expected.isEmpty() && !state.etag.isEmpty() && state.etag != state.expected)
        throw DriveError::server(
            409, QStringLiteral("content_changed"),
            QStringLiteral("le fichier a changé sur le serveur pendant le téléchargement"));

    state.file = std::make_unique<PartialWriter>(state.partial);
    const QByteArray range = reply->rawHeader("Content-Range");
    const qsizetype slash = range.lastIndexOf('/');
    bool hasTotal = false;
    const qint64 total = slash < 0 ? 0 : range.mid(slash + 1).trimmed().toLongLong(&hasTotal);
    if (status == 206 && hasTotal) {
        QByteArray first = range.mid(6);
        const qsizetype dash = first.indexOf('-');
        if (dash >= 0) first.truncate(dash);
        bool ok = false;
        const qint64 start = first.trimmed().toLongLong(&ok);
        if (first.trimmed().isEmpty() || !ok || start != state.written) {
            state.file.reset();
            throw DriveError::invalidResponse(QStringLiteral("reprise à un mauvais décalage"));
        }
        state.total = total;
        state.file->keep(state.written);
        return;
    }
    state.file->keep(0);
    state.written = 0;
    state.hasher = Hashing::Hasher();
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    state.total = length >= 1 ? length : 0;
}

// Flushes and closes `file` when it is open, moves the verified partial
// file of `size` bytes to `to` and drops its marker, on a thread of the
// pool: the flushes wait for the disk, while the caller's thread may have
// other calls to answer. Then reports the download complete, on the
// caller's thread; gives the path the content went to.
QCoro::Task<QString> place(std::shared_ptr<PartialWriter> file, QString partial, QString to, Placement placement,
                           qint64 size, DownloadEngine::Progress progress, TransferFileOps ops) {
    auto working = inBackground<QString>([file, partial, to, placement, ops] {
        if (file) file->close();
        QString at = to;
        if (placement == Placement::keepExisting)
            at = IntegrityVerifier::placeKeepingExisting(partial, to, ops);
        else
            IntegrityVerifier::placeAtomically(partial, to, ops);
        // The placed file is no partial any more.
        ::removexattr(encoded(at).constData(), DownloadEngine::markerAttribute().constData());
        removeQuietly(DownloadEngine::markerSidecar(partial));
        return at;
    });
    const QString placed = co_await std::move(working);
    if (progress) progress(size, size);
    co_return placed;
}

// The size the content must have once the body is in: the given size, else
// the announced total; absent when neither is known.
std::optional<qint64> knownSize(const DownloadState &state, std::optional<qint64> size) {
    if (size) return size;
    if (state.total >= 1) return state.total;
    return std::nullopt;
}

// Content longer than its size can never be right, and resuming cannot
// shorten it: the download fails for good, like a wrong digest.
DriveError tooLong(qint64 written, qint64 expectedSize) {
    return DriveError::integrity(QStringLiteral("taille %1 au lieu de %2").arg(written).arg(expectedSize));
}

// Verifies what the partial file holds and places it. The check comes
// before the flush: the hash is of the bytes written, which readers of the
// partial file see whether or not they are on the disk yet.
QCoro::Task<DownloadEngine::Placed> settle(DownloadState &state, std::optional<qint64> size, QString to,
                                           Placement placement, DownloadEngine::Progress progress,
                                           DownloadEngine::Checked checked, TransferFileOps ops) {
    const QString digest = Hashing::hex(state.hasher.finish());
    const QString wanted = state.expected.isEmpty() ? state.etag : state.expected;
    const qint64 expectedSize = knownSize(state, size).value_or(state.written);
    const bool right = state.written == expectedSize && (wanted.isEmpty() || wanted == digest);
    if (right) {
        if (checked) checked();
        std::shared_ptr<PartialWriter> file(std::move(state.file));
        auto placing = place(std::move(file), state.partial, std::move(to), placement, expectedSize,
                             std::move(progress), std::move(ops));
        const QString placed = co_await std::move(placing);
        co_return DownloadEngine::Placed{digest, placed};
    }
    if (state.file) state.file->close();
    if (state.written > expectedSize) {
        removePartial(state.partial);
        throw tooLong(state.written, expectedSize);
    }
    if (state.written < expectedSize)
        throw DriveError::offline(QStringLiteral("téléchargement interrompu à %1 sur %2 octets")
                                      .arg(state.written)
                                      .arg(expectedSize));
    removePartial(state.partial);
    throw DriveError::integrity(QStringLiteral("le contenu reçu ne correspond pas à son empreinte SHA-256"));
}

} // namespace

// ---- TransferFileOps and IntegrityVerifier

namespace {

// A rename that never replaces: see TransferFileOps::renameNoReplace.
int renameWithoutReplacing(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // The file system cannot rename without replacing: a hard link never replaces.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    // Nor has it hard links: the name is taken first, then renamed onto.
    const int fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::close(fd);
    if (::rename(from, to) == 0) return 0;
    const int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
}

} // namespace

TransferFileOps TransferFileOps::system() {
    TransferFileOps ops;
    ops.rename = [](const char *from, const char *to) { return ::rename(from, to); };
    ops.renameNoReplace = renameWithoutReplacing;
    ops.setAttribute = [](const char *path, const char *name, const void *value, size_t size) {
        return ::setxattr(path, name, value, size, 0);
    };
    return ops;
}

void IntegrityVerifier::placeAtomically(const QString &source, const QString &destination,
                                        const TransferFileOps &ops) {
    const QByteArray from = encoded(source);
    const QByteArray to = encoded(destination);
    flushQuietly(from);
    const QString folder = QFileInfo(destination).absolutePath();
    std::filesystem::create_directories(std::filesystem::path(encoded(folder).toStdString()));
    if (ops.rename(from.constData(), to.constData()) == 0) {
        flushQuietly(encoded(folder), O_RDONLY | O_DIRECTORY);
        return;
    }
    // Another file system: copy beside the destination, then rename there.
    const QString temporary = folder + QStringLiteral("/.nubo-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".tmp";
    const QByteArray temp = encoded(temporary);
    try {
        std::filesystem::copy_file(std::filesystem::path(from.toStdString()),
                                   std::filesystem::path(temp.toStdString()),
                                   std::filesystem::copy_options::overwrite_existing);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    flushQuietly(temp);
    if (ops.rename(temp.constData(), to.constData()) == 0) {
        flushQuietly(encoded(folder), O_RDONLY | O_DIRECTORY);
        removeQuietly(source);
        return;
    }
    const int error = errno;
    removeQuietly(temporary);
    throw DriveError::local(QStringLiteral("écriture impossible : ") +
                            QString::fromLocal8Bit(std::strerror(error)));
}

QString IntegrityVerifier::placeKeepingExisting(const QString &source, const QString &destination,
                                                const TransferFileOps &ops) {
    flushQuietly(encoded(source));
    const QString folder = QFileInfo(destination).absolutePath();
    const QString name = QFileInfo(destination).fileName();
    std::filesystem::create_directories(std::filesystem::path(encoded(folder).toStdString()));
    QString from = source;
    QString temporary; // the copy beside the destination, once the source proved to be elsewhere
    QString target = destination;
    QSet<QString> passedOver;
    const auto dropTemporary = [&temporary] {
        if (!temporary.isEmpty()) removeQuietly(temporary);
    };
    // Each name refused is passed over; a folder that keeps filling up gives up at last.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (ops.renameNoReplace(encoded(from).constData(), encoded(target).constData()) == 0) {
            flushQuietly(encoded(folder), O_RDONLY | O_DIRECTORY);
            if (!temporary.isEmpty()) removeQuietly(source);
            return target;
        }
        const int error = errno;
        if (error == EEXIST) {
            passedOver.insert(NameRules::key(QFileInfo(target).fileName()));
            try {
                target = PathSafety::freeChild(folder, name, passedOver);
            } catch (...) {
                dropTemporary();
                throw;
            }
            continue;
        }
        if (error == EXDEV && temporary.isEmpty()) {
            // Another file system: copy beside the destination, then place the copy.
            temporary = folder + QStringLiteral("/.nubo-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".tmp";
            try {
                std::filesystem::copy_file(std::filesystem::path(encoded(source).toStdString()),
                                           std::filesystem::path(encoded(temporary).toStdString()));
            } catch (...) {
                dropTemporary();
                throw;
            }
            flushQuietly(encoded(temporary));
            from = temporary;
            continue;
        }
        dropTemporary();
        throw DriveError::local(QStringLiteral("écriture impossible : ") +
                                QString::fromLocal8Bit(std::strerror(error)));
    }
    dropTemporary();
    throw DriveError::local(QStringLiteral("écriture impossible : aucun nom libre dans ") + folder);
}

void IntegrityVerifier::verify(const QString &file, const QString &sha256, std::optional<qint64> size) {
    const Hashing::FileDigest digest = Hashing::sha256HexOfFile(file);
    if (size && *size != digest.size)
        throw DriveError::integrity(QStringLiteral("taille %1 au lieu de %2").arg(digest.size).arg(*size));
    if (!sha256.isEmpty() && sha256.toLower() != digest.sha256)
        throw DriveError::integrity(QStringLiteral("empreinte SHA-256 différente"));
}

// ---- DownloadEngine

DownloadEngine::DownloadEngine(std::shared_ptr<const APIClient> api, std::shared_ptr<Throttle> throttle,
                               std::optional<SessionConfiguration> configuration)
    : m_api(std::move(api))
    , m_throttle(std::move(throttle))
    , m_session(std::make_unique<NetworkSession>(configuration.value_or(APIClient::defaultConfiguration())))
    , m_ops(TransferFileOps::system()) {
    memory::keepTransferBuffers();
}

DownloadEngine::~DownloadEngine() = default;

QByteArray DownloadEngine::markerAttribute() {
    return QByteArray("user.") + build::appId + ".sha256";
}

QString DownloadEngine::markerSidecar(const QString &partial) {
    return partial + QStringLiteral(".sha256");
}

void DownloadEngine::discardPartial(const QString &partial) {
    removePartial(partial);
}

QString DownloadEngine::readMarker(const QString &partial) {
    char buffer[80];
    const ssize_t n =
        ::getxattr(encoded(partial).constData(), markerAttribute().constData(), buffer, sizeof buffer);
    if (n > 0) return QString::fromUtf8(buffer, n);
    QFile sidecar(markerSidecar(partial));
    if (sidecar.open(QIODevice::ReadOnly)) return QString::fromUtf8(sidecar.read(sizeof buffer));
    return QString();
}

QCoro::Task<QString> DownloadEngine::download(QString fileID, std::optional<QString> versionID,
                                              QString sha256, std::optional<qint64> size, QString to,
                                              QString partial, Progress progress, CancellationToken token,
                                              Checked checked) const {
    auto placing = fetch(std::move(fileID), std::move(versionID), std::move(sha256), size, std::move(to),
                         std::move(partial), Placement::replace, std::move(progress), std::move(token),
                         std::move(checked));
    co_return (co_await std::move(placing)).sha256;
}

QCoro::Task<DownloadEngine::Placed> DownloadEngine::fetch(QString fileID, std::optional<QString> versionID,
                                                          QString sha256, std::optional<qint64> size,
                                                          QString to, QString partial, Placement placement,
                                                          Progress progress, CancellationToken token,
                                                          Checked checked) const {
    // What the call needs of the engine, held by the call itself.
    const std::shared_ptr<const APIClient> api = m_api;
    const std::shared_ptr<Throttle> throttle = m_throttle;
    const TransferFileOps ops = m_ops;
    const double resourceTimeout = m_session->configuration().resourceTimeout;

    // A negative size says nothing: the content is checked as for an unknown size.
    if (size && *size < 0) size.reset();

    // Prepare the partial file: what it keeps must belong to the expected hash.
    DownloadState state;
    state.partial = partial;
    state.expected = sha256.toLower();
    std::filesystem::create_directories(
        std::filesystem::path(encoded(QFileInfo(partial).absolutePath()).toStdString()));
    const QByteArray partialPath = encoded(partial);
    if (const int fd = ::open(partialPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        fd >= 0)
        ::close(fd);
    struct stat info {};
    if (::stat(partialPath.constData(), &info) != 0) throwFileError(partial);
    qint64 kept = info.st_size;
    if (kept >= 1 && readMarker(partial) != state.expected) {
        emptyPartial(partial);
        kept = 0;
    }
    if (!state.expected.isEmpty()) {
        writeMarker(partial, state.expected, ops);
    } else if (kept >= 1) {
        // Without an expected hash no partial content is ever reused.
        emptyPartial(partial);
        kept = 0;
    }
    if (size && *size < kept) {
        emptyPartial(partial);
        kept = 0;
    }
    if (kept >= 1) {
        const std::optional<qint64> whole;
        Hashing::Hasher fresh;
        FedHasher fed = co_await feedFileInBackground(partial, whole, std::move(fresh), token);
        state.hasher = std::move(fed.hasher);
        state.written = fed.fed;
        // Already complete: placed without asking the server. A copy of the
        // running state is finished, so that wrong content keeps its state for
        // the request below (the server answers 416 and the kept bytes decide).
        if (size && *size == state.written && Hashing::hex(state.hasher.copy().finish()) == state.expected) {
            if (checked) checked();
            auto placing = place(nullptr, partial, to, placement, *size, progress, ops);
            const QString placed = co_await std::move(placing);
            co_return Placed{state.expected, placed};
        }
    }

    const std::optional<QString> etag =
        state.expected.isEmpty() ? std::nullopt : std::optional<QString>(state.expected);
    HTTPRequest request = api->contentRequest(fileID, versionID, state.written, etag);
    if (token.isCancelled()) throw DriveError::cancelled();

    net::ReplyGuard guard(m_session->start(request));
    QNetworkReply *reply = guard.get();
    reply->setReadBufferSize(readBlock);
    QCoro::Task<void> watchdog = net::watchTransfer(reply, resourceTimeout);

    std::optional<DriveError> failure;
    std::optional<HashingPipe> pipe;
    int status = 0;
    QByteArray errorBody;
    try {
        for (;;) {
            if (!guard) throw DriveError::cancelled(); // the engine went away meanwhile
            if (status == 0) {
                if (const std::optional<int> code = net::status(reply)) {
                    status = *code;
                    if (status >= 200 && status <= 299) {
                        acceptResponse(state, reply, status);
                        pipe.emplace(std::move(state.hasher));
                    }
                    continue;
                }
            } else if (const qint64 available = reply->bytesAvailable(); available > 0) {
                if (status < 200 || status > 299) {
                    const QByteArray more = reply->read(available);
                    if (errorBody.size() <= maxErrorBody) errorBody += more;
                    continue;
                }
                const qint64 block = throttle ? throttle->preferredBlock(readBlock) : readBlock;
                const QByteArray chunk = reply->read(std::min(available, block));
                // A body longer than the content's size is refused as soon as
                // it shows, so that an endless one never fills the disk.
                if (const std::optional<qint64> limit = knownSize(state, size);
                    limit && state.written + chunk.size() > *limit)
                    throw tooLong(state.written + chunk.size(), *limit);
                state.file->write(chunk);
                co_await pipe->feed(chunk);
                state.written += chunk.size();
                if (progress) progress(state.written, state.total);
                if (throttle) co_await throttle->consume(chunk.size(), token);
                continue;
            }
            if (reply->isFinished()) break;
            co_await net::activity(reply, token);
        }
    } catch (...) {
        failure = DriveError::wrap(std::current_exception());
        if (guard) guard->abort();
    }
    // The reply has ended (or is gone), and so does the watchdog.
    co_await std::move(watchdog);
    if (!failure && !guard) failure = DriveError::cancelled(); // the engine went away meanwhile

    if (!failure) {
        if (net::timedOut(reply)) {
            failure = DriveError::offline(QStringLiteral("transfer timed out"));
        } else if (net::isTransportFailure(reply)) {
            failure = token.isCancelled() ? DriveError::cancelled()
                                          : DriveError::wrap(reply->error(), reply->errorString());
        } else if (status < 200 || status > 299) {
            try {
                APIClient::check(errorBody, NetworkSession::responseOf(reply));
            } catch (const DriveError &refusal) {
                failure = refusal;
            }
        }
    }
    if (!failure && pipe) {
        // The hash of the body is complete once the pipe has taken every chunk.
        state.hasher = co_await pipe->finish();
        pipe.reset();
    }
    if (!failure) {
        auto settling = settle(state, size, to, placement, progress, checked, ops);
        co_return co_await std::move(settling);
    }
    pipe.reset();

    if (state.file) state.file->close();
    if (failure->code() == QLatin1String("content_changed") || failure->kind() == DriveError::Kind::integrity)
        removePartial(partial);
    if (failure->kind() == DriveError::Kind::server && failure->status() == 416) {
        // The server has nothing past what the partial file holds: it decides.
        state.file.reset();
        auto settling = settle(state, size, to, placement, progress, checked, ops);
        co_return co_await std::move(settling);
    }
    throw *failure;
}

} // namespace nubo
