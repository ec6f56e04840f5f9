/*
 * Turns method calls arriving on the session bus into calls on a ProviderDomains and sends back
 * the results. A message is first queued onto the service's own thread, then checked for caller,
 * interface, name and argument signature, and only then bound into a Call that runs as a task in
 * m_calls. The task awaits the matching small coroutine below, whose QVariantList becomes the
 * reply's arguments, and turns exceptions into bus errors. In the other direction, domainChanged
 * goes out as a bus signal, and the loss of the bus is passed on as busLost.
 */
#include "fileprovider/daemon/DomainService.h"

#include "platform/Log.h"
#include "platform/fileprovider/DomainsBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>

#include <unistd.h>

namespace nubo::fphost {

namespace {

// The calls by name, with the signature of their arguments.
const QHash<QString, QString> signatures = {
    {QStringLiteral("Domains"), QString()},
    {QStringLiteral("AddDomain"), QStringLiteral("ss")},
    {QStringLiteral("RemoveDomain"), QStringLiteral("s")},
    {QStringLiteral("UserVisiblePath"), QStringLiteral("ss")},
    {QStringLiteral("SignalEnumerator"), QStringLiteral("ss")},
    {QStringLiteral("SignalErrorResolved"), QStringLiteral("si")},
    {QStringLiteral("Evict"), QStringLiteral("ss")},
    {QStringLiteral("CoordinatedRead"), QStringLiteral("s")},
    {QStringLiteral("Stop"), QString()},
};

// This and the coroutines after it take their strings and structs by value because a coroutine's
// frame keeps its own copy of such parameters. A reference could dangle once the first co_await
// suspends. The ProviderDomains pointer is not owned and has to stay valid until the task ends.
QCoro::Task<QVariantList> listDomains(fp::ProviderDomains *domains, CancellationToken token) {
    const std::vector<fp::RegisteredDomain> found = co_await domains->domains(token);
    QList<fp::DomainRecord> records;
    for (const fp::RegisteredDomain &domain : found)
        records.append({domain.identifier, domain.displayName, domain.userEnabled});
    // The whole list is wrapped as a single value, so the reply has one argument of type a(ssb).
    // With no domains registered it is still one argument, an empty array.
    co_return QVariantList{QVariant::fromValue(records)};
}

QCoro::Task<QVariantList> addDomain(fp::ProviderDomains *domains, fp::Domain domain, CancellationToken token) {
    co_await domains->add(domain, token);
    // An empty list still produces a reply, without arguments, which tells the caller that the
    // work has finished.
    co_return QVariantList();
}

QCoro::Task<QVariantList> removeDomain(fp::ProviderDomains *domains, QString identifier, CancellationToken token) {
    const std::optional<QString> kept = co_await domains->remove(identifier, token);
    // The introspection data promises one string, so an absent value is sent as an empty one.
    co_return QVariantList{kept.value_or(QString())};
}

QCoro::Task<QVariantList> visiblePath(fp::ProviderDomains *domains, QString domain, QString item,
                                      CancellationToken token) {
    const QString path = co_await domains->userVisiblePath(domain, item, token);
    co_return QVariantList{path};
}

QCoro::Task<QVariantList> signalEnumerator(fp::ProviderDomains *domains, QString domain, QString container,
                                           CancellationToken token) {
    co_await domains->signalEnumerator(domain, container, token);
    co_return QVariantList();
}

QCoro::Task<QVariantList> errorResolved(fp::ProviderDomains *domains, QString domain, int code,
                                        CancellationToken token) {
    co_await domains->signalErrorResolved(domain, code, token);
    co_return QVariantList();
}

QCoro::Task<QVariantList> evict(fp::ProviderDomains *domains, QString domain, QString item, CancellationToken token) {
    co_await domains->evict(domain, item, token);
    co_return QVariantList();
}

QCoro::Task<QVariantList> read(fp::ProviderDomains *domains, QString path, CancellationToken token) {
    const QString readable = co_await domains->coordinatedRead(path, token);
    co_return QVariantList{readable};
}

} // namespace

// Keeps a reference to `domains`, which therefore has to outlive this object and its running
// tasks.
DomainService::DomainService(fp::ProviderDomains &domains, QDBusConnection bus, QObject *parent)
    : QDBusVirtualObject(parent)
    , m_domains(domains)
    , m_bus(std::move(bus)) {
    fp::registerDomainsBusTypes();
    connect(&m_domains, &fp::ProviderDomains::domainChanged, this, [this](const QString &identifier) {
        QDBusMessage signal = QDBusMessage::createSignal(fp::domainsBus::objectPath(),
                                                         fp::domainsBus::interfaceName(),
                                                         QStringLiteral("DomainChanged"));
        signal << identifier;
        m_bus.send(signal);
    });
    // This signal comes from the local D-Bus library when the connection drops, not from a peer,
    // hence the empty service name. The string-based connect finds its target by name at run time,
    // so onDisconnected has to remain a declared slot.
    m_bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                  QStringLiteral("Disconnected"), this, SLOT(onDisconnected()));
}

