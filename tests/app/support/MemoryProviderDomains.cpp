/*
 * Stands in for a file-provider host, answering calls from in-memory tables that a test fills
 * directly. Each overridden coroutine first checks its cancellation token, then goes through
 * enter, which logs the call and may throw a planned error, and only then reads or changes the
 * registry. So a cancelled call leaves no record, while a call made to fail is recorded but has no
 * effect on the registry. Changes to the registry made through the methods emit domainChanged;
 * writing to the public fields does not.
 */
#include "tests/app/support/MemoryProviderDomains.h"

#include <QDir>

namespace nubo::test {

MemoryProviderDomains::MemoryProviderDomains(QString location, QObject *parent)
    : fp::ProviderDomains(parent)
    , location(std::move(location)) {}

void MemoryProviderDomains::enter(const QString &method, QStringList arguments) {
    calls.push_back({method, std::move(arguments)});
    const auto failure = m_failures.find(method);
    // The entry stays in the map, so the same call fails again next time.
    if (failure != m_failures.end()) throw failure->second;
}

// The pointer refers into the registry vector: adding or erasing a domain can invalidate it, so
// use it at once and don't keep it. Null means unregistered.
fp::RegisteredDomain *MemoryProviderDomains::find(const QString &identifier) {
    for (fp::RegisteredDomain &domain : registry)
        if (domain.identifier == identifier) return &domain;
    return nullptr;
}

void MemoryProviderDomains::requireEnabled(const QString &identifier) {
    const fp::RegisteredDomain *domain = find(identifier);
    if (!domain) throw fp::ProviderError::provider(fp::errorCode::providerNotFound);
    if (!domain->userEnabled) throw fp::ProviderError::provider(fp::errorCode::domainDisabled);
}

// For a known identifier only the enabled flag changes; the display name passed in is ignored. The
// signal goes out even when the flag already had that value.
void MemoryProviderDomains::registerDomain(const QString &identifier, bool enabled, const QString &displayName) {
    if (fp::RegisteredDomain *domain = find(identifier)) {
        domain->userEnabled = enabled;
    } else {
        registry.push_back({identifier, displayName, enabled});
    }
    emit domainChanged(identifier);
}

// An unregistered identifier is ignored without a signal.
void MemoryProviderDomains::setEnabled(const QString &identifier, bool enabled) {
    if (fp::RegisteredDomain *domain = find(identifier)) {
        domain->userEnabled = enabled;
        emit domainChanged(identifier);
    }
}

// The name must match the text the method passes to enter, such as "evict"; a second error for the
// same name replaces the first.
void MemoryProviderDomains::fail(const QString &method, const fp::ProviderError &error) {
    m_failures.insert_or_assign(method, error);
}

std::vector<MemoryProviderDomains::Call> MemoryProviderDomains::callsOf(const QString &method) const {
    std::vector<Call> found;
    for (const Call &call : calls)
        if (call.method == method) found.push_back(call);
    return found;
}

QCoro::Task<std::vector<fp::RegisteredDomain>> MemoryProviderDomains::domains(CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("domains"), {});
    co_return std::vector<fp::RegisteredDomain>(registry);
}

QCoro::Task<void> MemoryProviderDomains::add(fp::Domain domain, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("add"), {domain.identifier, domain.displayName});
    // A domain the host has already is switched on again, as the daemon mounts
    // its folder again.
    if (!find(domain.identifier))
        registerDomain(domain.identifier, true, domain.displayName);
    else
        setEnabled(domain.identifier, true);
    co_return;
}

QCoro::Task<std::optional<QString>> MemoryProviderDomains::remove(QString identifier, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("remove"), {identifier});
    const auto found = std::find_if(registry.begin(), registry.end(),
                                    [&](const fp::RegisteredDomain &domain) { return domain.identifier == identifier; });
    // An unregistered domain gives nullopt, as does a removal with keptFolder unset; only the
    // removal emits domainChanged.
    if (found == registry.end()) co_return std::nullopt;
    registry.erase(found);
    emit domainChanged(identifier);
    co_return std::optional<QString>(keptFolder);
}

QCoro::Task<QString> MemoryProviderDomains::userVisiblePath(QString domain, fp::ItemID item, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("userVisiblePath"), {domain, item});
    // Checked before the item, so a disabled domain reports domainDisabled even when the item has
    // no path either.
    requireEnabled(domain);
    if (item == fp::containers::root) co_return QString(location);
    const auto path = paths.find(item);
    if (path == paths.end()) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    co_return location + u'/' + path->second;
}

QCoro::Task<void> MemoryProviderDomains::signalEnumerator(QString domain, fp::ItemID container,
                                                          CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("signalEnumerator"), {domain, container});
    // Registration is enough here: unlike evict, a signal is accepted for a domain that is
    // switched off.
    if (!find(domain)) throw fp::ProviderError::provider(fp::errorCode::providerNotFound);
    co_return;
}

QCoro::Task<void> MemoryProviderDomains::signalErrorResolved(QString domain, int code, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("signalErrorResolved"), {domain, QString::number(code)});
    if (!find(domain)) throw fp::ProviderError::provider(fp::errorCode::providerNotFound);
    co_return;
}

QCoro::Task<void> MemoryProviderDomains::evict(QString domain, fp::ItemID item, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("evict"), {domain, item});
    requireEnabled(domain);
    co_return;
}

QCoro::Task<QString> MemoryProviderDomains::coordinatedRead(QString path, CancellationToken token) {
    token.throwIfCancelled();
    enter(QStringLiteral("coordinatedRead"), {path});
    const QString clean = QDir::cleanPath(path);
    // The added slash keeps siblings out: with location "/m", "/m/a/../b" becomes "/m/b" and is
    // inside, while "/mail" is not. An empty location is ruled out first, since the prefix would
    // then be "/" and match every absolute path. The location itself isn't cleaned, so it must be
    // set in clean form.
    const bool inside = !location.isEmpty() && (clean == location || clean.startsWith(location + u'/'));
    bool shown = false;
    // The path names no domain, so one enabled domain is enough.
    for (const fp::RegisteredDomain &domain : registry)
        shown = shown || domain.userEnabled;
    if (!inside || !shown) throw fp::ProviderError::provider(fp::errorCode::noSuchItem);
    // Looked up by the cleaned path, so keys in readable must be clean too.
    const auto redirected = readable.find(clean);
    co_return redirected != readable.end() ? redirected->second : clean;
}

} // namespace nubo::test
