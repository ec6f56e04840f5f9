/*
 * Runs real sync engines against an in-process server on accelerated time and compares both sides
 * as snapshots. A Device bundles one client's folder, store, API client and engine; the fixture
 * owns the clock, the server and its two route families. A change made through the core routes is
 * published to the live events, which the engines follow. converge() then polls until every given
 * device has no work left and its mirror equals the server's items.
 */
#pragma once

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/NetworkMonitor.h"
#include "core/store/MetadataStore.h"
#include "platform/Clock.h"
#include "sync/NextEventSource.h"
#include "sync/SyncEngine.h"
#include "sync/TransferQueue.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/e2e/AdjustableClock.h"
#include "testserver/CoreRoutes.h"
#include "testserver/DriveServer.h"
#include "testserver/NextRoutes.h"

#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>

namespace nubo::test {

// What both sides must agree on for one item.
struct Row {
    QString name;
    QString parent;
    bool folder = false;
    bool trashed = false;
    QString sha256;
    bool starred = false;

    // Compares all fields, so a field added here takes part in convergence at once and has to be
    // filled by both snapshot functions.
    bool operator==(const Row &) const = default;
};
using Snapshot = std::map<QString, Row>; // by id; the root is left out

// Creates the folder `name` in `parent` on the server, failing on a clash.
inline QCoro::Task<DriveItem> makeFolder(std::shared_ptr<APIClient> api, QString parent, QString name) {
    co_return co_await api->createFolder(std::move(parent), std::move(name), ConflictPolicy::fail);
}

// Lets a failed convergence print both sides. Only the first eight characters of the digest are
// shown, enough to spot different contents.
inline std::ostream &operator<<(std::ostream &out, const Snapshot &snapshot) {
    for (const auto &[id, row] : snapshot)
        out << "\n  " << id.toStdString() << " \"" << row.name.toStdString() << "\" in "
            << row.parent.toStdString() << (row.folder ? " folder" : " file")
            << (row.trashed ? " trashed " : " ") << (row.starred ? "starred " : "")
            << row.sha256.left(8).toStdString();
    return out;
}

// One signed-in device: its mirror, clients and sync engine.
struct Device {
    // The store, API client and network monitor are made first because the engine is built from
    // them. The callbacks below capture this, so a Device has to stay at one address; the fixture
    // hands it out by pointer.
    Device(const QUrl &base, const QString &token, const QString &name) {
        store = std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite")));
        SessionConfiguration configuration = APIClient::defaultConfiguration();
        configuration.resourceTimeout = 0;
        api = std::make_shared<APIClient>(base, std::make_shared<MemoryTokenStore>(token),
                                          QStringLiteral("NuboTests"), configuration);
        network = std::make_shared<NetworkMonitor>(nullptr);
        engine = std::make_unique<SyncEngine>(api, store, network, dir.file(QStringLiteral("work")), name,
                                              nullptr, 30);
        engine->setEventSource(std::make_shared<NextEventSource>(api, 60));
        QObject::connect(engine.get(), &SyncEngine::resting, [this](double seconds) {
            restBegan = Clock::shared()->monotonic();
            restLength = seconds;
            ++rests;
        });
        engine->subscribeStatus(engine.get(), [this](const SyncStatus &status) {
            // Records the moment a pass begins, not each status: two syncing updates in a row add
            // one entry. The previous phase is replaced after the comparison.
            if (status.phase == SyncPhase::syncing() && lastPhase != SyncPhase::syncing())
                passStarts.push_back(Clock::shared()->monotonic());
            lastPhase = status.phase;
        });
    }
    // Blocks until the engine has stopped, while the store and the folder it works in still exist.
    ~Device() { blockOn(engine->stop()); }

    Snapshot snapshot() const {
        Snapshot rows;
        // Reads pages of 500 until a short one. 1200 items take offsets 0, 500 and 1000, and the
        // last page of 200 ends the loop; exactly 500 items need one more, empty page.
        for (qint64 offset = 0;; offset += 500) {
            const std::vector<DriveItem> page = store->allItems(500, offset);
            for (const DriveItem &item : page) {
                // An item without a parent is the root, which the server's snapshot leaves out as
                // well.
                if (item.parentID)
                    rows[item.id] = {item.name,         *item.parentID, item.isFolder(), item.isTrashed(),
                                     item.sha256,       item.starred};
            }
            if (page.size() < 500) return rows;
        }
    }
    void setOnline(bool online) { network->update({online, false, false}); }
    QString write(const QString &name, const QByteArray &bytes) const {
        const QString path = dir.file(name);
        QFile file(path);
        // A failure to open is recorded but does not stop the test; the path is returned either
        // way.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(bytes);
        return path;
    }
    // Paused and failed transfers count too, so a device with a failed transfer is not settled and
    // converge() goes on waiting for it.
    int unfinishedTransfers() const {
        const TransferSummary summary = engine->transfers().summary();
        return summary.running + summary.queued + summary.paused + summary.failed;
    }
    bool settled() const { return engine->journal().pendingCount() == 0 && unfinishedTransfers() == 0; }

