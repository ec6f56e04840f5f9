/*
 * Lets tests drive a TransferQueue step by step, without a network or real waiting. The queue
 * hands each transfer to its runner, here fakeRun, which files a Run under the transfer's id and
 * then suspends. The test ends that run through FakeRuns, whose helpers let the pending work
 * finish before they return, and then reads the events or the table. The free helpers that build
 * clients, items and files can also be used without the fixture.
 */
#pragma once

#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "platform/Cancellation.h"
#include "platform/Completion.h"
#include "sync/TransferQueue.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace nubo::test {

// Each call builds a client with a token store of its own, so two clients share no login state.
inline std::shared_ptr<APIClient> clientOf(const QUrl &base) {
    SessionConfiguration configuration = APIClient::defaultConfiguration();
    configuration.resourceTimeout = 0; // no hour-long watchdog on the manual clock
    return std::make_shared<APIClient>(base, std::make_shared<MemoryTokenStore>(QStringLiteral("test-token")),
                                       QStringLiteral("NuboTests"), configuration);
}

// Only id and name must be given; the defaults describe an empty file in the root without a known
// hash. The three dates are equal and fixed, so items built alike compare as equal.
inline DriveItem fileItem(const QString &id, const QString &name,
                          const QString &parent = QStringLiteral("root"), qint64 size = 0,
                          const QString &sha256 = {}) {
    DriveItem item;
    item.id = id;
    item.name = name;
    item.parentID = parent;
    item.size = size;
    item.sha256 = sha256;
    item.rev = 1;
    item.createdAt = item.updatedAt = item.contentAt = Date::fromSeconds(1'600'000'000);
    return item;
}

// Replaces what the file held before. A failed assertion ends only this function, not the test
// that called it.
inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Runs the queue's transfers without engines: each run waits until the test
// ends it (or cancels it), and reports progress when told.
struct FakeRuns {
    struct Run {
        Transfer transfer;
        TransferQueue::Progress progress;
        CancellationToken token;
        // What fakeRun waits on. It is ended by the test, through succeed or failWith, or by a
        // cancelled token.
        Completion<TransferQueue::RunOutcome> done;
        bool cancelled = false;
    };
    // Holds only the newest run of a transfer, while started keeps one entry for each start. If a
    // runs, then b, then a again, started has three entries and latest has two.
    std::map<QString, std::shared_ptr<Run>> latest; // by transfer id
    std::vector<QString> started;                   // in start order

    // Null for a transfer that has not started. succeed and failWith use the result unchecked, so
    // the transfer must be running when they are called.
    std::shared_ptr<Run> run(const QString &id) const {
        auto it = latest.find(id);
        return it == latest.end() ? nullptr : it->second;
    }
    void succeed(const QString &id, std::optional<DriveItem> item = std::nullopt,
                 std::optional<QString> conflictWith = std::nullopt) {
        run(id)->done.resolve(
            TransferQueue::RunOutcome{std::move(item), std::move(conflictWith), std::nullopt});
        // Gives the queue the chance to take in the outcome, so the caller can check its state
        // right away.
        settle();
    }
    void failWith(const QString &id, const DriveError &error) {
        run(id)->done.fail(error);
        settle();
    }
};

// The parameters are taken by value because the coroutine goes on using them after the call has
// returned.
inline QCoro::Task<TransferQueue::RunOutcome> fakeRun(std::shared_ptr<FakeRuns> runs, Transfer transfer,
                                                      TransferQueue::Progress progress,
                                                      CancellationToken token) {
    auto run = std::make_shared<FakeRuns::Run>();
    run->transfer = transfer;
    run->progress = progress;
    run->token = token;
    // Filed before the wait begins, so the test can find the run as soon as the queue has started
    // it.
    runs->latest[transfer.id] = run;
    runs->started.push_back(transfer.id);
    // The run keeps the token, and the token's callback refers to the run. A weak pointer stops
    // the two from keeping each other alive.
    std::weak_ptr<FakeRuns::Run> weak = run;
    CancelRegistration onCancel(token, [weak] {
        if (auto r = weak.lock()) {
            // Set before the wait is ended, so code resumed by the failure already sees the flag.
            r->cancelled = true;
            r->done.fail(CancelledError());
        }
    });
    co_return co_await run->done;
}

// A queue over a mirror in a temporary folder, under manual time, whose
// transfers run through FakeRuns. Its API client points at a closed port:
// nothing here goes to a server.
class QueueFixture : public ::testing::Test {
protected:
    QueueFixture()
        : store(std::make_shared<MetadataStore>(dir.file(QStringLiteral("metadata.sqlite"))))
        , runs(std::make_shared<FakeRuns>()) {}

    void SetUp() override { makeQueue(); }
    // The queue is shut down while the store, the runs and the clock still exist. A test that has
    // already dropped its queue is left alone.
    void TearDown() override {
        if (queue) blockOn(queue->shutdown());
    }

    // May be called again within a test to replace the queue. The old one is shut down first; the
    // store and the runs are kept, so the new queue starts from the rows the old one left behind.
    void makeQueue(std::shared_ptr<NetworkMonitor> network = nullptr,
                   std::shared_ptr<PowerSource> power = nullptr,
                   const QUrl &server = QUrl(QStringLiteral("http://127.0.0.1:9/")),
                   bool withEngines = false) {
        if (queue) blockOn(queue->shutdown());
        queue =
            std::make_unique<TransferQueue>(clientOf(server), store, dir.file(QStringLiteral("work")),
                                            QStringLiteral("Poste"), std::move(network), std::move(power));
        // The runner holds the runs themselves, not the fixture, so they live at least as long as
        // the runner does.
        auto fake = runs;
        if (!withEngines)
            queue->setRunner([fake](Transfer t, TransferQueue::Progress p, CancellationToken token) {
                return fakeRun(fake, std::move(t), std::move(p), std::move(token));
            });
        // A fixed value makes whatever the queue derives from chance the same in each run.
        queue->setRandomUnit([] { return 0.5; });
        subscription = queue->events();
    }

    // The events since the last call.
    std::vector<TransferEvent> drain() {
        // Pending work runs first, so that events it still has to send are part of the result.
        settle();
        std::vector<TransferEvent> out;
        while (auto e = subscription.tryNext())
            out.push_back(*e);
        return out;
    }

    // A row written straight into the table.
    Transfer row(const QString &id, TransferState state, int priority = 0, qint64 size = 1000,
                 TransferDirection direction = TransferDirection::download) {
        // The other fields follow from the id: "a" gives the item "file-a" and the path out/a.
        // Rows made without advancing the clock share their creation time.
        Transfer t;
        t.id = id;
        t.direction = direction;
        t.state = state;
        t.itemID = QStringLiteral("file-") + id;
        t.name = id;
        t.localPath = dir.file(QStringLiteral("out/") + id);
        t.size = size;
        t.priority = priority;
        t.createdAt = time->now();
        queue->insert(t);
        // Other states are written by SQL after the insert, which puts the row there without
        // running the transfer through the steps that lead to that state.
        if (state != TransferState::queued)
            store->db()->run("UPDATE transfers SET state = ? WHERE id = ?", {rawValue(state), id});
        return t;
    }

    // An unknown id gives the state of a default Transfer, not a failure.
    TransferState stateOf(const QString &id) const { return queue->get(id).value_or(Transfer{}).state; }
    // A column name can't be bound as a parameter, so it is put into the SQL text and must be a
    // real column; the id is bound.
    SQLValue column(const QString &id, const char *name) const {
        return store->db()->scalar(
            QStringLiteral("SELECT %1 FROM transfers WHERE id = ?").arg(QLatin1String(name)), {id});
    }

    ManualTime time;
    TempDir dir;
    std::shared_ptr<MetadataStore> store;
    std::shared_ptr<FakeRuns> runs;
    std::unique_ptr<TransferQueue> queue;
    Stream<TransferEvent>::Subscription subscription;
};

} // namespace nubo::test
