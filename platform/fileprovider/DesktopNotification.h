#pragma once

#include <QDBusMessage>
#include <QString>

namespace nubo::fp {

// A call to the desktop's notification server (org.freedesktop.Notifications,
// "Notify") from the application: its name, icon and desktop entry, `title`,
// `body` with "&", "<" and ">" escaped (servers read the body as markup),
// shown for the server's default time, replacing `replacesId` when not 0.
QDBusMessage desktopNotification(const QString &title, const QString &body, quint32 replacesId = 0);
// The body as such a server reads it: "&", "<" and ">" as entities.
QString escapedNotificationBody(const QString &body);

} // namespace nubo::fp
