#pragma once

#include "platform/fileprovider/ProviderDomains.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

namespace nubo::fp {

// ProviderDomains through the host daemon on the session bus (the calls of
// DomainsBus.h). The first call starts the daemon through D-Bus activation
// when it is not running. An error the daemon reports arrives as its
// ProviderError; a daemon that cannot be reached (no bus, no activation, no
// answer) gives cannotSynchronize with the bus's reason.
class DBusProviderDomains : public ProviderDomains {
    Q_OBJECT
public:
    // `service` names the daemon on the bus (tests run one under a name of their own).
    explicit DBusProviderDomains(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QString service = QString(), QObject *parent = nullptr);

    const QString &service() const { return m_service; }

    QCoro::Task<std::vector<RegisteredDomain>> domains(CancellationToken token) override;
    QCoro::Task<void> add(Domain domain, CancellationToken token) override;
    QCoro::Task<std::optional<QString>> remove(QString identifier, CancellationToken token) override;
    QCoro::Task<QString> userVisiblePath(QString domain, ItemID item, CancellationToken token) override;
    QCoro::Task<void> signalEnumerator(QString domain, ItemID container, CancellationToken token) override;
    QCoro::Task<void> signalErrorResolved(QString domain, int code, CancellationToken token) override;
    QCoro::Task<void> evict(QString domain, ItemID item, CancellationToken token) override;
    QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token) override;

    // Asks the daemon to unmount everything and end.
    QCoro::Task<void> stopHost(CancellationToken token);

private slots:
    void onDomainChanged(const QString &identifier);

private:
    // The daemon's answer to one call; throws as the class says.
    QCoro::Task<QDBusMessage> call(QString method, QVariantList arguments, int timeoutMs,
                                   CancellationToken token);
    QCoro::Task<QString> callForText(QString method, QVariantList arguments, int timeoutMs,
                                     CancellationToken token);

    QDBusConnection m_bus;
    QString m_service;
};

} // namespace nubo::fp
