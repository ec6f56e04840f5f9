#pragma once

#include "platform/Completion.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nubo {

// A multi-subscriber value stream. The owner yields values from any thread;
// every subscriber gets every value, in order, in its own unbounded buffer,
// and reads it on its own thread. The stream ends normally (finish) or with
// an error (fail); a subscriber that goes away is removed.
template <class T> class Stream {
    struct Subscriber {
        std::mutex mutex;
        std::deque<T> buffer;
        bool ended = false;
        std::exception_ptr error;
        std::optional<Completion<void>> wake;
        // Callback subscribers: values are posted to the receiver's thread.
        // The receiver is cleared under its lock when it starts to die (its
        // posted events are removed only later), so a value yielded on another
        // thread is either posted before that, and dropped with the receiver,
        // or not posted at all.
        std::mutex receiverMutex;
        QObject *receiver = nullptr;
        std::function<void(const T &)> onValue;
        std::function<void(std::exception_ptr)> onEnd;
        bool callbackMode = false;
        // Cleared on removal: a callback already on its way is then dropped.
        std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);

        void push(const T &value) {
            if (callbackMode) {
                postCallback([cb = onValue, value] { cb(value); });
                return;
            }
            std::optional<Completion<void>> toWake;
            {
                std::lock_guard lock(mutex);
                buffer.push_back(value);
                toWake = std::exchange(wake, std::nullopt);
            }
            if (toWake) toWake->resolve();
        }
        void end(std::exception_ptr e) {
            if (callbackMode) {
                if (onEnd) postCallback([cb = onEnd, e] { cb(e); });
                return;
            }
            std::optional<Completion<void>> toWake;
            {
                std::lock_guard lock(mutex);
                ended = true;
                error = e;
                toWake = std::exchange(wake, std::nullopt);
            }
            if (toWake) toWake->resolve();
        }
        // The subscriber was removed: nothing more reaches its callbacks, and a
        // read still waiting ends as at the stream's end.
        void close() {
            active->store(false);
            std::optional<Completion<void>> toWake;
            {
                std::lock_guard lock(mutex);
                ended = true;
                toWake = std::exchange(wake, std::nullopt);
            }
            if (toWake) toWake->resolve();
        }
        void receiverDestroyed() {
            active->store(false);
            std::lock_guard lock(receiverMutex);
            receiver = nullptr;
        }
        void postCallback(std::function<void()> fn) {
            std::lock_guard lock(receiverMutex);
            if (!receiver) return;
            QMetaObject::invokeMethod(
                receiver,
                [alive = active, fn = std::move(fn)] {
                    if (alive->load()) fn();
                },
                Qt::QueuedConnection);
        }
    };

    struct Shared {
        std::mutex mutex;
        std::map<QUuid, std::shared_ptr<Subscriber>> subscribers;
        std::optional<T> current;
        bool ended = false;
        std::exception_ptr error;
    };

