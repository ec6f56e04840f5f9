#include "core/model/Hashing.h"

#include <QFile>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nubo {

struct Hashing::Hasher::State {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
    void start() {
        if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
};

Hashing::Hasher::Hasher()
    : m_state(std::make_unique<State>()) {
    m_state->start();
}

Hashing::Hasher::~Hasher() = default;
Hashing::Hasher::Hasher(Hasher &&) noexcept = default;
Hashing::Hasher &Hashing::Hasher::operator=(Hasher &&) noexcept = default;

Hashing::Hasher Hashing::Hasher::copy() const {
    Hasher twin;
    if (EVP_MD_CTX_copy_ex(twin.m_state->context, m_state->context) != 1)
        throw std::runtime_error("SHA-256 state cannot be copied");
    return twin;
}

void Hashing::Hasher::update(QByteArrayView bytes) {
    EVP_DigestUpdate(m_state->context, bytes.data(), static_cast<size_t>(bytes.size()));
}

QByteArray Hashing::Hasher::finish() {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.truncate(static_cast<qsizetype>(length));
    m_state->start();
    return digest;
}

QString Hashing::sha256Hex(QByteArrayView bytes) {
    Hasher hasher;
    hasher.update(bytes);
    return hex(hasher.finish());
}

QString Hashing::hex(QByteArrayView digest) {
    return QString::fromLatin1(digest.toByteArray().toHex());
}

namespace {

// A file open for reading, closed on every way out (errors from closing are ignored).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path) {
        const QByteArray native = QFile::encodeName(path);
        do {
            m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) throw std::system_error(errno, std::generic_category(), native.toStdString());
    }
    ~ReadOnlyFile() { ::close(m_fd); }
    ReadOnlyFile(const ReadOnlyFile &) = delete;
    ReadOnlyFile &operator=(const ReadOnlyFile &) = delete;

    // Up to `size` bytes into `buffer`; 0 at the end of the file.
    qint64 read(char *buffer, qint64 size) {
        ssize_t count;
        do {
            count = ::read(m_fd, buffer, static_cast<size_t>(size));
        } while (count < 0 && errno == EINTR);
        if (count < 0) throw std::system_error(errno, std::generic_category(), "read");
        return count;
    }

    // The size the file has now; 0 for what is not a regular file.
    qint64 size() const {
        struct stat status {};
        return ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode) ? qint64(status.st_size) : 0;
    }

private:
    int m_fd = -1;
};

// Hands out a file's bytes chunk by chunk, up to `length` when given. Beyond
// two chunks a thread of its own reads a few chunks ahead, so that copying
// the bytes out of the page cache overlaps their digest instead of adding
// to it (about a quarter of a large file's hashing time); smaller files are
// read in line, where starting a thread would cost more than it saves.
// A read's failure is thrown by next() in the order of the chunks.
class ChunksAhead {
public:
    ChunksAhead(ReadOnlyFile &file, std::optional<qint64> length)
        : m_file(file)
        , m_length(length) {
        const bool ahead =
            file.size() > 2 * Hashing::chunkSize && (!length || *length > 2 * Hashing::chunkSize);
        for (int i = 0; i < (ahead ? depth : 1); ++i)
            m_slots[i] = QByteArray(Hashing::chunkSize, Qt::Uninitialized);
        if (ahead) m_reader = std::thread([this] { readAhead(); });
    }
    ~ChunksAhead() {
        if (!m_reader.joinable()) return;
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_reader.join();
    }
    ChunksAhead(const ChunksAhead &) = delete;
    ChunksAhead &operator=(const ChunksAhead &) = delete;

    // The next chunk, valid until the following call; empty at the end.
    QByteArrayView next() {
        if (!m_reader.joinable()) {
            const qint64 count = readOne(m_slots[0]);
            return QByteArrayView(m_slots[0].constData(), count);
        }
        std::unique_lock lock(m_mutex);
        if (m_holding) {
            // The caller is done with the chunk handed out last: its slot is free again.
            m_holding = false;
            ++m_taken;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [this] { return m_filled > m_taken || m_ended; });
        if (m_filled == m_taken) {
            if (m_error) std::rethrow_exception(m_error);
            return {};
        }
        m_holding = true;
        const int slot = int(m_taken % depth);
        return QByteArrayView(m_slots[slot].constData(), m_counts[slot]);
    }

private:
    static constexpr int depth = 4;

    // One chunk read into `slot`: its byte count, 0 at the end.
    qint64 readOne(QByteArray &slot) {
        const qint64 want = m_length ? std::min(*m_length - m_read, Hashing::chunkSize) : Hashing::chunkSize;
        if (want <= 0) return 0;
        const qint64 count = m_file.read(slot.data(), want);
        m_read += count;
        return count;
    }

    void readAhead() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            // The slot the caller holds stays out of reach: at most depth - 1 ahead of it.
            m_changed.wait(lock, [this] { return m_stop || m_filled - m_taken < depth; });
            if (m_stop) return;
            const int slot = int(m_filled % depth);
            lock.unlock();
            qint64 count = 0;
            std::exception_ptr error;
            try {
                count = readOne(m_slots[slot]);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (count == 0) {
                m_error = error;
                m_ended = true;
            } else {
                m_counts[slot] = count;
                ++m_filled;
            }
            m_changed.notify_all();
            if (m_ended) return;
        }
    }

    ReadOnlyFile &m_file;
    const std::optional<qint64> m_length;
    qint64 m_read = 0; // by whichever thread reads: the reader, or the caller in line
    std::array<QByteArray, depth> m_slots;
    std::array<qint64, depth> m_counts{};
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_filled = 0; // chunks read
    qint64 m_taken = 0;  // chunks the caller is done with
    bool m_holding = false;
    bool m_ended = false;
    bool m_stop = false;
    std::exception_ptr m_error;
};

} // namespace

qint64 Hashing::sha256HexOfFile(const QString &path, std::optional<qint64> length, Hasher &into,
                                const CancellationToken &token) {
    ReadOnlyFile file(path);
    ChunksAhead chunks(file, length);
    qint64 total = 0;
    for (;;) {
        token.throwIfCancelled();
        const QByteArrayView chunk = chunks.next();
        if (chunk.isEmpty()) break;
        into.update(chunk);
        total += chunk.size();
    }
    return total;
}

Hashing::FileDigest Hashing::sha256HexOfFile(const QString &path, const CancellationToken &token) {
    Hasher hasher;
    const qint64 size = sha256HexOfFile(path, std::nullopt, hasher, token);
    return {hex(hasher.finish()), size};
}

QString base64URL(QByteArrayView bytes) {
    return QString::fromLatin1(
        bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> fromBase64URL(QStringView text) {
    QByteArray standard = text.toUtf8();
    standard.replace('-', '+').replace('_', '/');
    while (standard.size() % 4 != 0)
        standard += '=';
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(standard, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded;
}

} // namespace nubo
