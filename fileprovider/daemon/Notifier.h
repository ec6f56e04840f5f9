#pragma once

#include "fileprovider/daemon/Fuse.h"

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace nubo::fphost {

// Tells the kernel to forget what it cached of entries and inodes. The calls
// run on a thread of their own: the kernel may hold a folder's lock while it
// waits for an answer of the file system, and an invalidation of that folder
// waits for the lock, so it must never be sent from a thread that answers.
class Notifier {
public:
    explicit Notifier(fuse_session *session);
    ~Notifier(); // sends what is queued, then ends the thread

    // The name in the folder (a negative entry included).
    void entry(fuse_ino_t parent, QByteArray name);
    // The inode's attributes, and with `contents` its cached pages.
    void inode(fuse_ino_t ino, bool contents);

private:
    struct Job {
        fuse_ino_t ino = 0;
        QByteArray name; // empty: an inode
        bool contents = false;
    };
    void run();

    fuse_session *m_session;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace nubo::fphost