public:
    // A subscription read with co_await next(); removed from the stream when
    // destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&) noexcept = default;
        Subscription &operator=(Subscription &&other) noexcept {
            if (this != &other) {
                cancel();
                m_shared = std::move(other.m_shared);
                m_sub = std::move(other.m_sub);
                m_id = other.m_id;
            }
            return *this;
        }
        ~Subscription() { cancel(); }

        // The next value; std::nullopt once the stream has finished; throws
        // the stream's error once it has failed.
        QCoro::Task<std::optional<T>> next() {
            auto sub = m_sub;
            if (!sub) co_return std::nullopt;
            for (;;) {
                Completion<void> wake;
                {
                    std::lock_guard lock(sub->mutex);
                    if (!sub->buffer.empty()) {
                        T value = std::move(sub->buffer.front());
                        sub->buffer.pop_front();
                        co_return value;
                    }
                    if (sub->ended) {
                        if (sub->error) std::rethrow_exception(sub->error);
                        co_return std::nullopt;
                    }
                    sub->wake = wake;
                }
                co_await wake;
            }
        }

        // Values already buffered, without waiting.
        std::optional<T> tryNext() {
            if (!m_sub) return std::nullopt;
            std::lock_guard lock(m_sub->mutex);
            if (m_sub->buffer.empty()) return std::nullopt;
            T value = std::move(m_sub->buffer.front());
            m_sub->buffer.pop_front();
            return value;
        }

        QUuid id() const { return m_id; }

        // Leaves the stream; a next() still waiting ends with std::nullopt.
        void cancel() {
            if (auto shared = m_shared.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->subscribers.erase(m_id);
            }
            if (m_sub) m_sub->close();
            m_shared.reset();
            m_sub.reset();
        }

    private:
        friend class Stream;
        std::weak_ptr<Shared> m_shared;
        std::shared_ptr<Subscriber> m_sub;
        QUuid m_id;
    };

    Stream()
        : m_shared(std::make_shared<Shared>()) {}
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
    ~Stream() { finish(); }

    // Registers a subscriber under a new UUID; with `currentFirst` it starts
    // with the newest value yielded so far. Subscribing to an ended stream
    // gives a subscription that ends at once.
    Subscription subscribe(bool currentFirst = false) {
        auto sub = std::make_shared<Subscriber>();
        Subscription subscription;
        subscription.m_sub = sub;
        subscription.m_shared = m_shared;
        subscription.m_id = QUuid::createUuid();
        std::lock_guard lock(m_shared->mutex);
        if (currentFirst && m_shared->current) sub->buffer.push_back(*m_shared->current);
        if (m_shared->ended) {
            sub->ended = true;
            sub->error = m_shared->error;
        } else {
            m_shared->subscribers.emplace(subscription.m_id, sub);
        }
        return subscription;
    }

    // Delivers every value to `onValue` on `receiver`'s thread, and the end to
    // `onEnd` (null error when finished normally); removed when `receiver` is
    // destroyed. Returns the registration's id for unsubscribe().
    QUuid subscribe(QObject *receiver, std::function<void(const T &)> onValue,
                    std::function<void(std::exception_ptr)> onEnd = {}, bool currentFirst = false) {
        auto sub = std::make_shared<Subscriber>();
        sub->callbackMode = true;
        sub->receiver = receiver;
        sub->onValue = std::move(onValue);
        sub->onEnd = std::move(onEnd);
        const QUuid id = QUuid::createUuid();
        std::weak_ptr<Shared> weak = m_shared;
        std::weak_ptr<Subscriber> weakSub = sub;
        QObject::connect(receiver, &QObject::destroyed, [weak, weakSub, id] {
            if (auto s = weakSub.lock()) s->receiverDestroyed();
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->subscribers.erase(id);
            }
        });
        std::lock_guard lock(m_shared->mutex);
        if (currentFirst && m_shared->current) sub->push(*m_shared->current);
        if (m_shared->ended)
            sub->end(m_shared->error);
        else
            m_shared->subscribers.emplace(id, sub);
        return id;
    }

    // No callback of `id` runs once this returns on the receiver's thread.
    void unsubscribe(const QUuid &id) {
        std::shared_ptr<Subscriber> sub;
        {
            std::lock_guard lock(m_shared->mutex);
            auto found = m_shared->subscribers.find(id);
            if (found == m_shared->subscribers.end()) return;
            sub = found->second;
            m_shared->subscribers.erase(found);
        }
        sub->close();
    }

    void yield(const T &value) {
        std::vector<std::shared_ptr<Subscriber>> targets;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->ended) return;
            m_shared->current = value;
            targets.reserve(m_shared->subscribers.size());
            for (auto &[id, sub] : m_shared->subscribers)
                targets.push_back(sub);
        }
        for (auto &sub : targets)
            sub->push(value);
    }

    void finish() { end(nullptr); }
    void fail(std::exception_ptr error) { end(std::move(error)); }

    std::optional<T> current() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->current;
    }
    int subscriberCount() const {
        std::lock_guard lock(m_shared->mutex);
        return static_cast<int>(m_shared->subscribers.size());
    }
    bool isEnded() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->ended;
    }

private:
    void end(std::exception_ptr error) {
        std::map<QUuid, std::shared_ptr<Subscriber>> targets;
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->ended) return;
            m_shared->ended = true;
            m_shared->error = error;
            targets.swap(m_shared->subscribers);
        }
        for (auto &[id, sub] : targets)
            sub->end(error);
    }

    std::shared_ptr<Shared> m_shared;
};

} // namespace nubo
