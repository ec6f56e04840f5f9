#pragma once

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "core/api/APIClient.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "core/store/SQLiteDB.h"
#include "platform/Actor.h"
#include "sync/JournalOp.h"
#include "sync/OperationJournal.h"
#include "sync/SyncEngine.h"
#include "sync/Transfer.h"
#include "sync/TransferQueue.h"
#include "tests/app/session/SessionFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

namespace nubo::test {

// A running session over the stateful server, with what the actions' tests
// read and arrange around it.
class ActionsTest : public SessionTest {
protected:
    MetadataStore &store() const { return *model->store(); }
    SyncEngine &engine() const { return *model->engine(); }
    QString root() const { return *model->store()->rootID(); }

    // Wakes the engine and waits until the mirror holds `id` and the
    // model has followed the pass that brought it.
    DriveItem pulled(const QString &id) {
        SyncEngine *e = model->engine().get();
        QObject receiver;
        int rests = 0;
        QObject::connect(e, &SyncEngine::resting, &receiver, [&rests](double) { ++rests; });
        poke();
        std::optional<DriveItem> found;
        waitUntil([&] { return rests > 0 && (found = model->item(id)).has_value(); });
        if (!found) ADD_FAILURE() << "never pulled: " << id.toStdString();
        return found.value_or(DriveItem{});
    }
    void poke() {
        SyncEngine *e = model->engine().get();
        blockOn(hop(e, [e] { e->poke(); }));
    }
    // Holds the queue: transfers stay queued until resumed.
    void pauseSync() { blockOn(model->setPaused(true)); }
    void resumeSync() { blockOn(model->setPaused(false)); }

    // Every transfer row, in queue order.
    std::vector<Transfer> transferRows() const {
        std::vector<Transfer> rows;
        for (const SQLRow &row : store().db()->query("SELECT * FROM transfers ORDER BY ord"))
            rows.push_back(Transfer::fromRow(row));
        return rows;
    }
    // Every journal operation, oldest first.
    std::vector<JournalOp> operations() const {
        std::vector<JournalOp> ops = engine().journal().history(1000);
        std::reverse(ops.begin(), ops.end());
        return ops;
    }
    // Makes the mirror refuse statements: a temporary trigger on the model's connection.
    void refuse(const QString &name, const QString &when) {
        store().db()->exec(QStringLiteral("CREATE TEMP TRIGGER %1 %2 BEGIN SELECT RAISE(ABORT, 'refusé'); END")
                               .arg(name, when));
    }
    int workingSetSignals() const { return int(env.domains->callsOf(QStringLiteral("signalEnumerator")).size()); }
    // A folder made on the server under `parent` (the root when empty).
    QString serverFolder(const QString &name, const QString &parent = {}) {
        const QString under = parent.isEmpty() ? server.core.rootId() : parent;
        return blockOn(client()->createFolder(under, name, ConflictPolicy::fail)).id;
    }
    // Serves `status` with `body` in place of every POST to `path`.
    void failPosts(const std::string &path, int status, const QJsonObject &body) {
        server.server.setFaultPlan([path, status, body](const httplib::Request &request) {
            testserver::DriveServer::Fault fault;
            if (request.method == "POST" && request.path == path) {
                fault.kind = testserver::DriveServer::Fault::Kind::status;
                fault.status = status;
                fault.body = body;
            }
            return fault;
        });
    }
    // Registers the domain and shows it as usable to the model.
    void finderOn() {
        env.domains->registerDomain(driveDomainIdentifier(), true);
        blockOn(model->refreshFinderState());
    }
    // The user switched the location off.
    void finderOff() {
        env.domains->registerDomain(driveDomainIdentifier(), false);
        blockOn(model->refreshFinderState());
    }
};

} // namespace nubo::test
