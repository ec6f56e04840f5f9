#pragma once

#include "platform/Cancellation.h"
#include "platform/TaskGroup.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace nubo {

class SearchIndex;
class SearchProvider;

// `nubo --search-provider`, which D-Bus starts for the desktop's search when
// the application does not run: it serves the search index on the session
// bus without a window, hands a chosen result ("reveal <id>") or a launched
// search ("reopen") to the running instance through its socket, starting
// the application for it when no instance answers, and ends after
// `idleSeconds` (on the kit's clock) without a call, or at once when the
// application takes the bus name over.
class SearchProviderMode : public QObject {
    Q_OBJECT
public:
    static constexpr double idleSeconds = 30;
    static QString option() { return QStringLiteral("search-provider"); }
    // The command-line option that asks a new instance to show an item.
    static QString revealOption() { return QStringLiteral("reveal"); }

    // Starts the application, detached, with `arguments`; false when it could not.
    using Starter = std::function<bool(const QStringList &arguments)>;

    SearchProviderMode(std::shared_ptr<SearchIndex> index, QString runtimeFolder, Starter start,
                       QObject *parent = nullptr);
    ~SearchProviderMode() override;

    // Serves the provider on `bus` unless the application or another helper
    // does; the idle wait starts.
    bool publish(QDBusConnection bus);
    SearchProvider *provider() const { return m_provider; }
    // Ends the idle wait, before the event loop goes.
    QCoro::Task<void> stop();

    // The command line asks for this mode.
    static bool requested(int argc, char **argv);
    // The whole mode: its own application object, the index in the
    // container, the session bus; the process's exit status.
    static int run(int &argc, char **argv);

Q_SIGNALS:
    void finished();

private:
    void activate(const QString &id);
    void launch();
    void used();
    static QCoro::Task<void> idle(QPointer<SearchProviderMode> self, CancellationToken token);

    SearchProvider *m_provider;
    QString m_runtimeFolder;
    Starter m_start;
    CancellationToken m_idle;
    TaskGroup m_tasks{QStringLiteral("search provider")};
};

} // namespace nubo
