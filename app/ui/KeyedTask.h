#pragma once

#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace nubo {

class AppModel;

// The one load a view keeps running for what it shows now. Each start gets
// a token of its own and a generation: starting again cancels the running
// task (its token aborts the reply it waits on) and bumps the generation, so
// a late answer of an earlier start can tell it lost and drop its result —
// the last start wins. Given a model, the tasks count among the model's
// background work, whose stop cancels and awaits them, so that none is left
// suspended when the application ends. The task goes with its owner: the
// destructor cancels it.
//
// `start` is a plain function that calls a named coroutine with the token and
// the generation (never a coroutine lambda with captures); the coroutine
// checks `isCurrent(generation)` through a QPointer after each await.
class KeyedTask : public QObject {
    Q_OBJECT
public:
    using Start = std::function<QCoro::Task<void>(CancellationToken token, quint64 generation)>;

    explicit KeyedTask(AppModel *model, QObject *parent = nullptr);
    ~KeyedTask() override;

    // Cancels the running task, if any, and starts `start` for `key`.
    void restart(const QString &key, const Start &start);
    // Starts `start` only when `key` differs from the key of the last start
    // (or nothing was started, or it was cancelled since); says whether it did.
    bool ensure(const QString &key, const Start &start);
    // Cancels the running task and forgets its key: its result is dropped.
    void cancel();

    // Whether `generation` is still the latest start and was not cancelled.
    bool isCurrent(quint64 generation) const;
    quint64 generation() const { return m_generation; }
    const std::optional<QString> &key() const { return m_key; }
    // Whether the latest start has not ended yet.
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // The latest start ended (normally, by an error or cancelled); a task
    // overtaken by a later start says nothing.
    void finished();

private:
    static QCoro::Task<void> drive(QPointer<KeyedTask> self, quint64 generation, CancellationToken group,
                                   CancellationToken own, Start start);

    QPointer<AppModel> m_model;
    CancellationToken m_token;
    quint64 m_generation = 0;
    std::optional<QString> m_key;
    bool m_running = false;
};

} // namespace nubo
