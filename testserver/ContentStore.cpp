#include "testserver/ContentStore.h"

#include "testserver/DriveServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nubo::testserver {

namespace {

// Files are read and written in blocks of this size.
constexpr size_t blockSize = 1 << 20;

[[noreturn]] void throwFileError(const QString &path) {
    throw std::system_error(errno, std::generic_category(), path.toStdString());
}

QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

void writeAll(int fd, const char *data, size_t size, off_t at, const QString &path) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError(path);
        data += n;
        size -= size_t(n);
        at += n;
    }
}

// Up to `size` bytes at `at`; fewer only at the end of the file.
ssize_t readAt(int fd, char *data, size_t size, off_t at) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, at + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return n;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Hands the bytes of a body, in arrival order, to consumers that each run on
// a thread of their own, so that writing and hashing keep pace with the
// network instead of adding to it. The bytes travel in blocks of a small ring:
// memory stays at a few blocks whatever the body's size, and push() waits
// while every block is still in use. A body smaller than one block is handed
// over on the calling thread, without threads.
class BlockPipe {
public:
    // Called with the body's offset of a block and its bytes.
    using Consumer = std::function<void(qint64 at, const char *data, size_t size)>;

    explicit BlockPipe(std::vector<Consumer> consumers)
        : m_consumers(std::move(consumers))
        , m_taken(m_consumers.size(), 0) {}

    ~BlockPipe() { stop(); }
    BlockPipe(const BlockPipe &) = delete;
    BlockPipe &operator=(const BlockPipe &) = delete;

    void push(const char *data, size_t size) {
        while (size > 0) {
            Block &block = m_blocks[size_t(m_filled % depth)];
            if (!block.data) block.data.reset(new char[blockSize]); // left uninitialised: filled before use
            const size_t take = std::min(size, blockSize - block.used);
            std::memcpy(block.data.get() + block.used, data, take);
            block.used += take;
            data += take;
            size -= take;
            if (block.used == blockSize) handOver(true);
        }
    }

    // Hands the last block over, waits until every consumer has seen every
    // block and rethrows the first consumer's failure.
    void finish() {
        Block &last = m_blocks[size_t(m_filled % depth)];
        if (m_threads.empty()) {
            // Everything fits in one block: no thread needed.
            if (last.used > 0) {
                for (const Consumer &consume : m_consumers)
                    run(consume, last);
            }
        } else {
            if (last.used > 0) handOver(false);
            stop();
        }
        if (m_failure) std::rethrow_exception(m_failure);
    }

private:
    static constexpr qint64 depth = 4;

    struct Block {
        std::unique_ptr<char[]> data;
        size_t used = 0;
        qint64 at = 0;
    };

    void run(const Consumer &consume, const Block &block) {
        {
            std::lock_guard lock(m_mutex);
            if (m_failure) return;
        }
        try {
            consume(block.at, block.data.get(), block.used);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure) m_failure = std::current_exception();
        }
    }

    qint64 slowest() const {
        qint64 least = m_filled;
        for (const qint64 taken : m_taken)
            least = std::min(least, taken);
        return least;
    }

    // The current block goes to the consumers; with `next`, waits until the
    // block after it is free.
    void handOver(bool next) {
        if (m_threads.empty()) {
            for (size_t c = 0; c < m_consumers.size(); ++c)
                m_threads.emplace_back([this, c] { work(c); });
        }
        std::unique_lock lock(m_mutex);
        const qint64 at = m_blocks[size_t(m_filled % depth)].at;
        const size_t used = m_blocks[size_t(m_filled % depth)].used;
        ++m_filled;
        m_changed.notify_all();
        if (!next) return;
        m_changed.wait(lock, [this] { return m_filled - slowest() < depth; });
        Block &free = m_blocks[size_t(m_filled % depth)];
        free.used = 0;
        free.at = at + qint64(used);
    }

    void work(size_t c) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_taken[c] < m_filled || m_ended; });
            if (m_taken[c] == m_filled) return; // ended, and everything seen
            const Block &block = m_blocks[size_t(m_taken[c] % depth)];
            lock.unlock();
            run(m_consumers[c], block);
            lock.lock();
            ++m_taken[c];
            m_changed.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    std::vector<Consumer> m_consumers;
    Block m_blocks[depth];
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_filled = 0;         // blocks handed over
    std::vector<qint64> m_taken; // per consumer: blocks it is done with
    bool m_ended = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

} // namespace