void DomainService::onDisconnected() {
    qCInfo(lcFileProvider, "session bus lost");
    emit busLost();
}

DomainService::~DomainService() = default;

// The object is registered before the name is requested, so a client that sees the name appear
// already finds something to call. If the name cannot be had, the object is taken off the bus
// again.
bool DomainService::publish(const QString &serviceName) {
    if (!m_bus.isConnected()) {
        qCWarning(lcFileProvider, "no session bus");
        return false;
    }
    if (!m_bus.registerVirtualObject(fp::domainsBus::objectPath(), this)) {
        qCWarning(lcFileProvider, "cannot register %s", qUtf8Printable(fp::domainsBus::objectPath()));
        return false;
    }
    // With these flags the request fails at once instead of queueing behind a current owner, and a
    // later process cannot take the name over while this one holds it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = m_bus.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(fp::domainsBus::objectPath());
        return false;
    }
    return true;
}

QCoro::Task<void> DomainService::stop() {
    co_await m_calls.stop();
}

bool DomainService::handleMessage(const QDBusMessage &message, const QDBusConnection &) {
    // Whatever thread the bus delivers on, calls are served on this object's.
    QMetaObject::invokeMethod(this, [this, message] { dispatch(message); }, Qt::QueuedConnection);
    // Claims every message before it has been looked at, so Qt sends no error of its own. Dispatch
    // therefore has to answer unknown methods and introspection itself.
    return true;
}

// Asking the bus for a uid is a blocking round trip, so the verdict is remembered per sender. That
// works because the bus does not reuse a unique name during its lifetime. A failed query counts as
// a different user.
bool DomainService::fromOwnUser(const QDBusMessage &message) {
    const QString sender = message.service();
    const auto known = m_callers.constFind(sender);
    if (known != m_callers.cend()) return known.value();
    const QDBusReply<uint> uid = m_bus.interface()->serviceUid(sender);
    const bool same = uid.isValid() && uid.value() == getuid();
    m_callers.insert(sender, same);
    return same;
}

void DomainService::reply(const QDBusMessage &message, const QVariantList &values) {
    m_bus.send(message.createReply(values));
}

void DomainService::replyError(const QDBusMessage &message, const fp::ProviderError &error) {
    m_bus.send(message.createErrorReply(fp::domainsBus::errorName(), fp::domainsBus::encodeError(error)));
}

// Static, with message and call taken by value, so that both live in this coroutine's frame until
// the reply is sent. The std::exception handler stands last because handlers are tried in order,
// and the specific errors have their own encodings.
QCoro::Task<void> DomainService::answer(DomainService *service, QDBusMessage message, Call call,
                                        CancellationToken token) {
    try {
        const QVariantList values = co_await call(token);
        service->reply(message, values);
    } catch (const fp::ProviderError &error) {
        service->replyError(message, error);
    } catch (const CancelledError &) {
        service->replyError(message, fp::ProviderError::general(fp::errorCode::userCancelled));
    } catch (const std::exception &error) {
        service->replyError(message, fp::ProviderError::provider(fp::errorCode::cannotSynchronize,
                                                                 QString::fromUtf8(error.what())));
    }
}

