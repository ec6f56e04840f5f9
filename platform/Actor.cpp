/*
 * Runs a named thread for objects moved onto it, and stops that thread on destruction.
 */
#include "platform/Actor.h"

namespace nubo {

ActorThread::ActorThread(const QString &name) : m_thread(new QThread) {
    m_thread->setObjectName(name);
    m_thread->start();
}

ActorThread::~ActorThread() {
    m_thread->quit();
    // A QThread must have finished before it is deleted.
    m_thread->wait();
    delete m_thread;
}

void ActorThread::adopt(QObject *object) const { object->moveToThread(m_thread); }

} // namespace nubo
