#include "platform/Cancellation.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace nubo {

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    CallbackId nextId = 1;
    std::map<CallbackId, std::function<void()>> callbacks;
    // The callback cancel() is running now, and on which thread.
    CallbackId running = 0;
    std::thread::id runningOn;
    std::condition_variable callbackDone;
    // A child's link to its parent, dropped when the child goes away so that
    // a long-lived parent does not collect callbacks of finished children.
    std::weak_ptr<State> parent;
    CallbackId parentCallback = 0;

    ~State() {
        if (auto p = parent.lock()) {
            std::lock_guard lock(p->mutex);
            p->callbacks.erase(parentCallback);
        }
    }

    // Runs the callbacks one at a time, outside the lock, each taken from the
    // map only when its turn comes: one removed meanwhile never runs.
    void cancel() {
        std::unique_lock lock(mutex);
        if (cancelled) return;
        cancelled = true;
        runningOn = std::this_thread::get_id();
        while (!callbacks.empty()) {
            auto first = callbacks.begin();
            running = first->first;
            std::function<void()> callback = std::move(first->second);
            callbacks.erase(first);
            lock.unlock();
            callback();
            callback = nullptr; // its captures go before a waiting remover returns
            lock.lock();
            running = 0;
            callbackDone.notify_all();
        }
    }

    // Removes a callback; one that another thread is running now is waited
    // for, so that nothing it uses goes away under it.
    void remove(CallbackId id) {
        std::unique_lock lock(mutex);
        if (callbacks.erase(id) > 0 || runningOn == std::this_thread::get_id()) return;
        callbackDone.wait(lock, [&] { return running != id; });
    }
};

CancellationToken::CancellationToken()
    : m_state(std::make_shared<State>()) {}
CancellationToken::CancellationToken(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

CancellationToken CancellationToken::none() {
    return CancellationToken(std::shared_ptr<State>());
}

void CancellationToken::cancel() const {
    if (m_state) m_state->cancel();
}

bool CancellationToken::isCancelled() const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

void CancellationToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

CancellationToken::CallbackId CancellationToken::onCancel(std::function<void()> callback) const {
    if (!m_state) return 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            const CallbackId id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancellationToken::removeCallback(CallbackId id) const {
    if (m_state && id != 0) m_state->remove(id);
}

CancellationToken CancellationToken::child() const {
    CancellationToken child;
    if (!m_state) return child;
    std::weak_ptr<State> weakChild = child.m_state;
    const CallbackId id = onCancel([weakChild] {
        if (auto c = weakChild.lock()) c->cancel();
    });
    if (id != 0) {
        child.m_state->parent = m_state;
        child.m_state->parentCallback = id;
    }
    return child;
}

CancelRegistration::CancelRegistration(CancellationToken token, std::function<void()> callback)
    : m_token(std::move(token))
    , m_id(m_token.onCancel(std::move(callback))) {}

CancelRegistration::~CancelRegistration() {
    m_token.removeCallback(m_id);
}

} // namespace nubo
