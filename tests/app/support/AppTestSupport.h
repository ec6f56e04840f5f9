#pragma once

#include "app/model/AppEnvironment.h"
#include "app/model/Notifier.h"
#include "core/model/DriveItem.h"
#include "core/model/NetworkMonitor.h"
#include "tests/app/support/MemoryProviderDomains.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Texts in test messages as text.
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

namespace nubo::test {

// A network source that reports only what the test tells it.
class ManualNetworkSource : public NetworkSource {
public:
    // Shared with the source handed to a monitor, so the test can still report.
    struct Reporter {
        std::function<void(NetworkStatus)> report;
    };

    explicit ManualNetworkSource(std::shared_ptr<Reporter> reporter = std::make_shared<Reporter>());
    void start(std::function<void(NetworkStatus)> report) override;
    const std::shared_ptr<Reporter> &reporter() const { return m_reporter; }

private:
    std::shared_ptr<Reporter> m_reporter;
};

// A notification backend that records every post and answers with ids of
// its own (the replaced id when one is given). `answer` lets a test hold or
// refuse answers.
class RecordingNotifications : public NotificationBackend {
public:
    struct Shown {
        QString title;
        QString body;
        quint32 replacesId = 0;
        quint32 shownId = 0;
    };

    QCoro::Task<quint32> show(QString title, QString body, quint32 replacesId) override;

    std::vector<Shown> shown;
    bool refuse = false; // answer 0: nothing shows
    quint32 nextId = 100;
};

// Window hooks that count what the model asked of the windows.
struct RecordingWindows {
    int shown = 0;
    int dropZoneUpdates = 0;
    int dropZoneHides = 0;
};

// An object that a test serves on a bus of the test's own (PrivateBus) under
// a well-known name, on a connection of its own, until stop() or the end of
// its scope: its public slots and signals, or every message when it is a
// QDBusVirtualObject. The code under test is handed bus.connection().
class BusService {
public:
    BusService(PrivateBus &bus, const QString &service, const QString &path, QObject *object);
    ~BusService();
    BusService(const BusService &) = delete;
    BusService &operator=(const BusService &) = delete;

    // Empty while it serves; otherwise why it could not (the test skips).
    const QString &unavailable() const { return m_unavailable; }
    QDBusConnection connection() const;
    void stop();

private:
    QString m_service;
    QString m_path;
    QString m_connectionName;
    QString m_unavailable;
    bool m_serving = false;
};

// Receives the URLs that QDesktopServices opens with the "file" scheme, while it lives.
class OpenedURLs : public QObject {
    Q_OBJECT
public:
    OpenedURLs() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~OpenedURLs() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// Whole-file reads and writes for fixtures; the folder is made when missing.
void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// The bytes of a picture of one colour in `format` ("PNG", "JPEG").
QByteArray encodedImage(int width, int height, const char *format);

// A mirror row: an item with an id, a name, a kind and a parent.
DriveItem driveItem(const QString &id, const QString &name, ItemKind kind, std::optional<QString> parent);

// Runs this thread's events until `stopping` (AppModel::stop, NuboApp::stop)
// has ended, as the application does before its objects go, for up to about
// twenty real seconds. Under a manual clock, time moves on by the model's
// grace period each time the stop has not ended after a few real seconds (a
// task parked on an await that never ends).
void awaitStop(QCoro::Task<void> stopping);

// An environment whose every part is a fake, in a temporary container: its
// own defaults file, a token in memory, a silent network, fixed power,
// recorded notifications, counting window hooks, a file-provider host in
// memory that shows the domain in a temporary folder ("Nubo" in `shown`), a
// search index in the container, a Downloads folder of its own and no
// system bus.
class TestEnvironment {
public:
    TestEnvironment();

    AppEnvironment environment;
    TempDir container;
    std::shared_ptr<RecordingNotifications> notifications;
    std::shared_ptr<RecordingWindows> windows;
    std::shared_ptr<ManualNetworkSource::Reporter> network;
    TempDir shown;
    std::shared_ptr<MemoryProviderDomains> domains;
    // The Downloads folder: "Downloads" inside a temporary folder, not made yet.
    TempDir home;

    QString defaultsPath() const;
};

} // namespace nubo::test
