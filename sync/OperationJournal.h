#pragma once

#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"
#include "platform/Completion.h"
#include "sync/JournalOp.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class MetadataStore;
class SQLiteDB;
struct Selection;

// The folder and item operations decided on this device. Each one changes the
// mirror at once (even offline) and is recorded as a row of `ops`; run()
// replays the rows to the server in the order they were made. A folder made
// here is known as "local-<uuid>" until its replay creates it on the server;
// the "idmap:<local id>" meta key then names its server identifier for good.
//
// The local operations are synchronous and may be called from any thread;
// each one is a single store transaction (except copy, which only records).
// Refusals are DriveError values; failed statements throw the store's error.
class OperationJournal {
public:
    // The outcome of one replay.
    struct RunResult {
        int done = 0;         // marked "done" (applied, or found already applied)
        int failed = 0;       // marked "failed"
        bool blocked = false; // stopped at a temporary failure; that operation and the later ones wait

        bool operator==(const RunResult &) const = default;
    };

    static inline const QString localPrefix = QStringLiteral("local-");
    static bool isLocal(const QString &id) { return id.startsWith(localPrefix); }
    // The meta key prefix of the identifier map ("idmap:<local id>").
    static inline const QString idMapPrefix = QStringLiteral("idmap:");

    OperationJournal(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store);

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }

    // ---- local operations ----

    // A new folder under `parent` with the first free form of the cleaned name.
    DriveItem createFolder(const QString &parent, const QString &name,
                           const QString &source = QStringLiteral("app"));
    // Refused with "name_conflict" when a sibling already has the name.
    void rename(const DriveItem &item, const QString &name, const QString &source = QStringLiteral("app"));
    // Refused with "move_into_self" when the destination lies inside a moved folder.
    void move(const std::vector<DriveItem> &items, const QString &destination,
              const QString &source = QStringLiteral("app"));
    void trash(const std::vector<DriveItem> &items, const QString &source = QStringLiteral("app"));
    void restore(const std::vector<DriveItem> &items, const QString &source = QStringLiteral("app"));
    void setStarred(const DriveItem &item, bool starred, const QString &source = QStringLiteral("app"));
    // Records a duplication; the copies arrive through the change feed.
    void copy(const std::vector<DriveItem> &items, const QString &destination,
              const QString &source = QStringLiteral("app"));

    // ---- reading the journal ----

    // Pending operations, oldest first; rows that do not read are left out.
    std::vector<JournalOp> pending() const;
    int pendingCount() const;
    // The latest operations of any state, newest first.
    std::vector<JournalOp> history(int limit) const;
    // Puts back the name, favourite and folder that pending operations (those
    // after the operation `after`, when given) gave the rows of `written`
    // here: the server's state just written over them predates those
    // operations, which have not reached it yet. Called inside the write's
    // transaction, by the replay and by the change feed.
    static void keepPendingChanges(MetadataStore &store, const QSet<QString> &written,
                                   const std::optional<QString> &after = std::nullopt);
    // The server identifier recorded for a local one; otherwise `id` itself. Never fails.
    QString resolve(const QString &id) const;
    // Deletes finished operations last updated more than `days` days ago.
    void prune(double days);

    // ---- replay ----

    // Sends the pending operations in order, one at a time, and never fails.
    // Stops at the first temporary failure (offline, busy server, cancelled,
    // session refused) with `blocked` set. Runs over one journal never
    // overlap: a second call waits for the first. The journal must outlive
    // the run.
    QCoro::Task<RunResult> run(CancellationToken token = CancellationToken::none());

private:
    SQLiteDB &db() const;
    static std::vector<JournalOp> pendingOps(SQLiteDB &db);
    // Inserts a pending row; returns its identifier.
    QString append(OpKind kind, const OpPayload &payload, const QString &source);

    // Replay steps.
    QCoro::Task<void> apply(const JournalOp &op, CancellationToken token);
    Selection selection(const OpPayload &payload, bool skipUnresolved = false) const;
    QString destination(const OpPayload &payload) const;
    void mark(const JournalOp &op, const QString &state, const std::optional<QString> &error);
    QCoro::Task<void> refresh(JournalOp op, CancellationToken token);
    // Adopts a folder the server has just created for a local one; when the
    // adoption fails, the identifier map is still written.
    void adoptCreated(const QString &localID, const DriveItem &created);
    // The adoption's statements, inside the caller's transaction.
    void adopt(const QString &localID, const DriveItem &created);
    void reload(const std::vector<DriveItem> &returned, const Selection &requested);

    // Hands the replay over from one run to the next.
    QCoro::Task<void> enterRun();
    void leaveRun();

    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;

    std::mutex m_runMutex;
    bool m_running = false;
    std::deque<Completion<void>> m_runWaiters;
};

} // namespace nubo
