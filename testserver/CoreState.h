#pragma once

// The in-memory state behind the core family's routes, shared by the route
// files. Everything here is read and written under the drive's one mutex.

#include "testserver/ContentStore.h"
#include "testserver/CoreRoutes.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace nubo::testserver {

struct CoreRoutes::State {
    explicit State(DriveServer &server)
        : server(server)
        , drive(server.state()) {}

    DriveServer &server;
    DriveState &drive; // items live in drive.items, keyed by id

    QHash<QString, QString> rootOf;  // account -> root folder id
    QHash<QString, QString> ownerOf; // item id -> account
    // Folder id -> the ids of the items whose parent it is (trashed ones too;
    // under the empty id, the roots), kept by save() and remove().
    QHash<QString, QSet<QString>> childIds;
    QHash<QString, qint64> usedBy; // account -> the sizes of its items added up, kept by save() and remove()

    struct Version {
        QString id;
        qint64 seq = 1;
        BlobRef content;
        QString createdAt;
        QString note;
    };
    QHash<QString, QList<Version>> versions; // file id -> versions, the last is current

    struct Change {
        qint64 seq = 0;
        QString account;
        QString id;
        QString type;
        bool deleted = false;
        qint64 rev = 0;
    };
    QList<Change> changes;
    qint64 head = 0;
    std::function<void(qint64)> changeObserver;
    CoreRoutes::NewVersionHook newVersionHook;
    std::function<void(const QString &)> versionObserver;
    QStringList versionsChanged; // files whose versions the request restored or deleted

    struct Upload {
        QString account;
        QString id;
        QString folderId;
        QString name;
        qint64 size = 0;
        QString onConflict;
        QString fileId;                            // the file it replaces, may be empty
        QString baseVersionId;                     // may be empty
        std::shared_ptr<UploadSpool> bytes;        // the bytes received
        QString status = QStringLiteral("active"); // then "done" or "aborted"
        QString storedId;                          // the file a completion stored
        std::optional<QString> newName;            // kept as a new file under this name
    };
    QHash<QString, Upload> uploads;
    QList<CoreRoutes::Chunk> chunks; // every chunk request, in arrival order
    QList<qint64> contentStarts;     // the first byte of every content answer
    QHash<QString, QByteArray> thumbnails; // content digest -> its thumbnail (JPEG), where one was drawn

    struct Session {
        QString id;
        QString token;
        QString account;
        QString createdAt;
        QString lastSeenAt;
        QString userAgent;
        QString method;
        QString kind;
        QString deviceName;
    };
    QList<Session> sessions;

    QHash<QString, QJsonArray> notifications; // account -> notifications
    QHash<QString, QJsonObject> shares;       // link id -> link
    QHash<QString, QJsonObject> portals;      // link id -> deposit link
    QHash<QString, QString> linkOwner;        // link id -> account
    QHash<QString, QString> linkToken;        // link id -> the secret part of its public address
    QHash<QString, QJsonArray> shareEvents;   // share link id -> its access events, oldest first
    QHash<QString, QJsonArray> submissions;   // deposit link id -> its deposits, oldest first

    struct Challenge {
        QString challenge; // URL-safe Base64
        bool reauth = false;
    };
    QHash<QString, Challenge> challenges;

    struct DeviceLink {
        QString userCode;
        QString deviceName;
        QString status = QStringLiteral("pending");
        int polls = 0;
    };
    QHash<QString, DeviceLink> deviceLinks; // device code -> link
    std::function<DeviceDecision(const DeviceLinkInfo &)> deviceApproval;
    QString signInToken; // empty: each sign-in gets a new token

    // ---- helpers (the caller holds drive.mutex) ----
    QString now() const;
    QString newId(const QString &prefix) { return drive.newId(prefix); }
    QString rootFor(const QString &account);
    // The account's item, or nullptr when it has none with that id.
    QJsonObject *item(const QString &account, const QString &id);
    QJsonObject newItem(const QString &type, const QString &name, const QString &parent);
    // Stores the item with a new revision and stamps the change feed. Items
    // enter and leave the drive only through these two.
    void save(const QString &account, QJsonObject item, bool touch = true);
    void remove(const QString &account, const QString &id);
    // Takes `id` out of `parent`'s entry in childIds.
    void unlinkChild(const QString &parent, const QString &id);
    QList<QJsonObject> children(const QString &account, const QString &parent, bool trashed = false) const;
    // The item and everything below it.
    QStringList subtree(const QString &id) const;
    QJsonArray crumbs(const QString &account, const QString &id, bool includeSelf);
    // The live child of `parent` whose name is the same name as `name` (equal
    // NameRules::key: case and composition do not tell names apart), other than `except`.
    std::optional<QJsonObject> sameName(const QString &account, const QString &parent, const QString &name,
                                        const QString &except = {}) const;
    bool nameTaken(const QString &account, const QString &parent, const QString &name,
                   const QString &except = {}) const {
        return sameName(account, parent, name, except).has_value();
    }
    QString freeName(const QString &account, const QString &parent, const QString &name) const;
    QString linkURL(const char *kind, const QString &token) const;
    // Adds a notification for the account.
    QString notify(const QString &account, const QString &kind, const QJsonObject &data);
    // Adds `content` as the file's new current version and updates its record.
    void addVersion(QJsonObject &file, BlobRef content, const QString &note = {});
    void addVersion(QJsonObject &file, const QByteArray &bytes, const QString &note = {}) {
        addVersion(file, server.contents()->add(bytes), note);
    }
    // The current content of a file; null for an unknown one.
    BlobRef currentContent(const QString &fileId) const;
    // Copies the current version's size, digest and numbers into the record.
    void refreshContent(QJsonObject &file);
    Session *sessionOf(const QString &token);
};

// Answers and checks shared by the route files.
void sendJsonValue(Call &call, int status, const QJsonValue &body);
void sendOk(Call &call);
QString parentKey(const QJsonObject &item);
bool isFolder(const QJsonObject &item);
QStringList stringList(const QJsonValue &value);
// A name the drive accepts for an item.
bool validName(const QString &name);
QString sha256Hex(const QByteArray &bytes);
// The server's preview class of a file name ("image", "pdf", "text" or "none").
QString previewKind(const QString &name);

using CoreHandler = void (*)(CoreRoutes::State &, Call &);
// Who may call a route: anyone (the sign-in), or the holder of a known bearer
// token; both want "X-NBO-CSRF: 1" on a changing request. An outsider's route
// is a link's public address: outside "/api/v1", with no token and no CSRF header.
enum class Access { open, session, outsider };
// Registers `handler` on "/api/v1" + `pattern` (on `pattern` itself for an
// outsider's route). The handler runs under the drive's mutex, after the
// admission checks.
// A route of `body` Body::stream reads its body with Call::receiveBody, which
// lets the drive's mutex go while the body arrives.
void addCoreRoute(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state, const char *method,
                  const char *pattern, CoreHandler handler, Access access = Access::session,
                  DriveServer::Family family = DriveServer::Family::any,
                  DriveServer::Body body = DriveServer::Body::whole);

void addAuthRoutes(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state);
void addItemRoutes(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state);
void addTransferRoutes(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state);
void addLinkRoutes(DriveServer &server, const std::shared_ptr<CoreRoutes::State> &state);

} // namespace nubo::testserver
