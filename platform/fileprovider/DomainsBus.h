#pragma once

#include "platform/fileprovider/ProviderTypes.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace nubo::fp {

// How ProviderDomains travels over the session bus between the application
// and the host daemon `nubo-fileprovider`: one object under the bus name
// "<application id>.FileProvider", which D-Bus starts on the first call.
//
//   Domains() -> a(ssb)                  identifier, display name, enabled
//   AddDomain(s identifier, s displayName)
//   RemoveDomain(s identifier) -> s      the folder unsent data was kept in, or ""
//   UserVisiblePath(s domain, s item) -> s
//   SignalEnumerator(s domain, s container)
//   SignalErrorResolved(s domain, i code)
//   Evict(s domain, s item)
//   CoordinatedRead(s path) -> s
//   Stop()                               unmounts everything and ends the daemon
//   signal DomainChanged(s identifier)
//
// A ProviderError travels as the D-Bus error errorName() whose message holds
// its domain, code and description, one per line.
namespace domainsBus {
QString serviceName();   // "<application id>.FileProvider"
QString objectPath();    // "/" and the service name with "." turned into "/"
QString interfaceName(); // the service name
QString errorName();     // the service name + ".Error"

QString encodeError(const ProviderError &error);
// The error a message of encodeError() holds; absent for any other text.
std::optional<ProviderError> decodeError(const QString &message);
} // namespace domainsBus

// One element of the answer to Domains().
struct DomainRecord {
    QString identifier;
    QString displayName;
    bool userEnabled = false;
};

QDBusArgument &operator<<(QDBusArgument &argument, const DomainRecord &record);
const QDBusArgument &operator>>(const QDBusArgument &argument, DomainRecord &record);
// Registers DomainRecord and its list with the D-Bus type system (once).
void registerDomainsBusTypes();

} // namespace nubo::fp

Q_DECLARE_METATYPE(nubo::fp::DomainRecord)
