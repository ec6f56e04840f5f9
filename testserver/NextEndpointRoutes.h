#pragma once

#include "testserver/DriveServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nubo::testserver {

// A second account of the drive and its bearer token.
struct TestAccount {
    QString id;
    QString token;
};

// The endpoints of the second family on the in-memory drive, with state of their own:
// login sessions and the account; search; folder members and the grants they hold, the
// content seen through a grant and uploads into it (chunks checked against their
// "X-Chunk-SHA256", completion against the whole digest); the activity journal; upload
// history; smart collections with rule previews; storage figures and duplicates; file
// versions with their content; the administration status; AI providers and suggestions.
//
// Every route wants a known bearer token (else 401) and answers only calls of the second
// family (without "X-NBO-CSRF"); refusals carry {"error", "message"}. The dev account owns
// the folder "root", under which the test seeds folders and files.
class NextEndpointRoutes {
public:
    explicit NextEndpointRoutes(DriveServer &server);
    ~NextEndpointRoutes();
    NextEndpointRoutes(const NextEndpointRoutes &) = delete;
    NextEndpointRoutes &operator=(const NextEndpointRoutes &) = delete;

    // Another account, found by its e-mail address.
    TestAccount addAccount(const QString &displayName, const QString &email);
    // Whether the search by meaning answers (by default it says it is not
    // available): it then gives, closest first, the line of each text
    // document (Markdown, text, CSV) that shares the most words with the
    // sentence, by their first letters, the words of its name counting on
    // every line.
    void setSemanticSearch(bool available);
    // What /ai/suggest proposes for a file (its id, name and folder), in place
    // of the plain proposal (the name in lower case); the demo's are French.
    using SuggestionProposer =
        std::function<QJsonObject(const QString &fileId, const QString &name, const QString &folderId)>;
    void setSuggestionProposer(SuggestionProposer proposer);
    // Seeds a folder in `parentId` ("root" when empty), owned by the dev account.
    QString addFolder(const QString &name, const QString &parentId = {});
    // Seeds a file in `folderId` ("root" when empty) with one version of `content`.
    QString addFile(const QString &name, const QByteArray &content, const QString &folderId = {});
    // Stores `content` as the file's new current version.
    void addVersion(const QString &fileId, const QByteArray &content);
    // The current content of a file, empty for an unknown one.
    QByteArray content(const QString &fileId) const;
    // The names of the files in a folder (trashed ones left out), sorted.
    QStringList fileNames(const QString &folderId) const;

    // Seeding under given ids, so that a drive seeded in both families names the
    // same items the same way (the demo drive). A folder with that id in
    // `parentId` (none when empty), owned by `owner` (the dev account when empty).
    void seedFolder(const QString &id, const QString &name, const QString &parentId, const QString &createdAt,
                    const QString &trashedAt = {}, const QString &owner = {});
    struct SeedVersion {
        QByteArray content;
        QString createdAt;
        QString note;
        QString id;     // empty: a new one
        qint64 seq = 0; // 0: one more than the version before
        std::optional<QString> author; // none: the file's owner; empty: received through a deposit link
    };
    struct SeedFile {
        QString id;
        QString name;
        QString folderId;
        QString createdAt;
        QString updatedAt;
        QString trashedAt; // empty: not trashed
        bool starred = false;
        QList<SeedVersion> versions; // oldest first, at least one
        QString owner;               // empty: the dev account
    };
    // A file with that id.
    void seedFile(const SeedFile &file);
    // A grant of `role` ("viewer", "editor", "uploader") on the folder to the
    // account `userId`, as its owner's invitation makes it; gives its id.
    QString seedGrant(const QString &folderId, const QString &userId, const QString &role,
                      const QString &createdAt = {});
    // The thumbnail (a JPEG) that the guest routes serve for files with this
    // content; their listings then say that such a file has one.
    void seedThumbnail(const QByteArray &content, const QByteArray &jpeg);
    // An entry of the activity journal, in its place by date.
    void seedEvent(const QString &at, const QString &action, const QString &actorId, const QString &targetType,
                   const QString &targetId, const QString &targetName, const QString &folderId);
    // The ids the routes make from now on count from `next`, past the seeded ones.
    void reserveIds(qint64 next);
    // A file as it now is, its versions oldest first with their ids; none for an unknown id.
    std::optional<SeedFile> file(const QString &id) const;
    // Told, outside the routes' lock and before the answer leaves, the file
    // whose versions a request restored (from the server's threads); none by
    // default. A drive kept the same in both families copies the change over.
    void setVersionObserver(std::function<void(const QString &fileId)> observer);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace nubo::testserver
