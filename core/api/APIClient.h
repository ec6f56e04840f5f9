#pragma once

#include "core/api/NetworkSession.h"
#include "core/api/ServerAddress.h"
#include "core/api/SignIn.h"
#include "core/api/TokenStore.h"
#include "core/model/ChangePage.h"
#include "core/model/DepositPortal.h"
#include "core/model/DeviceSession.h"
#include "core/model/DriveError.h"
#include "core/model/DriveItem.h"
#include "core/model/Listing.h"
#include "core/model/ListingReader.h"
#include "core/model/Requests.h"
#include "core/model/ShareLink.h"
#include "platform/Cancellation.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nubo {

// Reads `key` as an absolute web address; anything else fails the decoding.
QUrl absoluteURL(const json::Reader &r, const QString &key);

// The acknowledgement of the calls that return nothing: any JSON object; "ok"
// is read only when present.
struct OK {
    std::optional<bool> ok;

    static constexpr const char *typeName = "OK";
    static OK decode(const json::Reader &r);
};

// The client of the core REST family: builds requests with the fixed headers
// and the session token, sends them with bounded retries, turns every answer
// outside 2xx into a DriveError and decodes typed answers. Shared by reference
// between threads; nothing in it changes after construction. Every operation
// fails with a DriveError only, except that a cancellation during a pause
// between retries ends with CancelledError.
class APIClient {
public:
    // Query parameters by name; absent values are left out, names are sent sorted.
    using Query = std::map<QString, std::optional<QString>>;

    // A checked answer: its body and its head.
    struct Answer {
        QByteArray body;
        HTTPResponse response;
    };

    // The error body of a failed answer.
    struct Body {
        std::optional<QString> error;
        std::optional<QString> message;

        static constexpr const char *typeName = "Body";
        static Body decode(const json::Reader &r);
    };

    // The answer of a copy.
    struct CopyCount {
        qint64 files = 0;
        qint64 folders = 0;

        static constexpr const char *typeName = "CopyCount";
        static CopyCount decode(const json::Reader &r);
    };

    // The body of a rename or favourite change; absent fields are left out.
    struct Patch {
        std::optional<QString> name;
        std::optional<bool> starred;

        void encode(json::Writer &w) const;
    };

    struct CreatedShare {
        ShareLink share;
        QUrl url; // the link to hand out

        static constexpr const char *typeName = "CreatedShare";
        static CreatedShare decode(const json::Reader &r);
    };

    struct CreatedPortal {
        DepositPortal request;
        QUrl url;

        static constexpr const char *typeName = "CreatedPortal";
        static CreatedPortal decode(const json::Reader &r);
    };

    // Fails with DriveError::local "adresse de serveur invalide" without a scheme
    // or host, and "le serveur doit être joint en HTTPS" unless the scheme is
    // https, or http with the loopback hosts 127.0.0.1, localhost or ::1, the
    // host compared as written in the address, case-sensitively.
    APIClient(const ServerAddress &baseAddress, std::shared_ptr<TokenStore> tokens, const QString &userAgent,
              std::optional<SessionConfiguration> configuration = std::nullopt,
              std::optional<QString> clientHeader = std::nullopt);
    APIClient(const APIClient &) = delete;
    APIClient &operator=(const APIClient &) = delete;

    // A fresh copy of the client's session settings.
    static SessionConfiguration defaultConfiguration();

    const QUrl &baseURL() const { return m_baseURL; }
    TokenStore &tokens() const { return *m_tokens; }
    const NetworkSession &session() const { return *m_session; }
    const QString &userAgent() const { return m_userAgent; }
    const std::optional<QString> &clientHeader() const { return m_clientHeader; }

    // ---- Core ----

    // One identifier as a path segment: percent-encoded ("/" becomes %2F);
    // "." and ".." fail with DriveError::local "adresse invalide".
    static QString segment(const QString &identifier);

