/*
 * Holds the state of one request under a mutex. Methods that report a change release the lock
 * before calling notify(), so the observer may read the progress back. Cancellation is final:
 * nothing resets it.
 */
#include "platform/fileprovider/Progress.h"

namespace nubo::fp {

Progress::Progress(qint64 totalUnitCount)
    : m_total(totalUnitCount) {}

qint64 Progress::totalUnitCount() const {
    std::lock_guard lock(m_mutex);
    return m_total;
}

// Does not call the observer, which sees the new total at the next reported change.
void Progress::setTotalUnitCount(qint64 count) {
    std::lock_guard lock(m_mutex);
    m_total = count;
}

qint64 Progress::completedUnitCount() const {
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void Progress::setCompletedUnitCount(qint64 count) {
    {
        std::lock_guard lock(m_mutex);
        m_completed = count;
    }
    notify();
}

void Progress::addCompletedUnits(qint64 count) {
    {
        std::lock_guard lock(m_mutex);
        m_completed += count;
    }
    notify();
}

QString Progress::fileInProgress() const {
    std::lock_guard lock(m_mutex);
    return m_file;
}

void Progress::setFileInProgress(const QString &path) {
    {
        std::lock_guard lock(m_mutex);
        // Naming the same file again keeps its checked mark and reports nothing.
        if (m_file == path) return;
        m_file = path;
        m_fileChecked = false;
    }
    notify();
}

bool Progress::isFileChecked() const {
    std::lock_guard lock(m_mutex);
    return m_fileChecked;
}

void Progress::setFileChecked() {
    {
        std::lock_guard lock(m_mutex);
        if (m_file.isEmpty() || m_fileChecked) return;
        m_fileChecked = true;
    }
    notify();
}

void Progress::setObserver(std::function<void()> observer) {
    std::lock_guard lock(m_mutex);
    // Held by shared pointer so that notify() can call it unlocked while another thread replaces
    // it; a replaced observer may therefore still finish a call.
    m_observer = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
}

void Progress::notify() const {
    std::shared_ptr<const std::function<void()>> observer;
    {
        std::lock_guard lock(m_mutex);
        observer = m_observer;
    }
    if (observer) (*observer)();
}

void Progress::setCancellationHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(m_mutex);
        // Testing and storing under one lock means a handler racing with cancel() is either stored
        // in time for it or run below. Before cancellation, a new handler replaces the previous
        // one.
        if (!m_cancelled) {
            m_onCancel = std::move(handler);
            return;
        }
    }
    if (handler) handler();
}

void Progress::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) return;
        m_cancelled = true;
        // Moving the handler out also releases what it captured once this call ends.
        handler = std::exchange(m_onCancel, {});
    }
    if (handler) handler();
}

bool Progress::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

} // namespace nubo::fp
