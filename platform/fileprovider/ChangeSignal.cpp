/*
 * Sends and hears a signal without arguments on the session bus. Both sides take path, interface
 * and member from the same definitions, so they meet only when built with the same application
 * identifier.
 */
#include "platform/fileprovider/ChangeSignal.h"

#include "platform/BuildConfig.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace nubo::fp {

namespace changeSignal {

QString interfaceName() {
    return QString::fromUtf8(build::appId);
}

QString objectPath() {
    QString path = interfaceName();
    path.replace(u'.', u'/');
    // D-Bus allows no hyphen in an object path: "a.b-c" gives "/a/b_c".
    path.replace(u'-', u'_');
    return u'/' + path;
}

bool post() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    return bus.send(QDBusMessage::createSignal(objectPath(), interfaceName(), QString::fromLatin1(member)));
}

} // namespace changeSignal

ChangeSignalWatcher::ChangeSignalWatcher(const QString &sender, QObject *parent)
    : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        m_listening = bus.connect(sender, changeSignal::objectPath(), changeSignal::interfaceName(),
                                  QString::fromLatin1(changeSignal::member), this, SLOT(onChanged()));
}

void ChangeSignalWatcher::onChanged() {
    // Counted before emitting, so a directly connected slot already reads the new count.
    ++m_count;
    emit changed();
}

} // namespace nubo::fp