    // The request for `path` (under "api/v1", already encoded: build identifiers
    // in with segment()) with the fixed headers, in this order: User-Agent,
    // Accept, X-NBO-Client (when the client has one), X-NBO-CSRF, Authorization
    // (authenticated only; the token is read once, absent or empty fails with
    // DriveError::unauthenticated), Content-Type (only with a body), then
    // `headers`, each replacing a header of the same name.
    HTTPRequest request(const QByteArray &method, const QString &path, const Query &query = {},
                        const std::optional<QByteArray> &body = std::nullopt,
                        const QByteArray &contentType = "application/json", const HeaderList &headers = {},
                        bool authenticated = true) const;

    // Sends `request`, retrying transient failures with pauses of 0.4 s, then
    // three times longer each time (or the server's "retryAfterS", clamped to
    // 1..30 s). The default budget is 2 retries for GET and HEAD, none otherwise.
    // `onArrived`, when set, sees a success's body so far each time more of it
    // arrives, before it is whole and checked; an empty view tells that an
    // attempt starts the body over.
    using Arrived = std::function<void(QByteArrayView soFar)>;
    QCoro::Task<Answer> data(HTTPRequest request, std::optional<int> retries = std::nullopt,
                             CancellationToken token = CancellationToken::none(),
                             Arrived onArrived = {}) const;

    // The body when `response` is a 2xx HTTP answer, else the DriveError it means.
    static QByteArray check(const QByteArray &body, const HTTPResponse &response);

    // Decodes an answer; a failure is DriveError::invalidResponse with the first
    // 200 characters of the decoder's description.
    template <class T> static T decode(const QByteArray &body);
    template <class T> static QByteArray encode(const T &value) { return json::encode(value); }

    template <class T>
    QCoro::Task<T> get(QString path, Query query = {}, bool authenticated = true,
                       CancellationToken token = CancellationToken::none()) const;
    // The checked body of a GET, not decoded.
    QCoro::Task<QByteArray> getBody(QString path, Query query = {}, bool authenticated = true,
                                    CancellationToken token = CancellationToken::none(),
                                    Arrived onArrived = {}) const;
    // Sends `body` encoded as JSON and decodes the answer.
    template <class T, class B>
    QCoro::Task<T> send(QByteArray method, QString path, Query query, B body, bool authenticated = true,
                        CancellationToken token = CancellationToken::none()) const;
    // Sends the body "{}" and decodes the answer.
    template <class T>
    QCoro::Task<T> sendEmpty(QByteArray method, QString path, Query query = {}, bool authenticated = true,
                             CancellationToken token = CancellationToken::none()) const;

    // ---- Account, items and change feed ----

    using Token = CancellationToken;

