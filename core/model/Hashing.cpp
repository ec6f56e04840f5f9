#include "core/model/Hashing.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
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

private:
    int m_fd = -1;
};

} // namespace

qint64 Hashing::sha256HexOfFile(const QString &path, std::optional<qint64> length, Hasher &into,
                                const CancellationToken &token) {
    ReadOnlyFile file(path);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        token.throwIfCancelled();
        const qint64 want = length ? std::min(*length - total, chunkSize) : chunkSize;
        if (want <= 0) break;
        const qint64 count = file.read(buffer.data(), want);
        if (count == 0) break;
        into.update(QByteArrayView(buffer.constData(), count));
        total += count;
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
