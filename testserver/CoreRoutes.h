#pragma once

#include "testserver/DriveServer.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace nubo::testserver {

// What the test decides at a poll of a pending device link.
enum class DeviceDecision { pending, approve, deny, expire };

// A device link as the approval hook sees it.
struct DeviceLinkInfo {
    QString userCode;
    QString deviceName;
    int polls = 0; // this poll included
};

// The core REST family on the in-memory drive: sign-in (passkey, device code),
// device sessions, notifications, folders and files with their contents and
// versions, trash, recent, favourites, search, the change feed, resumable
// uploads, share links and deposit links. Every route but the sign-in ones
// wants a known bearer token (else 401 "unauthenticated") and, on a changing
// request, "X-NBO-CSRF: 1"; refusals carry {"error", "message"}. Outsiders
// reach the links at their public addresses, with neither: GET "/s/<token>"
// (with "download=1" for the file) and POST "/r/<token>?filename=..." (one
// file as the body); a protected link wants "X-NBO-Password". Names compare by
// NameRules::key; link times follow the shared clock.
class CoreRoutes {
public:
    explicit CoreRoutes(DriveServer &server);
    ~CoreRoutes();
    CoreRoutes(const CoreRoutes &) = delete;
    CoreRoutes &operator=(const CoreRoutes &) = delete;

    // The dev account's root folder.
    QString rootId() const;
    // Decides pending device links at each poll (default: they stay pending).
    void setDeviceApproval(std::function<DeviceDecision(const DeviceLinkInfo &)> hook);
    // Every sign-in of the dev account (passkey or device code) hands out
    // `token`, which is valid from now on, instead of a new random one: a
    // client's stored session then outlives a restart of the server.
    void setSignInToken(const QString &token);
    // Adds a notification for the dev account.
    QString addNotification(const QString &kind, const QJsonObject &data);
    // Seeds a file with `content` in `folderId` (the root when empty); returns its id.
    QString addFile(const QString &name, const QByteArray &content, const QString &folderId = {});
    // The same with a copy of the local file at `path` as its content.
    QString addFileCopy(const QString &name, const QString &path, const QString &folderId = {});
    // Seeds a folder in `parentId` (the root when empty); returns its id.
    QString addFolder(const QString &name, const QString &parentId = {});
    // The current content of a file.
    QByteArray content(const QString &fileId) const;
    // The change feed's newest change number.
    qint64 head() const;
    // Told the feed's new head after every request that moved it, outside the
    // drive's lock, from the server's threads.
    void setChangeObserver(std::function<void(qint64 head)> observer);

    struct State;
    // Runs `change` on the drive under its lock, as a request would, and tells
    // the change observer when the feed moved (changes made outside a request:
    // the demo drive and its scripted device).
    void apply(const std::function<void(State &)> &change);
    // Told, under the drive's lock, when an upload is about to become the new
    // version of `fileId` as the account's client asked (`baseVersionId`: the
    // version it started from, empty when it named none), before the check
    // that the file has not moved on since: what the hook saves meanwhile is
    // what the upload meets. From the server's threads; none by default.
    // Told, outside the drive's lock and before the answer leaves, the file
    // whose versions a request restored or deleted (from the server's
    // threads); none by default.
    void setVersionObserver(std::function<void(const QString &fileId)> observer);
    using NewVersionHook =
        std::function<void(State &state, const QString &account, const QString &fileId, const QString &baseVersionId)>;
    void setNewVersionHook(NewVersionHook hook);

    // What the transfer routes saw, for tests that check that nothing went twice.
    struct Chunk {
        QString upload;
        qint64 offset = 0;
        qint64 length = 0;
    };
    // Every chunk request, refused ones included, in arrival order.
    QList<Chunk> chunks() const;
    // How many upload sessions were opened.
    int uploadsCreated() const;
    // The first byte of every content answer: 0 for a whole body, the range's start for a part.
    QList<qint64> contentStarts() const;
    // The dev account's files (trashed ones too) with exactly this name.
    QStringList filesNamed(const QString &name) const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace nubo::testserver
