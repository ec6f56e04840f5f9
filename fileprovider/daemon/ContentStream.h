#pragma once

#include "fileprovider/daemon/Fuse.h"
#include "platform/Completion.h"

#include <QString>

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace nubo::fphost {

// Answers a read with `size` bytes of the local file `fd` at `offset`,
// spliced where the kernel can.
void replyFromFile(fuse_req_t req, int fd, size_t size, off_t offset);

// A file's contents while its fetch writes them, so that a reader need not
// wait for the whole file: a read of bytes already written is answered from
// the file being written, a read of bytes still to come waits for them, and a
// read that reaches the file's last byte waits until the whole file is in and
// its digest checked. When the fetch fails, every read still waiting and
// every later one fails with EIO.
//
// Shared by the fetch (its progress comes on the extension's threads, its end
// on the file system's thread), by the handles opened meanwhile and by the
// session's threads that read through them; thread-safe.
class ContentStream {
public:
    // `size`: the size the file is known by, which the fetch must announce.
    explicit ContentStream(qint64 size);
    ~ContentStream();
    ContentStream(const ContentStream &) = delete;
    ContentStream &operator=(const ContentStream &) = delete;

    qint64 size() const { return m_size; }

    // The fetch writes the contents into `file`, whose first `count` bytes
    // are written. The first such news opens the file (reads can begin; a
    // file that cannot be opened leaves the stream to wait for the end).
    void landed(const QString &file, qint64 count);
    // The fetch has all of the file and its digest checked, and goes on to
    // flush and place it: every read is answered from it from now on, the
    // last byte's too. Nothing changes unless the whole file landed in the
    // open file.
    void checked();
    // The fetch ended: `failure` is null when the contents are in and
    // checked. Answers every read still waiting. After checked(), a failure
    // (to place the contents) is kept for failure() but reads go on being
    // answered with the checked bytes.
    void finish(std::exception_ptr failure);

    // Resolved once reads can begin or the fetch has ended, whichever is first.
    Completion<void> whenReady();
    bool ended() const;
    // How the fetch failed; null while it runs or when it succeeded.
    std::exception_ptr failure() const;
    // A descriptor of its own for the file being written; -1 when it is not open.
    int duplicate() const;
    // Whether the file was open before the fetch ended: reads may have been
    // answered from it. Once finish() has returned, no such answer is still
    // on its way, so that dropping the kernel's pages of a failed fetch then
    // drops them all.
    bool openedEarly() const;

    // Answers a read now, or once its bytes are in (any thread).
    void read(fuse_req_t req, size_t size, off_t offset);

private:
    struct Read {
        fuse_req_t req;
        size_t size;
        off_t offset;
    };
    enum class State { landing, done, failed };

    // Under the lock: whether a read can be answered while the contents land.
    bool inAlready(const Read &read) const;
    // Outside the lock: answers `read` in `state`; a read whose bytes turn
    // out not to be there yet waits again.
    void answer(const Read &read, State state);
    void resolveReady(std::vector<Completion<void>> &ready);

    const qint64 m_size;
    // Held shared by each answer made while the contents land, and whole by
    // finish(); taken before m_mutex.
    std::shared_mutex m_answering;
    mutable std::mutex m_mutex;
    State m_state = State::landing;
    bool m_checked = false;
    bool m_ended = false;
    int m_fd = -1;
    qint64 m_landed = 0;
    std::exception_ptr m_failure;
    std::vector<Read> m_waiting;
    std::vector<Completion<void>> m_ready;
};

} // namespace nubo::fphost
