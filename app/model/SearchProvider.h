#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace nubo {

class SearchIndex;

// The drive's results in the desktop's search (GNOME Shell's
// org.gnome.Shell.SearchProvider2), read from the search index: results are
// item identifiers of the indexer's domain, best first; their metas give the
// name, the folder path as description and the icon name of the item's type.
// Activating a result hands its identifier over (the running application
// reveals the item); launching a search hands over the terms (the running
// application brings its main window forward).
//
// The running application and its search-provider mode both serve it under
// the bus name serviceName(): the application takes the name over, the mode
// only serves while no application does. Used on the GUI thread.
class SearchProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    static constexpr int resultLimit = 25;

    enum class Owner {
        application, // takes the name from the search-provider mode
        helper,      // serves only while the application does not
    };

    // "<application id>.SearchProvider"
    static QString serviceName();
    // "/" + the application identifier with "." as "/" + "/SearchProvider"
    static QString objectPath();

    SearchProvider(std::shared_ptr<SearchIndex> index, std::function<void(const QString &id)> activate,
                   std::function<void(const QStringList &terms)> launch, QObject *parent = nullptr);
    ~SearchProvider() override;

    // Serves the object on `bus`; false (with a log line) when the object or
    // the name cannot be had.
    bool publish(QDBusConnection bus, Owner owner = Owner::application);
    void unpublish();

    // The icon name of a MIME type, its generic icon when the theme may lack it.
    static QString iconName(const QString &contentType);

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms);
    QStringList GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    void LaunchSearch(const QStringList &terms, uint timestamp);

Q_SIGNALS:
    // The application took the name while this helper served it.
    void nameLost();
    // A method was called (a helper that serves alone stays while it is used).
    void called();

private Q_SLOTS:
    void onNameLost(const QString &name);

private:
    std::shared_ptr<SearchIndex> m_index;
    std::function<void(const QString &)> m_activate;
    std::function<void(const QStringList &)> m_launch;
    std::optional<QDBusConnection> m_bus;
};

} // namespace nubo
