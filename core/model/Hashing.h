#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace nubo {

// SHA-256 digests of bytes and files, as 64 lower-case hexadecimal digits.
class Hashing {
public:
    // Files are read in chunks of this size at most.
    static constexpr qint64 chunkSize = 1 << 20;

    // A running SHA-256 state the caller feeds and finishes.
    class Hasher {
    public:
        Hasher();
        ~Hasher();
        Hasher(Hasher &&) noexcept;
        Hasher &operator=(Hasher &&) noexcept;

        // An independent hasher holding the same running state: finishing one
        // leaves the other free to go on.
        Hasher copy() const;

        void update(QByteArrayView bytes);
        // The 32-byte digest; the hasher starts over afterwards.
        QByteArray finish();

    private:
        struct State;
        std::unique_ptr<State> m_state;
    };

    struct FileDigest {
        QString sha256;
        qint64 size = 0;
    };

    static QString sha256Hex(QByteArrayView bytes);
    // A finished digest as lower-case hexadecimal.
    static QString hex(QByteArrayView digest);

    // The digest of the whole file. Throws std::system_error when the file
    // cannot be opened or read, CancelledError when `token` is cancelled
    // (checked before each read). A file that shrinks meanwhile ends at its new end.
    static FileDigest sha256HexOfFile(const QString &path,
                                      const CancellationToken &token = CancellationToken::none());
    // Feeds the first `length` bytes of the file (all of it when absent) into
    // `into` without finishing it; returns the number of bytes fed.
    static qint64 sha256HexOfFile(const QString &path, std::optional<qint64> length, Hasher &into,
                                  const CancellationToken &token = CancellationToken::none());
};

// URL-safe Base64 without padding, and back (absent when the text is not valid).
QString base64URL(QByteArrayView bytes);
std::optional<QByteArray> fromBase64URL(QStringView text);

} // namespace nubo