    QCoro::Task<AuthState> authState(Token token = Token::none()) const;
    QCoro::Task<void> logout(Token token = Token::none()) const;
    QCoro::Task<std::vector<DeviceSession>> sessions(Token token = Token::none()) const;
    QCoro::Task<void> revokeSession(QString sessionID, Token token = Token::none()) const;
    QCoro::Task<std::vector<ServerNotification>> notifications(Token token = Token::none()) const;
    QCoro::Task<void> markNotificationsRead(std::optional<std::vector<QString>> ids,
                                            Token token = Token::none()) const;
    QCoro::Task<FolderListing> listFolder(QString folderID, Token token = Token::none()) const;
    // The same listing read as it arrives: each child goes to `onChild` as
    // soon as its text is whole, and the listing returned holds the folder and
    // its breadcrumbs only. A failure is listFolder's; once a child was handed
    // out, a failed transfer is not tried again.
    QCoro::Task<FolderListing> streamFolder(QString folderID, FolderListingReader::OnChild onChild,
                                            Token token = Token::none()) const;
    QCoro::Task<DriveItem> createFolder(QString parent, QString name, ConflictPolicy onConflict,
                                        Token token = Token::none()) const;
    QCoro::Task<DriveItem> updateFolder(QString folderID, std::optional<QString> name,
                                        std::optional<bool> starred, Token token = Token::none()) const;
    QCoro::Task<DriveItem> updateFile(QString fileID, std::optional<QString> name,
                                      std::optional<bool> starred, Token token = Token::none()) const;
    QCoro::Task<DriveItem> update(DriveItem item, std::optional<QString> name, std::optional<bool> starred,
                                  Token token = Token::none()) const;
    QCoro::Task<FileDetails> fileDetails(QString fileID, Token token = Token::none()) const;
    QCoro::Task<void> move(Selection selection, QString destinationID, ConflictPolicy onConflict,
                           Token token = Token::none()) const;
    QCoro::Task<CopyCount> copy(Selection selection, QString destinationID,
                                Token token = Token::none()) const;
    QCoro::Task<void> trash(Selection selection, Token token = Token::none()) const;
    QCoro::Task<void> restore(Selection selection, Token token = Token::none()) const;
    QCoro::Task<void> purge(Selection selection, Token token = Token::none()) const;
    QCoro::Task<void> emptyTrash(Token token = Token::none()) const;
    QCoro::Task<ItemList> trashList(Token token = Token::none()) const;
    QCoro::Task<ItemList> recent(Token token = Token::none()) const;
    QCoro::Task<ItemList> starred(Token token = Token::none()) const;
    QCoro::Task<ItemList> search(SearchQuery query, Token token = Token::none()) const;
    QCoro::Task<SyncCursor> syncCursor(Token token = Token::none()) const;
    QCoro::Task<ChangePage> changes(qint64 since, int limit, Token token = Token::none()) const;
    // The same page's body, checked like every answer but not decoded
    // (decode<ChangePage> reads it), for a caller that decodes it elsewhere.
    QCoro::Task<QByteArray> changesBody(qint64 since, int limit, Token token = Token::none(),
                                        Arrived onArrived = {}) const;
    QCoro::Task<ItemList> items(Selection selection, Token token = Token::none()) const;
    // The first folder, else the first file, of the answer for that one identifier.
    QCoro::Task<std::optional<DriveItem>> item(QString id, ItemKind kind, Token token = Token::none()) const;

    // ---- Contents, uploads and versions ----

    // GET of a file's content (or of one version), from byte `from` on; with an
    // entity tag the range holds only while the content is unchanged. Sent with
    // "Accept: */*" and "Accept-Encoding: identity": byte counts are the server's.
    HTTPRequest contentRequest(const QString &fileID, const std::optional<QString> &versionID = std::nullopt,
                               qint64 from = 0, const std::optional<QString> &etag = std::nullopt) const;
    HTTPRequest thumbnailRequest(const QString &fileID) const;
    // PATCH of one chunk at `offset`; the caller attaches the bytes as body.
    HTTPRequest chunkRequest(const QString &uploadID, qint64 offset,
                             const std::optional<QString> &sha256 = std::nullopt) const;

    QCoro::Task<UploadSession> createUpload(QString folderID, QString name, qint64 size,
                                            ConflictPolicy onConflict,
                                            std::optional<QString> fileID = std::nullopt,
                                            std::optional<QString> baseVersionID = std::nullopt,
                                            Token token = Token::none()) const;
    QCoro::Task<UploadSession> uploadStatus(QString uploadID, Token token = Token::none()) const;
    QCoro::Task<UploadResult> completeUpload(QString uploadID, QString sha256,
                                             Token token = Token::none()) const;
    QCoro::Task<void> convertUploadToNewFile(QString uploadID, QString name,
                                             Token token = Token::none()) const;
    QCoro::Task<void> abortUpload(QString uploadID, Token token = Token::none()) const;
    QCoro::Task<DriveItem> restoreVersion(QString fileID, QString versionID,
                                          Token token = Token::none()) const;
    QCoro::Task<void> deleteVersion(QString fileID, QString versionID, Token token = Token::none()) const;

    // ---- Share and deposit links ----