    // Declared first so that it is destroyed last: the database and the work folder lie inside it.
    TempDir dir;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<NetworkMonitor> network;
    std::unique_ptr<SyncEngine> engine;
    double restBegan = 0; // on the clock's monotonic scale
    double restLength = 0;
    // Lets a test tell a new rest from the one it has already seen, even if both have the same
    // length.
    int rests = 0;
    std::vector<double> passStarts; // on the clock's monotonic scale
    SyncPhase lastPhase;
};

// The stateful server, both REST families and its live events, on a clock
// that runs `scale` times faster than real time.
class E2EFixture : public ::testing::Test {
protected:
    // Timeouts given to converge() are in real time: its default of 30 s lasts 6000 s on this
    // clock.
    static constexpr double scale = 200;

    E2EFixture()
        : server(QStringLiteral("e2e-token"))
        , core(server)
        , next(server) {
        next.setKeepAlive(50); // 10 s of the scaled clock, well within the 60 s watchdog
        // Connects the two route families: a change made through one reaches the event streams of
        // the other. It is set before the server starts, so no request can come in ahead of it.
        core.setChangeObserver([this](qint64 head) { next.publishChange(head); });
        // The fault plan serves as a request log here: it prints the method, target and body size
        // and returns a default Fault.
        if (qEnvironmentVariableIsSet("NUBO_E2E_TRACE"))
            server.setFaultPlan([](const httplib::Request &request) {
                qInfo("%s %s (%zu bytes)", request.method.c_str(), request.target.c_str(),
                      request.body.size());
                return testserver::DriveServer::Fault{};
            });
        server.start();
        // Gives the event side the current head, so it does not have to wait for a first change to
        // learn it.
        next.publishChange(core.head());
    }
    ~E2EFixture() override { server.stop(); } // no request reaches the routes while they go

    // Devices sign in with the same token, so they are several clients of one account. They have
    // to be destroyed before the fixture, as their engines talk to its server.
    std::unique_ptr<Device> device(const QString &name) {
        return std::make_unique<Device>(server.baseUrl(), server.devToken(), name);
    }

    Snapshot serverSnapshot() {
        Snapshot rows;
        testserver::DriveState &drive = server.state();
        // Held for the whole walk, because requests may change the items while the test thread
        // reads them.
        std::lock_guard lock(drive.mutex);
        for (auto it = drive.items.cbegin(); it != drive.items.cend(); ++it) {
            const QJsonObject &item = it.value();
            const bool folder = item.value("type").toString() == QLatin1String("folder");
            // Folders name their parent under a different key than files do; reading the wrong one
            // would drop the item as if it were the root.
            const QString parent = item.value(folder ? "parentId" : "folderId").toString();
            if (parent.isEmpty()) continue;
            // Being in the trash is shown by the presence of the key, whatever its value.
            rows[it.key()] = {item.value("name").toString(), parent,
                              folder,
                              item.contains("trashedAt"),
                              item.value("sha256").toString(),
                              item.value("starred").toBool()};
        }
        return rows;
    }

    // Waits (in real time) until every device is settled and mirrors the server.
    ::testing::AssertionResult converge(std::initializer_list<Device *> devices, int timeoutMs = 30000) {
        const bool done = waitUntil(
            [&] {
                // Taken anew in each round, since uploads from the devices change the server while
                // the test waits. The cheaper settled() check comes before reading the whole
                // mirror.
                const Snapshot expected = serverSnapshot();
                for (Device *d : devices) {
                    if (!d->settled() || d->snapshot() != expected) return false;
                }
                return true;
            },
            timeoutMs);
        if (done) return ::testing::AssertionSuccess();
        // These snapshots are taken after the timeout, so they may differ slightly from the last
        // pair compared.
        auto failure = ::testing::AssertionFailure() << "server:" << serverSnapshot();
        for (Device *d : devices)
            failure << "\nmirror (pending " << d->engine->journal().pendingCount() << ", transfers "
                    << d->unfinishedTransfers() << "):" << d->snapshot();
        for (Device *d : devices) {
            for (const Transfer &t : d->engine->transfers().list(5))
                failure << "\ntransfer " << t.name.toStdString() << ' ' << rawValue(t.state).toStdString()
                        << ' ' << t.attempts << ' ' << t.error.value_or(QString()).toStdString();
        }
        return failure;
    }

    // Members are built in this order: the clock is installed before the server exists, and the
    // routes come after the server they refer to. Destruction runs the other way, so the routes go
    // first, which is why the destructor stops the server beforehand.
    std::shared_ptr<AdjustableClock> time = std::make_shared<AdjustableClock>(scale);
    ScopedClock clock{time};
    testserver::DriveServer server;
    testserver::CoreRoutes core;
    testserver::NextRoutes next;
};

} // namespace nubo::test
