/*
 * Answers desktop search calls over D-Bus from the search index. publish() exports the object and
 * claims the bus name, and from then on the shell's calls arrive at the slots: a search returns
 * identifiers, which the shell hands back to get names and icons or to activate one. Activation
 * and launching go to the callbacks given at construction. The stored bus connection marks whether
 * the provider is published, and unpublish() relies on it.
 */
#include "app/model/SearchProvider.h"

#include "app/model/SearchIndex.h"
#include "app/model/SpotlightIndexer.h"
#include "core/model/ShownText.h"
#include "platform/BuildConfig.h"
#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusMetaType>
#include <QMimeDatabase>

namespace nubo {

QString SearchProvider::serviceName() {
    return QString::fromUtf8(build::appId) + QStringLiteral(".SearchProvider");
}

QString SearchProvider::objectPath() {
    return u'/' + QString::fromUtf8(build::appId).replace(u'.', u'/') + QStringLiteral("/SearchProvider");
}

SearchProvider::SearchProvider(std::shared_ptr<SearchIndex> index, std::function<void(const QString &)> activate,
                               std::function<void(const QStringList &)> launch, QObject *parent)
    : QObject(parent)
    , m_index(std::move(index))
    , m_activate(std::move(activate))
    , m_launch(std::move(launch)) {
    // QtDBus can marshal the return type of GetResultMetas only once it is registered, so this
    // must happen before the object is exported.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

SearchProvider::~SearchProvider() {
    unpublish();
}

// Starts by withdrawing any earlier publication, so it can be called again with another bus or
// owner. The object is exported before the name is claimed, so whoever sees the name appear finds
// the object there.
bool SearchProvider::publish(QDBusConnection bus, Owner owner) {
    unpublish();
    if (!bus.isConnected()) {
        qCInfo(lcApp, "search provider not published: no session bus");
        return false;
    }
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots)) {
        qCInfo(lcApp, "search provider not published: %s is taken", qUtf8Printable(objectPath()));
        return false;
    }
    QDBusConnectionInterface *names = bus.interface();
    // The two option pairs fit together: the helper allows replacement and gives up at once if the
    // name is owned, while the application replaces such an owner and cannot be replaced itself.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        owner == Owner::application
            ? names->registerService(serviceName(), QDBusConnectionInterface::ReplaceExistingService,
                                     QDBusConnectionInterface::DontAllowReplacement)
            : names->registerService(serviceName(), QDBusConnectionInterface::DontQueueService,
                                     QDBusConnectionInterface::AllowReplacement);
    // Failing to get the name takes the object back down. m_bus is still empty here, so a later
    // unpublish() has nothing to undo.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(objectPath());
        qCInfo(lcApp, "search provider not published: %s has another owner", qUtf8Printable(serviceName()));
        return false;
    }
    // Only the helper allows replacement, so only it needs to hear that its name was taken.
    if (owner == Owner::helper)
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), this,
                    SLOT(onNameLost(QString)));
    m_bus = bus;
    return true;
}

void SearchProvider::unpublish() {
    if (!m_bus) return;
    // Disconnecting comes before releasing the name, or the helper's own release would be reported
    // as nameLost(). For an application, which never connected the signal, this does nothing.
    m_bus->disconnect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameLost"), this,
                      SLOT(onNameLost(QString)));
    m_bus->unregisterService(serviceName());
    m_bus->unregisterObject(objectPath());
    m_bus.reset();
}

void SearchProvider::onNameLost(const QString &name) {
    // The bus reports every name this connection loses, not just this one.
    if (name == serviceName()) emit nameLost();
}

QString SearchProvider::iconName(const QString &contentType) {
    return QMimeDatabase().mimeTypeForName(contentType).iconName();
}

QStringList SearchProvider::GetInitialResultSet(const QStringList &terms) {
    emit called();
    QStringList ids;
    for (const SearchableItem &item : m_index->search(terms, SpotlightIndexer::itemDomain(), resultLimit))
        ids.append(item.uniqueIdentifier);
    return ids;
}

QStringList SearchProvider::GetSubsearchResultSet(const QStringList &, const QStringList &terms) {
    // A new search is as quick as narrowing the earlier one, and finds what
    // the earlier one's limit left out.
    return GetInitialResultSet(terms);
}

QList<QVariantMap> SearchProvider::GetResultMetas(const QStringList &identifiers) {
    emit called();
    QList<QVariantMap> metas;
    for (const SearchableItem &item : m_index->items(identifiers)) {
        // The index looks identifiers up across all domains and the caller may send any, so
        // records outside the domain being searched are dropped here. The result can therefore be
        // shorter than the list asked for.
        if (item.domainIdentifier != SpotlightIndexer::itemDomain()) continue;
        QVariantMap meta;
        meta.insert(QStringLiteral("id"), item.uniqueIdentifier);
        // The shell draws them: each name isolated, none reordering the others.
        QStringList folders = item.attributes.path.split(QStringLiteral(" › "));
        for (QString &folder : folders)
            folder = shownName(folder);
        meta.insert(QStringLiteral("name"), shownName(item.attributes.displayName));
        meta.insert(QStringLiteral("description"), folders.join(QStringLiteral(" › ")));
        meta.insert(QStringLiteral("gicon"), iconName(item.attributes.contentType));
        metas.append(meta);
    }
    return metas;
}

void SearchProvider::ActivateResult(const QString &identifier, const QStringList &, uint) {
    emit called();
    // The callback may be empty, and calling an empty std::function would throw.
    if (m_activate) m_activate(identifier);
}

void SearchProvider::LaunchSearch(const QStringList &terms, uint) {
    emit called();
    if (m_launch) m_launch(terms);
}

} // namespace nubo