    // The links of `item`, or of the whole account without one.
    QCoro::Task<std::vector<ShareLink>> shares(std::optional<DriveItem> item,
                                               Token token = Token::none()) const;
    QCoro::Task<CreatedShare> createShare(DriveItem item, ShareSettings settings,
                                          Token token = Token::none()) const;
    QCoro::Task<ShareLink> updateShare(QString linkID, ShareSettings settings,
                                       Token token = Token::none()) const;
    // Revokes the link; with `purge` the server also deletes it.
    QCoro::Task<void> revokeShare(QString linkID, bool purge, Token token = Token::none()) const;
    QCoro::Task<QUrl> rotateShare(QString linkID, Token token = Token::none()) const;
    QCoro::Task<std::vector<ShareAccessEvent>> shareEvents(QString linkID, Token token = Token::none()) const;
    QCoro::Task<std::vector<DepositPortal>> portals(Token token = Token::none()) const;
    QCoro::Task<CreatedPortal> createPortal(PortalSettings settings, Token token = Token::none()) const;
    QCoro::Task<DepositPortal> updatePortal(QString linkID, PortalSettings settings,
                                            Token token = Token::none()) const;
    QCoro::Task<void> revokePortal(QString linkID, bool purge, Token token = Token::none()) const;
    QCoro::Task<QUrl> rotatePortal(QString linkID, Token token = Token::none()) const;
    QCoro::Task<std::vector<PortalSubmission>> portalSubmissions(QString linkID,
                                                                 Token token = Token::none()) const;

    // ---- Sign-in ----

    QCoro::Task<PasskeyChallenge> loginChallenge(Token token = Token::none()) const;
    // Sends the assertion and stores the session token the server hands out.
    QCoro::Task<void> completeLogin(PasskeyChallenge challenge, PasskeyAssertion assertion,
                                    QString deviceName, Token token = Token::none()) const;
    QCoro::Task<PasskeyChallenge> reauthChallenge(Token token = Token::none()) const;
    QCoro::Task<void> completeReauth(PasskeyChallenge challenge, PasskeyAssertion assertion,
                                     Token token = Token::none()) const;

    QCoro::Task<DeviceLinkStart> startDeviceLink(QString deviceName, Token token = Token::none()) const;
    // One poll; on approval the session token is stored.
    QCoro::Task<DeviceLinkStatus> pollDeviceLink(QString deviceCode, Token token = Token::none()) const;
    // Ends the session on the server (failures ignored), then deletes the stored
    // token. Never throws; false when the token could not be deleted, so that
    // the caller can tell the user this device may still be signed in.
    QCoro::Task<bool> signOut() const;

private:
    static DriveError invalidAnswer(const std::exception &error);
    QCoro::Task<PasskeyChallenge> challenge(QString path, bool authenticated, Token token) const;
    // The rename or favourite change of the item at `target`.
    QCoro::Task<DriveItem> patchItem(QString target, std::optional<QString> name, std::optional<bool> starred,
                                     Token token) const;

    QUrl m_baseURL;
    std::shared_ptr<TokenStore> m_tokens;
    std::shared_ptr<NetworkSession> m_session;
    QString m_userAgent;
    std::optional<QString> m_clientHeader;
};

// ---- Template members ----

template <class T> T APIClient::decode(const QByteArray &body) {
    try {
        return json::decode<T>(body, json::DateProfile::Core);
    } catch (const json::DecodingError &error) {
        throw invalidAnswer(error);
    }
}

template <class T>
QCoro::Task<T> APIClient::get(QString path, Query query, bool authenticated, CancellationToken token) const {
    const QByteArray body =
        co_await getBody(std::move(path), std::move(query), authenticated, std::move(token));
    co_return decode<T>(body);
}

template <class T, class B>
QCoro::Task<T> APIClient::send(QByteArray method, QString path, Query query, B body, bool authenticated,
                               CancellationToken token) const {
    HTTPRequest built = request(method, path, query, encode(body), "application/json", {}, authenticated);
    const Answer answer = co_await data(std::move(built), std::nullopt, token);
    co_return decode<T>(answer.body);
}

template <class T>
QCoro::Task<T> APIClient::sendEmpty(QByteArray method, QString path, Query query, bool authenticated,
                                    CancellationToken token) const {
    HTTPRequest built = request(method, path, query, QByteArray("{}"), "application/json", {}, authenticated);
    const Answer answer = co_await data(std::move(built), std::nullopt, token);
    co_return decode<T>(answer.body);
}

} // namespace nubo
