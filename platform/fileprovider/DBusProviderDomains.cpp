/*
 * Client of the file-domain service over D-Bus. Each operation packs its arguments and goes
 * through call(), which sends the request, suspends until the answer and turns error replies into
 * exceptions; callForText() adds a check for operations answered by one string. Each operation
 * picks one of three time limits. In the other direction, the service's DomainChanged signal is
 * subscribed to in the constructor and emitted again as domainChanged.
 */
#include "platform/fileprovider/DBusProviderDomains.h"

#include "platform/Completion.h"
#include "platform/fileprovider/BusFailure.h"
#include "platform/fileprovider/DomainsBus.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <limits>

namespace nubo::fp {

namespace {

// Calls that only look or signal answer at once; changes of the domains may
// mount or unmount; a coordinated read lasts as long as the download.
constexpr int quickTimeoutMs = 60 * 1000;
constexpr int changeTimeoutMs = 10 * 60 * 1000;
// D-Bus takes the largest int as no time limit, so a long download is not cut off.
constexpr int unlimitedTimeoutMs = std::numeric_limits<int>::max();

ProviderError unreachable(const QString &reason) {
    return ProviderError::provider(errorCode::cannotSynchronize,
                                   QStringLiteral("le service des emplacements de fichiers est injoignable : ") +
                                       reason);
}

ProviderError unexpectedAnswer(const QString &method) {
    return ProviderError::provider(errorCode::cannotSynchronize,
                                   QStringLiteral("réponse inattendue du service des emplacements de fichiers (") +
                                       method + u')');
}

} // namespace

// An empty `service` selects the default name. The subscription is made only here, and only if the
// bus is already connected.
DBusProviderDomains::DBusProviderDomains(QDBusConnection bus, QString service, QObject *parent)
    : ProviderDomains(parent)
    , m_bus(std::move(bus))
    , m_service(service.isEmpty() ? domainsBus::serviceName() : std::move(service)) {
    registerDomainsBusTypes();
    if (m_bus.isConnected())
        m_bus.connect(m_service, domainsBus::objectPath(), domainsBus::interfaceName(),
                      QStringLiteral("DomainChanged"), this, SLOT(onDomainChanged(QString)));
}

void DBusProviderDomains::onDomainChanged(const QString &identifier) {
    emit domainChanged(identifier);
}

// Parameters are taken by value because the coroutine keeps using them after it suspends, when
// references to a caller's temporaries could dangle. Returns only replies that are not errors;
// every failure leaves as an exception.
QCoro::Task<QDBusMessage> DBusProviderDomains::call(QString method, QVariantList arguments, int timeoutMs,
                                                    CancellationToken token) {
    // Checked before anything is sent, so a token already cancelled causes no request.
    token.throwIfCancelled();
    if (!m_bus.isConnected()) throw unreachable(QStringLiteral("pas de bus de session"));
    QDBusMessage message =
        QDBusMessage::createMethodCall(m_service, domainsBus::objectPath(), domainsBus::interfaceName(), method);
    message.setArguments(arguments);
    const Completion<QDBusMessage> answered;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, timeoutMs));
    // The watcher has no parent and deletes itself once finished. The lambda holds its own copy of
    // `answered`, so a reply may arrive after a cancelled call has ended without touching its
    // frame.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [answered](QDBusPendingCallWatcher *w) {
        answered.resolve(w->reply());
        w->deleteLater();
    });
    // Cancelling ends the wait, not the request: a message already sent is not withdrawn, so the
    // service may still carry out an AddDomain whose caller has received CancelledError.
    const CancelRegistration onCancel(token, [answered] { answered.fail(CancelledError()); });
    const QDBusMessage reply = co_await answered;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // The service's own failures travel under one error name with the ProviderError encoded in
        // the message. Text that does not decode falls through and is reported like a failure of
        // the bus.
        if (reply.errorName() == domainsBus::errorName()) {
            if (std::optional<ProviderError> error = domainsBus::decodeError(reply.errorMessage())) throw *error;
        }
        throw unreachable(busFailureReason(reply));
    }
    co_return reply;
}

