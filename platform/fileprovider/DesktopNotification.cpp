/*
 * Builds the message for a desktop notification and returns it unsent, so sending it and handling
 * the reply are up to the caller.
 */
#include "platform/fileprovider/DesktopNotification.h"

#include "platform/BuildConfig.h"

#include <QStringList>
#include <QVariantMap>

namespace nubo::fp {

// Goes over the input once, character by character, so the "&" of an entity just written is not
// escaped again: "a<b" becomes "a&lt;b".
QString escapedNotificationBody(const QString &body) {
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

QDBusMessage desktopNotification(const QString &title, const QString &body, quint32 replacesId) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QString appId = QString::fromUtf8(build::appId);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), appId);
    // Order and types have to match the signature of Notify, hence the explicit qint32 for the
    // timeout and the empty list for the actions.
    call << QStringLiteral("Nubo") << replacesId << appId << title << escapedNotificationBody(body) << QStringList()
         << hints << qint32(-1);
    return call;
}

} // namespace nubo::fp
