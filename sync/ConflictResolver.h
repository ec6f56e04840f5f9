#pragma once

#include "core/model/DriveItem.h"
#include "platform/Cancellation.h"
#include "sync/SyncConflict.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace nubo {

class APIClient;
class MetadataStore;

// The account's register of conflicts (the `conflicts` table) and the one place
// where a conflict is settled. It keeps no state of its own: every open and
// settled conflict lives in the table, and settled rows stay there as history.
// A settlement writes its row last, so that whatever fails leaves the conflict
// open; server steps already taken are not undone.
class ConflictResolver {
public:
    static constexpr int listLimit = 500;

    ConflictResolver(std::shared_ptr<APIClient> api, std::shared_ptr<MetadataStore> store);

    const std::shared_ptr<APIClient> &api() const { return m_api; }
    const std::shared_ptr<MetadataStore> &store() const { return m_store; }

    // Writes a new open conflict; `copy` is the conflict copy when one exists.
    // Fails with the store's error.
    SyncConflict record(const QString &itemID, const QString &itemName, const std::optional<DriveItem> &copy,
                        const QString &kind, const QString &detail) const;
    // The 500 newest conflicts, newest first; only the open ones with `openOnly`.
    std::vector<SyncConflict> conflicts(bool openOnly) const;
    int openCount() const;

    // Keep both files, keep the server's (the copy goes to the trash) or keep
    // mine (the server item goes to the trash and the copy takes its place and
    // name). Fails with DriveError or the store's error.
    QCoro::Task<void> resolve(SyncConflict conflict, ConflictChoice choice,
                              CancellationToken token = CancellationToken::none()) const;

    // Makes the copy's content the server item's new version and trashes the
    // copy; returns the item that now stands for the user's file. The copy is
    // downloaded into `workDirectory`/conflicts/<id>/, which is removed after
    // every outcome. When the server item moved on meanwhile, fails with the
    // server error 409 "version_conflict" and the conflict stays open.
    QCoro::Task<DriveItem>
    resolveKeepingMineAsNewVersion(SyncConflict conflict, QString workDirectory, QString deviceName,
                                   CancellationToken token = CancellationToken::none()) const;

    // The text of the refusal when the device's copy is gone.
    static QString copyGoneMessage();

private:
    // Writes the settlement of a conflict.
    void markSettled(const QString &conflictID, const QString &resolution) const;
    // The copy as the server knows it, untrashed; fails when it is gone.
    QCoro::Task<DriveItem> liveCopy(const SyncConflict &conflict, CancellationToken token) const;
    QCoro::Task<void> keepServer(const SyncConflict &conflict, CancellationToken token) const;
    QCoro::Task<void> keepMine(const SyncConflict &conflict, CancellationToken token) const;
    QCoro::Task<void> trashFile(const QString &fileID, CancellationToken token) const;
    // Downloads the copy and sends it as the server item's new version.
    QCoro::Task<DriveItem> sendAsNewVersion(const SyncConflict &conflict, const DriveItem &copy,
                                            const DriveItem &server, const QString &workDirectory,
                                            const QString &deviceName, CancellationToken token) const;
    void upsertQuietly(const DriveItem &item) const;

    std::shared_ptr<APIClient> m_api;
    std::shared_ptr<MetadataStore> m_store;
};

} // namespace nubo
