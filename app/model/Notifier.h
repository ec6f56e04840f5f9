#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>

namespace nubo {

// Where the application's local notifications are shown.
class NotificationBackend {
public:
    virtual ~NotificationBackend() = default;
    // Shows a notification at once; with `replacesId` (not 0) in place of the
    // shown one of that id. Gives the id under which it shows, 0 when nothing
    // shows. Never throws.
    virtual QCoro::Task<quint32> show(QString title, QString body, quint32 replacesId) = 0;
};

// The desktop's notification server (org.freedesktop.Notifications) on a
// D-Bus connection. Servers may read markup in a body, so "&", "<" and ">"
// of the body are escaped: names from outside show as they are.
class DBusNotificationBackend : public NotificationBackend {
public:
    static constexpr int callTimeoutMs = 5000;

    explicit DBusNotificationBackend(QDBusConnection bus = QDBusConnection::sessionBus());
    QCoro::Task<quint32> show(QString title, QString body, quint32 replacesId) override;

    static QString escapedBody(const QString &body);

private:
    QDBusConnection m_bus;
};

// Posts the application's local notifications. Each identifier (such as
// "sync-error" or "conflict-" + an id) shows at most one notification at a
// time: a post replaces the one shown under its identifier. Posts under one
// identifier are delivered in order, each after the server answered the one
// before, so that two quick posts still replace. Posting never fails; without
// a notification server nothing shows. Used on the GUI thread.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(std::shared_ptr<NotificationBackend> backend, QObject *parent = nullptr);
    ~Notifier() override;

    void postNotification(const QString &id, const QString &title, const QString &body);

    // Whether permission was requested in this process. The desktop asks for
    // no permission, so the request only records that it was made, once.
    bool asked() const { return m_asked; }
    void requestPermission();

    // Posts not yet answered by the backend (all identifiers).
    int pendingPosts() const;

private:
    struct Post {
        QString title;
        QString body;
    };
    struct Slot {
        quint32 shownId = 0; // the backend's id of the notification shown under the identifier
        bool sending = false;
        std::deque<Post> waiting;
    };

    static QCoro::Task<void> deliver(QPointer<Notifier> self, std::shared_ptr<NotificationBackend> backend,
                                     QString id);

    std::shared_ptr<NotificationBackend> m_backend;
    QHash<QString, Slot> m_slots;
    bool m_asked = false;
};

} // namespace nubo
