/*
 * Runs one coroutine at a time for a view and lets only the latest start report its end. restart()
 * replaces the token and raises the generation, and drive() awaits the work and compares
 * generations before touching the object.
 */
#include "app/ui/KeyedTask.h"

#include "app/model/AppModel.h"
#include "platform/Log.h"

namespace nubo {

KeyedTask::KeyedTask(AppModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model) {}

KeyedTask::~KeyedTask() {
    m_token.cancel();
}

void KeyedTask::restart(const QString &key, const Start &start) {
    m_token.cancel();
    m_token = CancellationToken();
    const quint64 generation = ++m_generation;
    m_key = key;
    // The state is complete before the task starts, because a coroutine that never suspends can
    // end, and emit finished(), before restart() returns.
    m_running = true;
    const QPointer<KeyedTask> self(this);
    const CancellationToken own = m_token;
    if (m_model) {
        // Among the model's work: its stop cancels the group's token, and
        // nothing starts once it stopped.
        m_model->spawn(QStringLiteral("view load"), [self, generation, own, start](CancellationToken group) {
            return drive(self, generation, group, own, start);
        });
    } else {
        drive(self, generation, CancellationToken(), own, start);
    }
}

bool KeyedTask::ensure(const QString &key, const Start &start) {
    if (m_key && *m_key == key) return false;
    restart(key, start);
    return true;
}

void KeyedTask::cancel() {
    m_token.cancel();
    m_token = CancellationToken();
    // Makes drive() of the cancelled task end silently, without finished(); forgetting the key
    // lets ensure() start the same key again.
    ++m_generation;
    m_key.reset();
    m_running = false;
}

bool KeyedTask::isCurrent(quint64 generation) const {
    return generation == m_generation && !m_token.isCancelled();
}

QCoro::Task<void> KeyedTask::drive(QPointer<KeyedTask> self, quint64 generation, CancellationToken group,
                                   CancellationToken own, Start start) {
    // Cancelled by a later start, by cancel(), by the owner's end, or by the
    // model's stop.
    const CancellationToken token = group.child();
    const CancelRegistration link(own, [token] { token.cancel(); });
    try {
        QCoro::Task<void> task = start(token, generation);
        co_await std::move(task);
    } catch (const CancelledError &) {
    } catch (const std::exception &error) {
        qCWarning(lcApp) << "view load failed:" << error.what();
    }
    // The owner may have died during the await. If start 1 was overtaken by start 2, it stops
    // here, leaving m_running to the newer one.
    if (!self || self->m_generation != generation) co_return;
    self->m_running = false;
    // Emitted last, since a receiver may restart or delete this object.
    emit self->finished();
}

} // namespace nubo
