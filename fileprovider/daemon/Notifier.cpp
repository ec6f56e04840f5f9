/*
 * Queues invalidations for the kernel and sends them, in the order they were queued, from one
 * thread. entry() and inode() only add a job under the mutex and wake run(), so they do not wait
 * for the kernel. The session must outlive this object, as the destructor still sends what is
 * queued.
 */
#include "fileprovider/daemon/Notifier.h"

namespace nubo::fphost {

// The thread uses the mutex, the queue and the flag at once, so m_thread has to stay the last
// member declared.
Notifier::Notifier(fuse_session *session)
    : m_session(session)
    , m_thread([this] { run(); }) {}

Notifier::~Notifier() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

// An empty name would be taken for an inode job by run().
void Notifier::entry(fuse_ino_t parent, QByteArray name) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({parent, std::move(name), false});
    }
    m_wake.notify_one();
}

void Notifier::inode(fuse_ino_t ino, bool contents) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({ino, {}, contents});
    }
    m_wake.notify_one();
}

void Notifier::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            // Reached with an empty queue only when the end was asked for, so jobs queued before
            // are sent first.
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // An entry or inode the kernel no longer holds answers ENOENT: nothing to forget.
        if (job.name.isEmpty())
            fuse_lowlevel_notify_inval_inode(m_session, job.ino, job.contents ? 0 : -1, 0);
        else
            fuse_lowlevel_notify_inval_entry(m_session, job.ino, job.name.constData(), size_t(job.name.size()));
    }
}

} // namespace nubo::fphost