QCoro::Task<QString> DBusProviderDomains::callForText(QString method, QVariantList arguments, int timeoutMs,
                                                      CancellationToken token) {
    // `method` is copied, not moved, because the error below still names it.
    const QDBusMessage reply = co_await call(method, std::move(arguments), timeoutMs, std::move(token));
    const QVariantList values = reply.arguments();
    // The type must be exactly QString: toString() would quietly turn a number into text and hide
    // a wrong answer.
    if (values.size() != 1 || values.first().metaType() != QMetaType::fromType<QString>())
        throw unexpectedAnswer(method);
    co_return values.first().toString();
}

QCoro::Task<std::vector<RegisteredDomain>> DBusProviderDomains::domains(CancellationToken token) {
    const QVariantList arguments;
    const QDBusMessage reply = co_await call(QStringLiteral("Domains"), arguments, quickTimeoutMs, std::move(token));
    const QVariantList values = reply.arguments();
    // Qt delivers an array of structures still packed in a QDBusArgument, unlike simple values,
    // which arrive converted.
    if (values.size() != 1 || !values.first().canConvert<QDBusArgument>())
        throw unexpectedAnswer(QStringLiteral("Domains"));
    const QDBusArgument argument = values.first().value<QDBusArgument>();
    // Checked before extracting, since the reading operators expect this layout: an array of
    // structures of two strings and a boolean.
    if (argument.currentSignature() != QLatin1String("a(ssb)")) throw unexpectedAnswer(QStringLiteral("Domains"));
    QList<DomainRecord> records;
    argument >> records;
    std::vector<RegisteredDomain> domains;
    for (const DomainRecord &record : records)
        domains.push_back({record.identifier, record.displayName, record.userEnabled});
    co_return domains;
}

QCoro::Task<void> DBusProviderDomains::add(Domain domain, CancellationToken token) {
    const QVariantList arguments{domain.identifier, domain.displayName};
    // The reply's contents are ignored; any answer that is not an error counts as success.
    co_await call(QStringLiteral("AddDomain"), arguments, changeTimeoutMs,
                  std::move(token));
}

QCoro::Task<std::optional<QString>> DBusProviderDomains::remove(QString identifier, CancellationToken token) {
    const QVariantList arguments{identifier};
    const QString kept =
        co_await callForText(QStringLiteral("RemoveDomain"), arguments, changeTimeoutMs, std::move(token));
    // An empty answer becomes an absent value; any other text is handed on to the caller.
    co_return kept.isEmpty() ? std::nullopt : std::optional(kept);
}

QCoro::Task<QString> DBusProviderDomains::userVisiblePath(QString domain, ItemID item, CancellationToken token) {
    const QVariantList arguments{domain, item};
    // Given the ten-minute limit of the changing calls, not the one minute of domains().
    co_return co_await callForText(QStringLiteral("UserVisiblePath"), arguments, changeTimeoutMs,
                                   std::move(token));
}

QCoro::Task<void> DBusProviderDomains::signalEnumerator(QString domain, ItemID container, CancellationToken token) {
    const QVariantList arguments{domain, container};
    co_await call(QStringLiteral("SignalEnumerator"), arguments, quickTimeoutMs, std::move(token));
}

QCoro::Task<void> DBusProviderDomains::signalErrorResolved(QString domain, int code, CancellationToken token) {
    const QVariantList arguments{domain, code};
    co_await call(QStringLiteral("SignalErrorResolved"), arguments, quickTimeoutMs, std::move(token));
}

QCoro::Task<void> DBusProviderDomains::evict(QString domain, ItemID item, CancellationToken token) {
    const QVariantList arguments{domain, item};
    co_await call(QStringLiteral("Evict"), arguments, changeTimeoutMs, std::move(token));
}

QCoro::Task<QString> DBusProviderDomains::coordinatedRead(QString path, CancellationToken token) {
    const QVariantList arguments{path};
    // With no time limit, the wait ends by an answer, a bus error or the token, so a caller that
    // may give up needs a token it can cancel.
    co_return co_await callForText(QStringLiteral("CoordinatedRead"), arguments, unlimitedTimeoutMs,
                                   std::move(token));
}

QCoro::Task<void> DBusProviderDomains::stopHost(CancellationToken token) {
    const QVariantList arguments;
    co_await call(QStringLiteral("Stop"), arguments, changeTimeoutMs, std::move(token));
}

} // namespace nubo::fp