// ---- Blob

Blob::Blob(QString path, qint64 size, QString sha256)
    : m_path(std::move(path))
    , m_size(size)
    , m_sha256(std::move(sha256)) {}

Blob::~Blob() {
    ::unlink(native(m_path).constData());
}

QByteArray Blob::readAll() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("stored content is unreadable");
    return file.readAll();
}

// ---- ContentStore

ContentStore::ContentStore() = default;
ContentStore::~ContentStore() = default;

// Contents live in memory-backed storage where the system has it, so that
// the speed of the disk (shared with everything else the machine does) does
// not decide what a client under test can move; otherwise in the temporary
// folder.
QString ContentStore::folderTemplate() {
    const QFileInfo shared(QStringLiteral("/dev/shm"));
    const QString base = shared.isDir() && shared.isWritable() ? shared.filePath() : QDir::tempPath();
    return base + QStringLiteral("/nubo-testserver-XXXXXX");
}

QString ContentStore::newPath() {
    std::lock_guard lock(m_mutex);
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(folderTemplate());
        if (!m_dir->isValid()) throw std::runtime_error("cannot make the folder of the drive's contents");
    }
    return m_dir->filePath(QStringLiteral("c%1").arg(++m_serial));
}

BlobRef ContentStore::adopt(const QString &path, qint64 size, const QString &sha256) {
    return std::make_shared<const Blob>(path, size, sha256);
}

BlobRef ContentStore::add(QByteArrayView bytes) {
    const QString sha256 = Hashing::sha256Hex(bytes);
    const QString key = sha256 + u'/' + QString::number(bytes.size());
    {
        std::lock_guard lock(m_mutex);
        if (const BlobRef same = m_seeded.value(key).lock()) return same;
    }
    const QString path = newPath();
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throwFileError(path);
    try {
        writeAll(fd, bytes.data(), size_t(bytes.size()), 0, path);
    } catch (...) {
        ::close(fd);
        ::unlink(native(path).constData());
        throw;
    }
    ::close(fd);
    const BlobRef blob = adopt(path, bytes.size(), sha256);
    std::lock_guard lock(m_mutex);
    m_seeded.insert(key, blob);
    if (m_seeded.size() % 64 == 0) {
        // Now and then, forget the contents that are gone.
        m_seeded.removeIf([](const auto &entry) { return entry.value().expired(); });
    }
    return blob;
}

BlobRef ContentStore::addFile(const QString &source) {
    const QString path = newPath();
    if (!QFile::copy(source, path)) throw std::runtime_error("cannot copy " + source.toStdString());
    const Hashing::FileDigest digest = Hashing::sha256HexOfFile(path);
    return adopt(path, digest.size, digest.sha256);
}

// ---- UploadSpool

UploadSpool::UploadSpool(std::shared_ptr<ContentStore> store)
    : m_store(std::move(store)) {}

UploadSpool::~UploadSpool() {
    clear();
}

