#pragma once

#include "platform/TaskGroup.h"
#include "platform/fileprovider/ProviderDomains.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>

namespace nubo::fphost {

// Serves a ProviderDomains on the session bus (the calls of DomainsBus.h):
// each call runs as a task and is answered when it ends; a ProviderError
// travels as the bus error of DomainsBus.h. Only callers of the daemon's own
// user are served. Lives on the daemon's main thread.
class DomainService : public QDBusVirtualObject {
    Q_OBJECT
public:
    DomainService(fp::ProviderDomains &domains, QDBusConnection bus, QObject *parent = nullptr);
    ~DomainService() override;

    // Registers the object and takes the bus name; false when either fails,
    // for instance when another daemon owns the name.
    bool publish(const QString &serviceName);
    // Ends the calls still running.
    QCoro::Task<void> stop();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

signals:
    // A caller asked the daemon to end.
    void stopRequested();
    // The bus went away: the session ended.
    void busLost();

private slots:
    void onDisconnected();

private:
    void dispatch(const QDBusMessage &message);
    bool fromOwnUser(const QDBusMessage &message);
    void reply(const QDBusMessage &message, const QVariantList &values);
    void replyError(const QDBusMessage &message, const fp::ProviderError &error);

    using Call = std::function<QCoro::Task<QVariantList>(CancellationToken)>;
    static QCoro::Task<void> answer(DomainService *service, QDBusMessage message, Call call, CancellationToken token);

    fp::ProviderDomains &m_domains;
    QDBusConnection m_bus;
    QHash<QString, bool> m_callers; // unique bus name -> same user
    TaskGroup m_calls{QStringLiteral("bus calls")};
};

} // namespace nubo::fphost
