/*
 * Runs detached coroutines under one cancellation token and counts them, so that their owner can
 * stop them and wait until none is left. Spawning counts a task in and gives it a child of the
 * group's token; its end counts it out and, at zero, wakes the waiting stop() calls. Tasks share
 * ownership of the state and can therefore outlive the group object.
 */
#include "platform/TaskGroup.h"

#include "platform/Completion.h"
#include "platform/Log.h"

#include <mutex>
#include <vector>

namespace nubo {

struct TaskGroup::State {
    QString ownerName;
    CancellationToken token;
    mutable std::mutex mutex;
    int active = 0;
    bool stopped = false;
    std::vector<Completion<void>> idleWaiters;

    // Counts a task in; false once the group has stopped.
    bool admit() {
        // The check and the count share one lock with stop(), so no task slips in after stop() has
        // seen zero.
        std::lock_guard lock(mutex);
        if (stopped) return false;
        ++active;
        return true;
    }

    void taskEnded() {
        std::vector<Completion<void>> toWake;
        {
            std::lock_guard lock(mutex);
            // Waiters are moved out and resolved after unlocking, so that code they wake can lock
            // the mutex again.
            if (--active == 0) toWake.swap(idleWaiters);
        }
        for (auto &w : toWake)
            w.resolve();
    }
};

namespace {

// The parameters are taken by value to live in the coroutine's frame. That matters most for
// `body`: a lambda coroutine reads its captures from the lambda object, which must last until the
// task ends.
QCoro::Task<void> runDetached(std::shared_ptr<TaskGroup::State> state, QString name, TaskGroup::Body body,
                              CancellationToken token, QMetaObject::Connection ownerLink = {},
                              CancellationToken own = CancellationToken::none()) {
    try {
        const CancelRegistration link(own, [token] { token.cancel(); });
        co_await body(token);
    } catch (const CancelledError &) {
        // Ending on cancellation is the normal end of a stopped task.
    } catch (const std::exception &e) {
        qCWarning(lcApp, "task %s of %s failed: %s", qUtf8Printable(name), qUtf8Printable(state->ownerName),
                  e.what());
    } catch (...) {
        qCWarning(lcApp, "task %s of %s failed", qUtf8Printable(name), qUtf8Printable(state->ownerName));
    }
    // A long-lived owner does not collect the links of its finished tasks.
    QObject::disconnect(ownerLink);
    state->taskEnded();
}

} // namespace

TaskGroup::TaskGroup(QString ownerName)
    : m_state(std::make_shared<State>()) {
    m_state->ownerName = std::move(ownerName);
}

TaskGroup::~TaskGroup() {
    if (active() > 0)
        qCWarning(lcApp, "%s destroyed with %d task(s) still running", qUtf8Printable(m_state->ownerName),
                  active());
    cancelAll();
}

void TaskGroup::spawn(const QString &name, Body body) {
    // After a stop the body is dropped without running, and the caller is not told.
    if (!m_state->admit()) return;
    runDetached(m_state, name, std::move(body), m_state->token.child());
}

void TaskGroup::spawn(QObject *owner, const QString &name, Body body) {
    spawn(owner, name, CancellationToken::none(), std::move(body));
}

void TaskGroup::spawn(QObject *owner, const QString &name, CancellationToken own, Body body) {
    if (!m_state->admit()) return;
    // The task holds its owner weakly: the owner's end cancels it.
    CancellationToken token = m_state->token.child();
    QMetaObject::Connection link = QObject::connect(owner, &QObject::destroyed, [token] { token.cancel(); });
    runDetached(m_state, name, std::move(body), token, link, std::move(own));
}

QCoro::Task<void> TaskGroup::stop() {
    auto state = m_state;
    Completion<void> idle;
    {
        std::lock_guard lock(state->mutex);
        state->stopped = true;
        // Decided under the lock: the last task either has been counted out already or will find
        // this waiter.
        if (state->active == 0)
            idle.resolve();
        else
            state->idleWaiters.push_back(idle);
    }
    // Cancelled outside the lock, since a task may end right inside cancel() and lock the mutex in
    // taskEnded(). With two tasks the count goes 2, 1, 0, and the last one resolves `idle`.
    state->token.cancel();
    co_await idle;
}

void TaskGroup::cancelAll() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    m_state->token.cancel();
}

int TaskGroup::active() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->active;
}

bool TaskGroup::isStopped() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stopped;
}

CancellationToken TaskGroup::token() const {
    return m_state->token;
}

} // namespace nubo