void DomainService::dispatch(const QDBusMessage &message) {
    if (message.type() != QDBusMessage::MethodCallMessage) return;
    const QString member = message.member();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
        reply(message, {QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                                       "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>") +
                            introspect(message.path()) + QStringLiteral("</node>\n")});
        return;
    }
    if (!fromOwnUser(message)) {
        m_bus.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not the daemon's user")));
        return;
    }
    // D-Bus lets a method call omit its interface, so an empty one is accepted and the member name
    // alone decides.
    if (!message.interface().isEmpty() && message.interface() != fp::domainsBus::interfaceName()) {
        m_bus.send(message.createErrorReply(QDBusError::UnknownInterface, message.interface()));
        return;
    }
    const auto expected = signatures.constFind(member);
    if (expected == signatures.cend()) {
        m_bus.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return;
    }
    // The branches below index `args` and convert its values without further checks, and this
    // comparison is what makes that valid. For example, AddDomain with a single string has
    // signature "s", not "ss", and is refused before args[1] is read.
    if (message.signature() != expected.value()) {
        m_bus.send(message.createErrorReply(QDBusError::InvalidSignature, message.signature()));
        return;
    }
    const QVariantList args = message.arguments();
    fp::ProviderDomains *domains = &m_domains;
    // Each branch only binds the arguments, copied into the lambda; the work starts when answer
    // invokes the Call.
    Call call;
    if (member == QLatin1String("Domains")) {
        call = [domains](CancellationToken token) { return listDomains(domains, token); };
    } else if (member == QLatin1String("AddDomain")) {
        const fp::Domain domain{args[0].toString(), args[1].toString()};
        call = [domains, domain](CancellationToken token) { return addDomain(domains, domain, token); };
    } else if (member == QLatin1String("RemoveDomain")) {
        const QString identifier = args[0].toString();
        call = [domains, identifier](CancellationToken token) { return removeDomain(domains, identifier, token); };
    } else if (member == QLatin1String("UserVisiblePath")) {
        const QString domain = args[0].toString();
        const QString item = args[1].toString();
        call = [domains, domain, item](CancellationToken token) { return visiblePath(domains, domain, item, token); };
    } else if (member == QLatin1String("SignalEnumerator")) {
        const QString domain = args[0].toString();
        const QString container = args[1].toString();
        call = [domains, domain, container](CancellationToken token) {
            return signalEnumerator(domains, domain, container, token);
        };
    } else if (member == QLatin1String("SignalErrorResolved")) {
        const QString domain = args[0].toString();
        const int code = args[1].toInt();
        call = [domains, domain, code](CancellationToken token) { return errorResolved(domains, domain, code, token); };
    } else if (member == QLatin1String("Evict")) {
        const QString domain = args[0].toString();
        const QString item = args[1].toString();
        call = [domains, domain, item](CancellationToken token) { return evict(domains, domain, item, token); };
    } else if (member == QLatin1String("CoordinatedRead")) {
        const QString path = args[0].toString();
        call = [domains, path](CancellationToken token) { return read(domains, path, token); };
    } else { // Stop
        // Stop is the only table entry without a branch of its own, so it ends up here. A new name
        // in the table needs a branch above, or calling it would stop the daemon. The reply is
        // sent before the signal, since whoever handles the signal may begin shutting down.
        reply(message, {});
        emit stopRequested();
        return;
    }
    // Dispatch returns without waiting, so a slow call does not hold up the next one. Replies may
    // leave in a different order than the calls came, because each is created from its own
    // message.
    m_calls.spawn(member, [this, message, call](CancellationToken token) { return answer(this, message, call, token); });
}

// This text is written by hand: its input arguments have to agree with the signatures table and
// its outputs with the lists the coroutines return. SignalErrorResolved, for example, has "si"
// there and an s and an i argument here.
QString DomainService::introspect(const QString &) const {
    return QStringLiteral(R"xml(<interface name="%1">
  <method name="Domains"><arg direction="out" type="a(ssb)"/></method>
  <method name="AddDomain"><arg name="identifier" type="s"/><arg name="displayName" type="s"/></method>
  <method name="RemoveDomain"><arg name="identifier" type="s"/><arg name="keptIn" direction="out" type="s"/></method>
  <method name="UserVisiblePath"><arg name="domain" type="s"/><arg name="item" type="s"/><arg name="path" direction="out" type="s"/></method>
  <method name="SignalEnumerator"><arg name="domain" type="s"/><arg name="container" type="s"/></method>
  <method name="SignalErrorResolved"><arg name="domain" type="s"/><arg name="code" type="i"/></method>
  <method name="Evict"><arg name="domain" type="s"/><arg name="item" type="s"/></method>
  <method name="CoordinatedRead"><arg name="path" type="s"/><arg name="readable" direction="out" type="s"/></method>
  <method name="Stop"/>
  <signal name="DomainChanged"><arg name="identifier" type="s"/></signal>
</interface>
)xml")
        .arg(fp::domainsBus::interfaceName());
}

} // namespace nubo::fphost
