#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace nubo {

// The detached tasks of one owner (loops, watchers, timers, per-item tasks).
// Each task gets a token that the group cancels on stop(); every exception a
// task lets out is caught and logged (cancellation silently). An owner that
// goes away must first `co_await stop()`, which cancels its tasks and waits
// until each has ended, so that no task resumes into freed memory.
class TaskGroup {
public:
    explicit TaskGroup(QString ownerName);
    ~TaskGroup();
    TaskGroup(const TaskGroup &) = delete;
    TaskGroup &operator=(const TaskGroup &) = delete;

    using Body = std::function<QCoro::Task<void>(CancellationToken)>;

    // Starts `body` at once on the calling thread. After stop() nothing starts.
    void spawn(const QString &name, Body body);
    // The same, bound to `owner`, which must exist now: the task is cancelled
    // when `owner` is destroyed.
    void spawn(QObject *owner, const QString &name, Body body);
    // The same, with a token that `own` cancels as well: the caller keeps
    // `own` to end this one task early (a wait a newer one replaces).
    void spawn(QObject *owner, const QString &name, CancellationToken own, Body body);

    // Cancels every task and waits until all have ended.
    QCoro::Task<void> stop();
    // Cancels every task without waiting.
    void cancelAll();

    int active() const;
    bool isStopped() const;
    CancellationToken token() const;

    struct State; // shared with the running tasks, so it outlives the group

private:
    std::shared_ptr<State> m_state;
};

} // namespace nubo
