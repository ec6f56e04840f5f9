/*
 * Queues notifications per identifier and hands them one at a time to a backend, such as the D-Bus
 * one here. postNotification fills the identifier's queue and starts deliver unless it is already
 * running for it; deliver empties the queue, passing along the id of the last notification shown.
 */
#include "app/model/Notifier.h"

#include "platform/BuildConfig.h"
#include "platform/Log.h"
#include "platform/fileprovider/DesktopNotification.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <qcorodbuspendingcall.h>

namespace nubo {

DBusNotificationBackend::DBusNotificationBackend(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

QString DBusNotificationBackend::escapedBody(const QString &body) {
    return fp::escapedNotificationBody(body);
}

QCoro::Task<quint32> DBusNotificationBackend::show(QString title, QString body, quint32 replacesId) {
    if (!m_bus.isConnected()) co_return quint32(0);
    const QDBusMessage call = fp::desktopNotification(title, body, replacesId);
    const QDBusMessage answer = co_await m_bus.asyncCall(call, callTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        qCDebug(lcApp, "notification not shown: %s", qUtf8Printable(answer.errorName()));
        co_return quint32(0);
    }
    co_return answer.arguments().constFirst().toUInt();
}

Notifier::Notifier(std::shared_ptr<NotificationBackend> backend, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend)) {}

Notifier::~Notifier() = default;

void Notifier::requestPermission() {
    m_asked = true;
}

int Notifier::pendingPosts() const {
    int count = 0;
    for (const Slot &slot : m_slots)
        count += int(slot.waiting.size()) + (slot.sending ? 1 : 0);
    return count;
}

void Notifier::postNotification(const QString &id, const QString &title, const QString &body) {
    Slot &slot = m_slots[id];
    slot.waiting.push_back({title, body});
    if (slot.sending) return;
    // Set before the call, as a QCoro task runs at once up to its first suspension and may clear
    // the flag before returning.
    slot.sending = true;
    deliver(QPointer<Notifier>(this), m_backend, id);
}

QCoro::Task<void> Notifier::deliver(QPointer<Notifier> self, std::shared_ptr<NotificationBackend> backend,
                                    QString id) {
    while (self) {
        Slot &slot = self->m_slots[id];
        if (slot.waiting.empty()) {
            slot.sending = false;
            co_return;
        }
        const Post post = std::move(slot.waiting.front());
        slot.waiting.pop_front();
        const quint32 replaces = slot.shownId;
        quint32 shown = 0;
        try {
            // A post made during this wait can add a slot and rehash m_slots, so the slot
            // reference must not be used afterwards. The notifier may be gone too, hence the new
            // check and lookup.
            shown = co_await backend->show(post.title, post.body, replaces);
        } catch (const std::exception &e) {
            qCDebug(lcApp, "notification not shown: %s", e.what());
        }
        // An answer of 0 keeps the earlier id, so the next post still asks to replace that
        // notification.
        if (self && shown != 0) self->m_slots[id].shownId = shown;
    }
}

} // namespace nubo
