#pragma once

// File contents of the drive, kept on disk rather than in memory, so that a
// large file costs the server no more memory than a small one:
//
// - A stored content (`Blob`) is an immutable file with its size and SHA-256.
//   Every version made from another (a copy, a restore) shares its content,
//   and so do seeded files with the same bytes; the file goes with the last
//   holder.
// - An upload's bytes (`UploadSpool`) are written to a file of their own as
//   each chunk's body arrives, hashed while they stream, and that file becomes
//   stored content, where it lies, when the upload completes.
// - Answers (`sendContent`) read the file in large blocks as the client takes
//   them.

#include "core/model/Hashing.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

class QTemporaryDir;

namespace httplib {
struct Response;
}

namespace nubo::testserver {

struct Call;

// One stored content: a file that nothing writes any more, removed when the
// last reference goes.
class Blob {
public:
    Blob(QString path, qint64 size, QString sha256);
    ~Blob();
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    const QString &path() const { return m_path; }
    qint64 size() const { return m_size; }
    // 64 lower-case hexadecimal digits.
    const QString &sha256() const { return m_sha256; }
    // The whole content (small files: seeds, texts the server searches).
    QByteArray readAll() const;

private:
    QString m_path;
    qint64 m_size;
    QString m_sha256;
};
using BlobRef = std::shared_ptr<const Blob>;

// The folder where a server keeps its contents (a private temporary folder,
// made at the first content and removed with the store; see folderTemplate).
// Thread-safe.
class ContentStore {
public:
    ContentStore();
    ~ContentStore();
    ContentStore(const ContentStore &) = delete;
    ContentStore &operator=(const ContentStore &) = delete;

    // The content of `bytes`: the one already made from the same bytes while it
    // lives, else a new one.
    BlobRef add(QByteArrayView bytes);
    // A copy of the local file at `path`.
    BlobRef addFile(const QString &path);

    // A fresh path in the store's folder, for a file on its way to being stored.
    QString newPath();
    // Takes the finished file at `path` as stored content.
    BlobRef adopt(const QString &path, qint64 size, const QString &sha256);

    // Where temporary folders for transfers go: memory-backed storage
    // ("/dev/shm") where the system has it, else the temporary folder; a
    // QTemporaryDir template.
    static QString folderTemplate();

private:
    std::mutex m_mutex;
    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_serial = 0;
    QHash<QString, std::weak_ptr<const Blob>> m_seeded; // "<sha256>/<size>" -> content made by add()
};

// The bytes of one upload session, in a file of the store, as its chunks
// arrive. One chunk is received at a time; a second call for the same upload
// waits (waitIdle) until the first has been decided. The caller holds its
// drive lock around every call (Call::heldLock); receive() lets it go while
// the body arrives.
class UploadSpool {
public:
    explicit UploadSpool(std::shared_ptr<ContentStore> store);
    ~UploadSpool();
    UploadSpool(const UploadSpool &) = delete;
    UploadSpool &operator=(const UploadSpool &) = delete;

    // Bytes accepted so far (kept after seal(), as the upload's record shows them).
    qint64 size() const { return m_size; }
    bool busy() const { return m_busy; }
    // Waits, with the call's drive lock let go, until no chunk is arriving.
    void waitIdle(Call &call);

    struct Chunk {
        bool arrived = false; // false: the connection failed before the end of the body
        qint64 length = 0;
        QString sha256;   // of every byte of the body; empty when not asked for
        bool fits = true; // false: the body goes beyond `limit`; what lies beyond is not kept
    };
    // Receives the call's body as the chunk that follows the accepted bytes,
    // keeping at most `limit` bytes in all, and hashing it (chunk digest when
    // `digest`, and the running digest of the whole) while it streams in.
    // Nothing counts until accept(). Throws std::system_error when the file
    // cannot be written (the body is still read to its end).
    Chunk receive(Call &call, qint64 limit, bool digest);
    // The chunk just received becomes part of the upload.
    void accept(const Chunk &chunk);

    // SHA-256 of the accepted bytes.
    QString sha256() const;
    // The accepted bytes as stored content; the spool holds no file afterwards.
    BlobRef seal();
    // Drops every byte (an abort).
    void clear();

private:
    int file();
    void closeFile();

    std::shared_ptr<ContentStore> m_store;
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_busy = false;
    std::condition_variable m_idle;
    Hashing::Hasher m_running;                // has seen the accepted bytes
    std::optional<Hashing::Hasher> m_pending; // ...and the last chunk received
    qint64 m_pendingLength = 0;
};

// Answers `length` bytes of `blob` from byte `first`, read from its file in
// large blocks as the client takes them; the answer holds the content until
// it has gone out.
void sendContent(httplib::Response &response, const BlobRef &blob, qint64 first, qint64 length,
                 const char *contentType = "application/octet-stream");
inline void sendContent(httplib::Response &response, const BlobRef &blob) {
    sendContent(response, blob, 0, blob ? blob->size() : 0);
}

} // namespace nubo::testserver
