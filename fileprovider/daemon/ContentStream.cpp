#include "fileprovider/daemon/ContentStream.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace nubo::fphost {

void replyFromFile(fuse_req_t req, int fd, size_t size, off_t offset) {
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    buffer.buf[0].flags = fuse_buf_flags(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = fd;
    buffer.buf[0].pos = offset;
    fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
}

ContentStream::ContentStream(qint64 size)
    : m_size(size) {}

ContentStream::~ContentStream() {
    if (m_fd >= 0) ::close(m_fd);
}

void ContentStream::landed(const QString &file, qint64 count) {
    std::vector<Read> now;
    std::vector<Completion<void>> ready;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::landing) return;
        if (m_fd < 0) {
            if (file.isEmpty()) return;
            // The descriptor follows the file through its renames once it is
            // complete (it stays in the same file system), so reads after the
            // end still read the checked bytes.
            m_fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0) return;
            ready.swap(m_ready);
        }
        if (count <= m_landed) {
            if (ready.empty()) return;
        } else {
            m_landed = count;
        }
        std::vector<Read> later;
        for (const Read &read : m_waiting)
            (inAlready(read) ? now : later).push_back(read);
        m_waiting.swap(later);
    }
    resolveReady(ready);
    for (const Read &read : now)
        answer(read, State::landing);
}

void ContentStream::checked() {
    std::vector<Read> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::landing || m_fd < 0 || m_landed != m_size) return;
        m_checked = true;
        waiting.swap(m_waiting);
    }
    // Still answered by copy while the file is flushed: moving its pages
    // would wait for their write-back.
    for (const Read &read : waiting)
        answer(read, State::landing);
}

void ContentStream::finish(std::exception_ptr failure) {
    std::vector<Read> waiting;
    std::vector<Completion<void>> ready;
    State state = State::done;
    {
        std::unique_lock answering(m_answering);
        std::lock_guard lock(m_mutex);
        if (m_ended) return;
        m_ended = true;
        m_failure = failure;
        if (m_state == State::landing) {
            // Bytes that passed their check stay readable whatever became of their placement.
            m_state = state = failure && !m_checked ? State::failed : State::done;
            waiting.swap(m_waiting);
        }
        ready.swap(m_ready);
    }
    resolveReady(ready);
    for (const Read &read : waiting)
        answer(read, state);
}

Completion<void> ContentStream::whenReady() {
    Completion<void> ready;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::landing && m_fd < 0) {
            m_ready.push_back(ready);
            return ready;
        }
    }
    ready.resolve();
    return ready;
}

bool ContentStream::ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::exception_ptr ContentStream::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

int ContentStream::duplicate() const {
    std::lock_guard lock(m_mutex);
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

bool ContentStream::openedEarly() const {
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

void ContentStream::read(fuse_req_t req, size_t size, off_t offset) {
    const Read read{req, size, offset};
    State state = State::landing;
    {
        std::lock_guard lock(m_mutex);
        state = m_state;
        if (state == State::landing && !inAlready(read)) {
            m_waiting.push_back(read);
            return;
        }
    }
    answer(read, state);
}

bool ContentStream::inAlready(const Read &read) const {
    // The read that reaches the last byte is the one that hears whether the
    // whole file is right: it waits for the check.
    const qint64 end = qint64(read.offset) + qint64(read.size);
    return m_fd >= 0 && (m_checked || (end < m_size && end <= m_landed));
}

void ContentStream::answer(const Read &read, State state) {
    if (state == State::failed) {
        fuse_reply_err(read.req, EIO);
        return;
    }
    if (state == State::done) {
        // m_fd is set before the end or never changes again: no lock needed.
        if (m_fd < 0) {
            fuse_reply_err(read.req, EIO);
            return;
        }
        replyFromFile(read.req, m_fd, read.size, read.offset);
        return;
    }
    // While the contents land, a short read would look like the end of the
    // file: the bytes are read here and answered only when all are there.
    {
        std::shared_lock answering(m_answering);
        bool waits = false;
        bool checked = false;
        {
            std::lock_guard lock(m_mutex);
            state = m_state;
            checked = m_checked;
        }
        if (state == State::landing) {
            // Once the whole file is checked, a read past its end gets what there is.
            const size_t wanted =
                checked ? size_t(std::clamp<qint64>(m_size - qint64(read.offset), 0, qint64(read.size)))
                        : read.size;
            QByteArray bytes(qsizetype(wanted), Qt::Uninitialized);
            size_t got = 0;
            while (got < wanted) {
                const ssize_t n =
                    ::pread(m_fd, bytes.data() + got, wanted - got, off_t(read.offset) + off_t(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += size_t(n);
            }
            if (got == wanted) {
                fuse_reply_buf(read.req, bytes.constData(), wanted);
                return;
            }
            std::lock_guard lock(m_mutex);
            state = m_state;
            if (state == State::landing) {
                m_waiting.push_back(read);
                waits = true;
            }
        }
        if (waits) return;
    }
    answer(read, state);
}

void ContentStream::resolveReady(std::vector<Completion<void>> &ready) {
    for (const Completion<void> &waiter : ready)
        waiter.resolve();
    ready.clear();
}

} // namespace nubo::fphost
