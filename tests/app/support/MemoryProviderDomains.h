#pragma once

#include "platform/fileprovider/ProviderDomains.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace nubo::test {

// A file-provider host in memory: a registry the test reads and writes, one
// folder on disk where every enabled domain's items are shown, and a record
// of every call. A call can be made to fail by its method name.
//
// Paths: the domain's top folder is `location`; an item's path is
// `location` + "/" + `paths[item]`. userVisiblePath throws providerNotFound
// for an unregistered domain, domainDisabled for one the user switched off
// and noSuchItem for an item without a path; coordinatedRead throws
// noSuchItem for a path outside `location`, and otherwise hands the path
// back (or `readable[path]` when set).
class MemoryProviderDomains : public fp::ProviderDomains {
    Q_OBJECT
public:
    struct Call {
        QString method;
        QStringList arguments;
        bool operator==(const Call &) const = default;
    };

    explicit MemoryProviderDomains(QString location = QString(), QObject *parent = nullptr);

    QCoro::Task<std::vector<fp::RegisteredDomain>> domains(CancellationToken token) override;
    QCoro::Task<void> add(fp::Domain domain, CancellationToken token) override;
    QCoro::Task<std::optional<QString>> remove(QString identifier, CancellationToken token) override;
    QCoro::Task<QString> userVisiblePath(QString domain, fp::ItemID item, CancellationToken token) override;
    QCoro::Task<void> signalEnumerator(QString domain, fp::ItemID container, CancellationToken token) override;
    QCoro::Task<void> signalErrorResolved(QString domain, int code, CancellationToken token) override;
    QCoro::Task<void> evict(QString domain, fp::ItemID item, CancellationToken token) override;
    QCoro::Task<QString> coordinatedRead(QString path, CancellationToken token) override;

    // Registers a domain as the host would (enabled), or switches one on or off.
    void registerDomain(const QString &identifier, bool enabled = true, const QString &displayName = QString());
    void setEnabled(const QString &identifier, bool enabled);
    // Makes every later call of `method` throw `error` (until cleared).
    void fail(const QString &method, const fp::ProviderError &error);
    void clearFailures() { m_failures.clear(); }
    // The recorded calls of one method.
    std::vector<Call> callsOf(const QString &method) const;

    std::vector<fp::RegisteredDomain> registry;
    std::vector<Call> calls;
    QString location;
    std::map<fp::ItemID, QString> paths;
    std::map<QString, QString> readable;
    // What remove() reports as the folder unsent data was kept in.
    std::optional<QString> keptFolder;

private:
    // Records the call and throws the failure set for it.
    void enter(const QString &method, QStringList arguments);
    fp::RegisteredDomain *find(const QString &identifier);
    // The registered and enabled domain, or the error the host gives.
    void requireEnabled(const QString &identifier);

    std::map<QString, fp::ProviderError> m_failures;
};

} // namespace nubo::test
