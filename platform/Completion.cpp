/*
 * Gives each calling thread its own QObject and queues functions on such an object's event loop.
 */
#include "platform/Completion.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace nubo::detail {

namespace {
struct ThreadContextHolder {
    QObject *object = nullptr;
    ~ThreadContextHolder() { delete object; }
};
thread_local ThreadContextHolder t_context;
} // namespace

QObject *threadContext() {
    if (!t_context.object) {
        t_context.object = new QObject;
        t_context.object->setObjectName(QStringLiteral("nubo-thread-context"));
    }
    return t_context.object;
}

void postTo(QObject *context, std::function<void()> fn) {
    if (!context)
        return;
    // Queued even when the caller is already on that thread, so fn never runs inside postTo.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

} // namespace nubo::detail
