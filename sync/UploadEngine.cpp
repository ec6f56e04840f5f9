#include "sync/UploadEngine.h"

#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Hashing.h"
#include "core/model/NameRules.h"
#include "core/store/MetadataStore.h"
#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Completion.h"
#include "platform/Memory.h"
#include "sync/Throttle.h"

#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nubo {

namespace {

// Consecutive chunk failures allowed: corrupt chunks (and answers that make no
// progress) while the counter stays at or below this...
constexpr int maxChunkRetries = 5;
// ...and transient failures while it stays below this.
constexpr int maxTransientAttempts = 7;

const QString kActive = QStringLiteral("active");

[[noreturn]] void throwFileError(const QString &path) {
    throw std::system_error(errno, std::generic_category(), path.toStdString());
}

// A file open for reading, closed on every path.
class ReadFile {
public:
    explicit ReadFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
        , m_path(path) {
        if (m_fd < 0) throwFileError(path);
    }
    ~ReadFile() { ::close(m_fd); }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;

    // Up to `count` bytes at `offset` into `bytes`, which keeps its storage
    // from one chunk to the next (a chunk of up to 16 MiB, allocated anew each
    // time, costs a page fault for every 4 KiB); fewer at the end of the file.
    void read(qint64 offset, qint64 count, QByteArray &bytes) const {
        // Still held by a request on its way out: no use copying it.
        if (!bytes.isDetached()) bytes = QByteArray();
        const bool fresh = bytes.capacity() < count;
        bytes.resize(count);
        // A new block of a full-size chunk: a few large pages instead of
        // thousands of small ones, each a page fault as the read fills it.
        if (fresh && count >= 4 * 1024 * 1024) memory::adviseHugePages(bytes.data(), size_t(count));
        qint64 got = 0;
        while (got < count) {
            const ssize_t n = ::pread(m_fd, bytes.data() + got, size_t(count - got), off_t(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throwFileError(m_path);
            if (n == 0) break;
            got += n;
        }
        bytes.truncate(got);
    }

    // The file's size now; 0 when it cannot be read.
    qint64 size() const {
        struct stat status {};
        return ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : 0;
    }

private:
    int m_fd;
    QString m_path;
};

// One chunk read from the file with its digest: the `count` bytes asked for
// at `offset` (fewer at the end of the file).
struct ChunkBytes {
    qint64 offset = 0;
    qint64 count = 0;
    QByteArray bytes;
    QString sha256;
};

// Reads and hashes a chunk on a pool thread. The work owns the file and the
// buffer, so that a call that ends first (cancelled, failed) leaves it to run
// out on its own; the result is only awaited when the chunk is sent.
Completion<ChunkBytes> readChunkInBackground(std::shared_ptr<const ReadFile> file, qint64 offset,
                                             qint64 count, QByteArray buffer) {
    std::function<ChunkBytes()> work = [file = std::move(file), offset, count,
                                        buffer = std::move(buffer)]() mutable {
        ChunkBytes chunk;
        chunk.offset = offset;
        chunk.count = count;
        chunk.bytes = std::move(buffer);
        file->read(offset, count, chunk.bytes);
        chunk.sha256 = Hashing::sha256Hex(chunk.bytes);
        return chunk;
    };
    return startInBackground<ChunkBytes>(std::move(work));
}

bool restartsSession(const QString &code) {
    return code == QLatin1String("upload_closed") || code == QLatin1String("not_found") ||
           code == QLatin1String("checksum_mismatch") || code == QLatin1String("upload_incomplete");
}

bool isResumable(const UploadSession &session, qint64 size) {
    return session.size == size && (session.status == kActive || session.status == QLatin1String("done") ||
                                    session.status == QLatin1String("completing"));
}

// A byte count sent by the server: a finite number in [0, 2^63), fraction dropped.
std::optional<qint64> byteCount(const JSONValue &value) {
    const auto number = value.numberValue();
    if (!number || !std::isfinite(*number) || *number < 0 || *number >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(*number);
}

JSONValue extraValue(const DriveError &error, const char *key) {
    const auto &extra = error.extra();
    const auto found = extra.find(QString::fromLatin1(key));
    return found == extra.end() ? JSONValue() : found->second;
}

// The wait a "rate_limited" answer asks for: "retryAfterS" in whole seconds
// within [1, 30], 2 s without a number.
double rateLimitWait(const DriveError &error) {
    const auto seconds = extraValue(error, "retryAfterS").numberValue();
    if (!seconds || std::isnan(*seconds)) return 2;
    return std::clamp(std::trunc(*seconds), 1.0, 30.0);
}

qint64 nextChunkSize(qint64 sent, double elapsed) {
    const double rate = double(sent) / std::max(elapsed, 0.05);
    return qint64(
        std::clamp(std::trunc(rate * 2), double(UploadEngine::minBlock), double(UploadEngine::maxBlock)));
}

// The bytes read for a chunk of `size`: the throttle's block when it has one.
qint64 blockFor(qint64 size, const Throttle *throttle) {
    return throttle ? throttle->preferredBlock(size) : size;
}

// The size of the chunk guessed to follow one of `sent` bytes: the most that
// a quick answer lets it grow to.
qint64 guessAfter(qint64 sent, const Throttle *throttle) {
    return blockFor(nextChunkSize(sent, 0), throttle);
}

} // namespace

struct UploadEngine::Call {
    QString path;
    UploadTarget target;
    // The file's size when the call began.
    qint64 size = 0;
    Progress progress;
    Settle settle;
    // The whole file's digest, computed on a pool thread from the start of
    // the call.
    Completion<Hashing::FileDigest> digest;
    // Filled in once the digest is known (UploadEngine::knowDigest): the
    // hash and the session key.
    mutable QString sha256;
    mutable QString key;
    // A session opened before its key was known, recorded once it is.
    mutable std::optional<QString> unrecorded;
    // The file, and reads of its first chunks begun while a new session
    // opens (readFirstChunks), for sendChunks to take.
    mutable std::shared_ptr<const ReadFile> file;
    mutable std::deque<Completion<ChunkBytes>> early;

    // Begins reading the chunks a new session sends first, as sendChunks
    // would ask for them: the first one and, on its guess, the next. A file
    // that cannot be opened is left for sendChunks to report.
    void readFirstChunks(const Throttle *throttle) const {
        if (size <= 0 || !early.empty()) return;
        try {
            file = std::make_shared<const ReadFile>(path);
        } catch (const std::system_error &) {
            return;
        }
        const qint64 first = std::min(blockFor(UploadEngine::firstBlock, throttle), size);
        early.push_back(readChunkInBackground(file, 0, first, QByteArray()));
        if (first < size)
            early.push_back(readChunkInBackground(
                file, first, std::min(guessAfter(first, throttle), size - first), QByteArray()));
    }

    void report(qint64 received) const {
        if (progress) progress(received, size);
    }
};

UploadTarget UploadTarget::newFile(QString folderID, QString name, ConflictPolicy onConflict) {
    UploadTarget target;
    target.kind = Kind::newFile;
    target.folderID = std::move(folderID);
    target.name = std::move(name);
    target.onConflict = onConflict;
    return target;
}

UploadTarget UploadTarget::newVersion(QString fileID, QString folderID, QString name,
                                      std::optional<QString> baseVersionID) {
    UploadTarget target;
    target.kind = Kind::newVersion;
    target.fileID = std::move(fileID);
    target.folderID = std::move(folderID);
    target.name = std::move(name);
    target.baseVersionID = std::move(baseVersionID);
    return target;
}

QString UploadTarget::sessionKey() const {
    if (kind == Kind::newFile) return QStringLiteral("new|") + folderID + u'|' + NameRules::key(name);
    return QStringLiteral("ver|") + fileID + u'|' + baseVersionID.value_or(QStringLiteral("-"));
}

UploadEngine::UploadEngine(std::shared_ptr<const APIClient> api, std::shared_ptr<MetadataStore> store,
                           std::shared_ptr<Throttle> throttle, QString deviceName)
    : m_api(std::move(api))
    , m_store(std::move(store))
    , m_throttle(std::move(throttle))
    , m_deviceName(std::move(deviceName)) {
    memory::keepTransferBuffers();
}

QString UploadEngine::fileStamp(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) throwFileError(path);
    return QString::number(qint64(info.st_size)) + u'|' + QString::number(qint64(info.st_mtim.tv_sec)) +
           u'.' + QStringLiteral("%1").arg(qint64(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
}

std::optional<QString> UploadEngine::storedUploadID(const QString &key) const {
    if (!m_store) return std::nullopt;
    try {
        const SQLRows rows =
            m_store->db()->query("SELECT upload_id FROM upload_sessions WHERE key = ?", {key});
        if (!rows.empty()) return rows.front()[0].text();
    } catch (const std::exception &) {
        // A failing lookup counts as no stored session.
    }
    return std::nullopt;
}

void UploadEngine::recordSession(const QString &key, const std::optional<QString> &uploadID) const {
    if (!m_store) return;
    try {
        if (uploadID)
            m_store->db()->run(
                "INSERT OR REPLACE INTO upload_sessions (key, upload_id, created_at) VALUES (?, ?, ?)",
                {key, *uploadID, Clock::shared()->now().secondsSince1970});
        else
            m_store->db()->run("DELETE FROM upload_sessions WHERE key = ?", {key});
    } catch (const std::exception &) {
        // The row only saves work on a later call; the upload goes on without it.
    }
}

QString UploadEngine::conflictName(const UploadTarget &target) const {
    return NameRules::conflictCopyName(target.name, m_deviceName, Clock::shared()->now(),
                                       QTimeZone::systemTimeZone());
}

QCoro::Task<UploadOutcome> UploadEngine::upload(QString file, UploadTarget target, Progress progress,
                                                CancellationToken token, Settle settle) const {
    const QString stamp = fileStamp(file);
    // Filled member by member: GCC 12 mishandles braced initialisers in coroutines.
    Call call;
    call.path = file;
    call.target = target;
    // A file that cannot be read fails here, before the server hears of it.
    call.size = ReadFile(file).size();
    call.progress = std::move(progress);
    call.settle = std::move(settle);
    std::function<Hashing::FileDigest()> hash = [file, token] {
        return Hashing::sha256HexOfFile(file, token);
    };
    call.digest = startInBackground<Hashing::FileDigest>(std::move(hash));

    for (int run = 0;; ++run) {
        try {
            UploadOutcome outcome = co_await runSession(call, token);
            if (fileStamp(file) != stamp)
                throw DriveError::local(QStringLiteral("le fichier a été modifié pendant l’envoi"));
            co_return outcome;
        } catch (const DriveError &error) {
            if (run >= 2 || !restartsSession(error.code())) throw;
        }
        // The server dropped the session: start over with a fresh one.
        co_await knowDigest(call);
        call.unrecorded.reset();
        recordSession(call.key, std::nullopt);
    }
}

QCoro::Task<int> UploadEngine::abandon(QString file, UploadTarget target, CancellationToken token) const {
    if (!m_store) co_return 0;
    std::function<Hashing::FileDigest()> hash = [file, token] { return Hashing::sha256HexOfFile(file, token); };
    const Hashing::FileDigest digest = co_await inBackground<Hashing::FileDigest>(std::move(hash));
    // A destination's keys lie between it and "|" and it and "}" (see waitsForDigest).
    const QString destination = target.kind == UploadTarget::Kind::newFile
                                    ? target.sessionKey()
                                    : QStringLiteral("ver|") + target.fileID;
    const QString bytes = u'|' + digest.sha256 + u'|' + QString::number(digest.size);
    std::vector<std::pair<QString, QString>> stored; // key, upload id
    for (const SQLRow &row : m_store->db()->query(
             "SELECT key, upload_id FROM upload_sessions WHERE key > ? AND key < ?",
             {destination + u'|', destination + u'}'})) {
        const QString key = row[0].text().value_or(QString());
        if (key.endsWith(bytes)) stored.emplace_back(key, row[1].text().value_or(QString()));
    }
    int abandoned = 0;
    for (const auto &[key, uploadID] : stored) {
        bool forget = true;
        try {
            auto abort = m_api->abortUpload(uploadID, token);
            co_await std::move(abort);
        } catch (const DriveError &error) {
            // Gone already, or refused for good: nothing to keep it for.
            forget = !error.isTransient() && error.kind() != DriveError::Kind::cancelled;
        }
        if (!forget) continue;
        recordSession(key, std::nullopt);
        ++abandoned;
    }
    co_return abandoned;
}

QCoro::Task<void> UploadEngine::knowDigest(const Call &call) const {
    if (!call.sha256.isEmpty()) co_return;
    const Hashing::FileDigest digest = co_await call.digest;
    if (digest.size != call.size)
        throw DriveError::local(QStringLiteral("le fichier a été modifié pendant l’envoi"));
    call.sha256 = digest.sha256;
    call.key = call.target.sessionKey() + u'|' + digest.sha256 + u'|' + QString::number(digest.size);
}

QCoro::Task<void> UploadEngine::noteSession(const Call &call, const QString &uploadID) const {
    call.unrecorded = uploadID;
    co_await recordWhenHashed(call);
}

QCoro::Task<void> UploadEngine::recordWhenHashed(const Call &call) const {
    if (!call.unrecorded || (call.sha256.isEmpty() && !call.digest.isDone())) co_return;
    co_await knowDigest(call);
    recordSession(call.key, std::exchange(call.unrecorded, std::nullopt));
}

bool UploadEngine::waitsForDigest(const Call &call) const {
    // A small file is hashed in a few milliseconds: its session waits for
    // the digest and is recorded as it opens.
    if (!call.sha256.isEmpty() || call.size <= maxBlock) return true;
    // A session stored for this destination and size may hold these bytes:
    // only the digest tells. Keys sort by their UTF-8 bytes, so those that
    // begin with the destination and "|" lie below the destination and "}".
    if (!m_store) return false;
    const QString destination = call.target.sessionKey();
    const QString size = u'|' + QString::number(call.size);
    try {
        const SQLRows rows = m_store->db()->query("SELECT key FROM upload_sessions WHERE key > ? AND key < ?",
                                                  {destination + u'|', destination + u'}'});
        return std::any_of(rows.begin(), rows.end(), [&size](const SQLRow &row) {
            const auto key = row[0].text();
            return key && key->endsWith(size);
        });
    } catch (const std::exception &) {
        // A failing lookup counts as no stored session.
        return false;
    }
}

QCoro::Task<UploadOutcome> UploadEngine::runSession(const Call &call, CancellationToken token) const {
    const UploadTarget &target = call.target;
    std::optional<UploadSession> session;
    std::optional<QString> originalID;

    // A large file's session opens while the file is still being hashed,
    // unless one stored for its destination may be resumed.
    if (waitsForDigest(call)) co_await knowDigest(call);
    if (!call.sha256.isEmpty()) {
        if (const auto stored = storedUploadID(call.key)) {
            try {
                UploadSession current = co_await m_api->uploadStatus(*stored, token);
                if (isResumable(current, call.size)) session = std::move(current);
            } catch (const DriveError &error) {
                // A question that may be answered later fails the call, so
                // that the next one asks again: the session may hold the
                // file already, stored by a completion whose answer was lost,
                // and a new session would store it a second time.
                if (error.kind() == DriveError::Kind::cancelled || error.isTransient()) throw;
                // Unknown to the server, or refused: a new session replaces it.
            }
        }
    }

    if (!session) {
        const bool isVersion = target.kind == UploadTarget::Kind::newVersion;
        std::optional<DriveError> refused;
        // Arguments are named first: GCC 12 destroys temporaries of a
        // conditional expression twice when they sit inside a co_await.
        const ConflictPolicy policy = isVersion ? ConflictPolicy::rename : target.onConflict;
        std::optional<QString> fileID;
        std::optional<QString> baseVersionID;
        if (isVersion) {
            fileID = target.fileID;
            baseVersionID = target.baseVersionID;
        }
        // A new session starts at the first byte: its first chunks are read
        // while it opens.
        call.readFirstChunks(m_throttle.get());
        try {
            session = co_await m_api->createUpload(target.folderID, target.name, call.size, policy, fileID,
                                                   baseVersionID, token);
        } catch (const DriveError &error) {
            if (!isVersion || error.code() != QLatin1String("version_conflict")) throw;
            refused = error;
        }
        if (refused) {
            // The file moved on. When its current version already holds these
            // bytes there is nothing to send.
            co_await knowDigest(call);
            const auto current = extraValue(*refused, "sha256").string();
            if (current && current->toLower() == call.sha256) {
                if (auto item = co_await m_api->item(target.fileID, ItemKind::file, token))
                    co_return UploadOutcome::stored(std::move(*item));
            }
            const QString copyName = conflictName(target);
            const std::optional<QString> none;
            session = co_await m_api->createUpload(target.folderID, copyName, call.size,
                                                   ConflictPolicy::rename, none, none, token);
            originalID = target.fileID;
        }
        co_await noteSession(call, session->id);
    }

    call.report(session->received);
    if (session->status == kActive) {
        std::exception_ptr failed;
        try {
            co_await sendChunks(call, session->id, session->received, token);
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) {
            // The session is kept for the next call under its key, once the
            // digest is known; a cancelled call's hashing stops at once, and
            // without a digest nothing is kept.
            try {
                co_await knowDigest(call);
                co_await recordWhenHashed(call);
            } catch (...) {
            }
            std::rethrow_exception(failed);
        }
    }
    co_await knowDigest(call);
    co_await recordWhenHashed(call);
    co_return co_await complete(call, session->id, originalID, token);
}

QCoro::Task<void> UploadEngine::sendChunks(const Call &call, const QString &uploadID, qint64 offset,
                                           CancellationToken token) const {
    const auto file = call.file ? call.file : std::make_shared<const ReadFile>(call.path);
    offset = std::max<qint64>(offset, 0);
    qint64 chunkSize = firstBlock;
    int failures = 0;
    bool anyAccepted = false;
    // Counts one corrupt chunk or one answer that moves nothing forward; true
    // when the budget for them is spent.
    const auto retriesSpent = [&failures] { return ++failures > maxChunkRetries; };

    // Chunks are read and hashed off this thread. At full size, and from
    // the first chunk on, the next chunk is read while one travels (and
    // while the first one is read), on the guess that the server takes this
    // one whole and the size grows to the most the rate can ask for (so it
    // stays at full size, and the first chunk's quick answer usually brings
    // it there); a guess that turns out wrong is dropped. Buffers go back to
    // `spare` once their chunk is answered, and reads reuse those that no
    // request holds any more (the reply of the chunk just answered is
    // deleted only once the event loop has run): a fresh 16 MiB buffer costs
    // a page fault for every 4 KiB (fewer with large pages), which on a
    // virtual machine costs more than reading the chunk.
    std::deque<Completion<ChunkBytes>> ahead = std::exchange(call.early, {});
    // Reads begun before the session opened serve only a file that still
    // has its size: one that shrank or grew meanwhile is read again, and
    // fails as it would have.
    if (!ahead.empty() && file->size() != call.size) ahead.clear();
    std::vector<QByteArray> spare;
    const auto keepBuffer = [&spare](QByteArray buffer) {
        if (spare.size() < 2) spare.push_back(std::move(buffer));
    };
    const auto takeBuffer = [&spare] {
        for (auto it = spare.begin(); it != spare.end(); ++it) {
            if (!it->isDetached()) continue;
            QByteArray buffer = std::move(*it);
            spare.erase(it);
            return buffer;
        }
        return QByteArray();
    };
    while (offset < call.size) {
        token.throwIfCancelled();
        co_await recordWhenHashed(call);
        const qint64 wanted = blockFor(chunkSize, m_throttle.get());
        const qint64 count = std::min(wanted, call.size - offset);
        std::optional<ChunkBytes> read;
        if (!ahead.empty()) {
            const Completion<ChunkBytes> guess = ahead.front();
            ahead.pop_front();
            try {
                ChunkBytes guessed = co_await guess;
                if (guessed.offset == offset && guessed.count == count)
                    read = std::move(guessed);
                else
                    keepBuffer(std::move(guessed.bytes));
            } catch (...) {
                // A failed read ahead counts for nothing: the chunk is read again.
            }
            // The reads guessed after one that missed miss as well.
            if (!read) ahead.clear();
        }
        const bool readsAhead = wanted == maxBlock || !anyAccepted;
        // The chunk after one of `sent` bytes at `offset`, read on the guess.
        const auto readAhead = [&](qint64 sent) {
            const qint64 next = offset + sent;
            if (!readsAhead || next >= call.size) return;
            const qint64 guess = std::min(guessAfter(sent, m_throttle.get()), call.size - next);
            ahead.push_back(readChunkInBackground(file, next, guess, takeBuffer()));
        };
        if (!read) {
            const Completion<ChunkBytes> reading = readChunkInBackground(file, offset, count, takeBuffer());
            // Nothing read ahead (the first chunk, or a guess that missed):
            // the next chunk is read meanwhile, on the guess that this one
            // is read whole.
            readAhead(count);
            read = co_await reading;
        }
        ChunkBytes chunk = std::move(*read);
        if (chunk.bytes.isEmpty())
            throw DriveError::local(QStringLiteral("le fichier a raccourci pendant l’envoi"));
        if (m_throttle) co_await m_throttle->consume(chunk.bytes.size(), token);
        if (ahead.empty()) readAhead(chunk.bytes.size());

        HTTPRequest request = m_api->chunkRequest(uploadID, offset, chunk.sha256);
        request.body = chunk.bytes;
        const double started = Clock::shared()->monotonic();
        std::optional<UploadSession> accepted;
        std::optional<DriveError> failure;
        try {
            const NetworkSession::Result answer = co_await m_api->session().send(std::move(request), token);
            APIClient::check(answer.body, answer.response);
            accepted = APIClient::decode<UploadSession>(answer.body);
        } catch (...) {
            failure = DriveError::wrap(std::current_exception());
        }
        const qint64 sent = chunk.bytes.size();
        keepBuffer(std::move(chunk.bytes));

        if (accepted) {
            if (accepted->received <= offset) {
                // The server took the chunk but holds no more than before.
                if (retriesSpent()) throw DriveError::invalidResponse(QStringLiteral("l’envoi n’avance pas"));
                offset = std::max<qint64>(accepted->received, 0);
                continue;
            }
            chunkSize = nextChunkSize(sent, Clock::shared()->monotonic() - started);
            anyAccepted = true;
            failures = 0;
            offset = accepted->received;
            call.report(offset);
            continue;
        }

        const QString code = failure->code();
        const JSONValue serverCount = extraValue(*failure, "received");
        if (code == QLatin1String("offset_mismatch") && serverCount.numberValue()) {
            const auto received = byteCount(serverCount);
            if (!received || *received == offset) {
                if (retriesSpent())
                    throw DriveError::invalidResponse(QStringLiteral("reprise à un décalage invalide"));
                continue;
            }
            offset = *received;
            continue;
        }
        if (code == QLatin1String("chunk_corrupt")) {
            if (retriesSpent()) throw *failure;
            continue;
        }
        if (code == QLatin1String("rate_limited")) {
            const double wait = rateLimitWait(*failure);
            co_await nubo::sleep(wait, token);
            continue;
        }
        if (failure->isTransient()) {
            const int attempt = failures + 1;
            if (attempt >= maxTransientAttempts) throw *failure;
            const double wait = std::min(0.4 * std::pow(2.0, attempt), 30.0);
            co_await nubo::sleep(wait, token);
            try {
                const UploadSession status = co_await m_api->uploadStatus(uploadID, token);
                if (status.received >= 0) offset = status.received;
            } catch (const DriveError &) {
                // The offset stays; the next answer corrects it if needed.
            }
            chunkSize = chunkSize < 2 * minBlock ? minBlock : chunkSize / 2;
            failures = attempt;
            continue;
        }
        throw *failure;
    }
}

QCoro::Task<UploadOutcome> UploadEngine::complete(const Call &call, QString uploadID,
                                                  std::optional<QString> originalID,
                                                  CancellationToken token) const {
    std::optional<UploadResult> result;
    try {
        result = co_await m_api->completeUpload(uploadID, call.sha256, token);
    } catch (const DriveError &error) {
        if (call.target.kind != UploadTarget::Kind::newVersion ||
            error.code() != QLatin1String("version_conflict"))
            throw;
    }
    if (!result) {
        // The file moved on while the bytes travelled: keep them as a conflict copy.
        const QString copyName = conflictName(call.target);
        co_await m_api->convertUploadToNewFile(uploadID, copyName, token);
        result = co_await m_api->completeUpload(uploadID, call.sha256, token);
        originalID = call.target.fileID;
    }
    UploadOutcome outcome = originalID ? UploadOutcome::conflictCopy(std::move(result->file), *originalID)
                                       : UploadOutcome::stored(std::move(result->file));
    settled(call, outcome);
    co_return outcome;
}

void UploadEngine::settled(const Call &call, const UploadOutcome &outcome) const {
    if (!call.settle) {
        recordSession(call.key, std::nullopt);
        return;
    }
    if (!m_store) {
        call.settle(outcome);
        return;
    }
    m_store->db()->transaction([&] {
        call.settle(outcome);
        m_store->db()->run("DELETE FROM upload_sessions WHERE key = ?", {call.key});
    });
}

} // namespace nubo