int UploadSpool::file() {
    if (m_fd >= 0) return m_fd;
    if (m_path.isEmpty()) m_path = m_store->newPath();
    m_fd = ::open(native(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) throwFileError(m_path);
    return m_fd;
}

void UploadSpool::closeFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void UploadSpool::waitIdle(Call &call) {
    if (!call.heldLock) throw std::logic_error("waiting for an upload wants the route's lock");
    m_idle.wait(*call.heldLock, [this] { return !m_busy; });
}

UploadSpool::Chunk UploadSpool::receive(Call &call, qint64 limit, bool digest) {
    const int fd = file();
    const qint64 start = m_size;
    const qint64 room = std::max<qint64>(0, limit - start); // bytes of this chunk that are kept
    Hashing::Hasher whole = m_running.copy();
    std::optional<Hashing::Hasher> own;
    if (digest) own.emplace();
    const QString path = m_path;

    // One consumer writes the kept bytes, one hashes the chunk and one
    // carries the digest of the whole on, each on a thread of its own.
    std::vector<BlockPipe::Consumer> consumers;
    consumers.push_back([&](qint64 at, const char *data, size_t size) {
        const qint64 keep = std::clamp<qint64>(room - at, 0, qint64(size));
        if (keep > 0) writeAll(fd, data, size_t(keep), off_t(start + at), path);
    });
    if (own)
        consumers.push_back(
            [&](qint64, const char *data, size_t size) { own->update(QByteArrayView(data, qint64(size))); });
    consumers.push_back([&](qint64 at, const char *data, size_t size) {
        const qint64 keep = std::clamp<qint64>(room - at, 0, qint64(size));
        if (keep > 0) whole.update(QByteArrayView(data, keep));
    });

    Chunk chunk;
    m_busy = true;
    struct Idle {
        UploadSpool &spool;
        ~Idle() {
            spool.m_busy = false;
            spool.m_idle.notify_all();
        }
    } idle{*this};
    BlockPipe pipe(std::move(consumers));
    chunk.arrived = call.receiveBody([&](const char *data, size_t size) {
        pipe.push(data, size);
        chunk.length += qint64(size);
    });
    pipe.finish();
    chunk.fits = chunk.length <= room;
    if (own) chunk.sha256 = Hashing::hex(own->finish());
    m_pending = std::move(whole);
    m_pendingLength = chunk.length;
    return chunk;
}

void UploadSpool::accept(const Chunk &chunk) {
    if (!m_pending || m_pendingLength != chunk.length) throw std::logic_error("no such chunk received");
    m_running = std::move(*m_pending);
    m_pending.reset();
    m_size += chunk.length;
}

QString UploadSpool::sha256() const {
    return Hashing::hex(m_running.copy().finish());
}

BlobRef UploadSpool::seal() {
    const int fd = file();
    // Refused chunks may have left bytes past the accepted ones.
    if (::ftruncate(fd, off_t(m_size)) != 0) throwFileError(m_path);
    closeFile();
    const QString path = std::exchange(m_path, QString());
    return m_store->adopt(path, m_size, sha256());
}

void UploadSpool::clear() {
    closeFile();
    if (!m_path.isEmpty()) ::unlink(native(m_path).constData());
    m_path.clear();
    m_size = 0;
    m_running = Hashing::Hasher();
    m_pending.reset();
}

// ---- Answers

void sendContent(httplib::Response &response, const BlobRef &blob, qint64 first, qint64 length,
                 const char *contentType) {
    if (!blob || length <= 0) {
        response.set_content(std::string(), contentType);
        return;
    }
    struct Reader {
        BlobRef blob;
        int fd = -1;
        std::vector<char> buffer;
        ~Reader() {
            if (fd >= 0) ::close(fd);
        }
    };
    auto reader = std::make_shared<Reader>();
    reader->blob = blob;
    reader->fd = ::open(native(blob->path()).constData(), O_RDONLY | O_CLOEXEC);
    if (reader->fd < 0) throwFileError(blob->path());
    reader->buffer.resize(size_t(std::min<qint64>(length, blockSize)));
    response.set_content_provider(
        size_t(length), contentType, [reader, first](size_t offset, size_t left, httplib::DataSink &sink) {
            const size_t want = std::min(left, reader->buffer.size());
            const ssize_t got = readAt(reader->fd, reader->buffer.data(), want, off_t(first) + off_t(offset));
            return got > 0 && sink.write(reader->buffer.data(), size_t(got));
        });
}

} // namespace nubo::testserver
