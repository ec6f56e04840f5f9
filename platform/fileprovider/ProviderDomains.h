#pragma once

#include "platform/Cancellation.h"
#include "platform/fileprovider/ProviderTypes.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace nubo::fp {

// One domain the host has registered for the application. A registered
// domain is enabled while the user has its location switched on (for the
// desktop host: while its folder is mounted); it is never enabled without
// being registered.
struct RegisteredDomain {
    QString identifier;
    QString displayName;
    bool userEnabled = false;
    bool operator==(const RegisteredDomain &) const = default;
};

// What the application asks of the host that shows its domains in the file
// manager: which domains exist, adding and removing one, where the user sees
// an item, waking an enumerator, telling the host that an error condition is
// over, dropping downloaded contents, and a read that makes the host fetch a
// file first.
//
// Domains and items are named by their identifiers (the container
// identifiers of ProviderTypes.h included). Every call is asynchronous,
// resumes on the calling thread and takes a cancellation token: a cancelled
// call throws CancelledError (the host may still carry it out). Failures are
// thrown as ProviderError; a call about a domain that is not registered
// throws errorCode::providerNotFound, one about a registered domain that the
// user has switched off throws errorCode::domainDisabled where the call needs
// its location.
class ProviderDomains : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ProviderDomains() override = default;

    // The registered domains, in the host's order. Throws when the host
    // cannot be asked.
    virtual QCoro::Task<std::vector<RegisteredDomain>> domains(CancellationToken token) = 0;
    // Registers a domain and switches its location on; adding one that is
    // already registered changes nothing. Throws the host's refusal (for
    // instance a location it cannot use), with a description for the user,
    // and then registers nothing.
    virtual QCoro::Task<void> add(Domain domain, CancellationToken token) = 0;
    // Unregisters a domain and drops its downloaded contents, without handing
    // over what was written in its location and not yet sent: that is kept,
    // and the folder it was kept in is returned (with what the host kept
    // earlier, when it stopped and could not hand it over). Absent when
    // nothing was kept, and for a domain that is not registered (nothing
    // happens then).
    virtual QCoro::Task<std::optional<QString>> remove(QString identifier, CancellationToken token) = 0;
    // The path at which the user sees an item of the domain; containers::root
    // gives the domain's top folder. Throws noSuchItem for an item that has no
    // place in the location (unknown, or in the trash).
    virtual QCoro::Task<QString> userVisiblePath(QString domain, ItemID item, CancellationToken token) = 0;
    // Makes the host ask the enumerator of a container for its changes soon.
    virtual QCoro::Task<void> signalEnumerator(QString domain, ItemID container,
                                               CancellationToken token) = 0;
    // Tells the host that the condition behind an error of errorDomain::provider
    // with this code is over (the user signed in again, the server is back),
    // so that it retries what failed with it.
    virtual QCoro::Task<void> signalErrorResolved(QString domain, int code, CancellationToken token) = 0;
    // Drops the downloaded contents of an item; they are fetched again on the
    // next read. Throws when the host refuses (contents being written, or
    // written and not yet handed over).
    virtual QCoro::Task<void> evict(QString domain, ItemID item, CancellationToken token) = 0;
    // A read coordinated with the host: makes the contents at a user-visible
    // path present on this machine (fetching them through the extension when
    // they are not) and gives the path to read them from, which stays valid
    // until they are evicted. Throws noSuchItem for a path outside every
    // enabled domain's location.
    virtual QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token) = 0;

signals:
    // A domain was added or removed, or its location switched on or off.
    void domainChanged(const QString &identifier);
};

} // namespace nubo::fp
