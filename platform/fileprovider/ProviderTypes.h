#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>
#include <string>

// The file-provider layer: what a drive extension and the host that stands in
// for the desktop's file manager say to each other. The host owns a domain
// (one drive location), asks the extension for items, contents and changes,
// and hands it item templates and edited files; the extension answers through
// completion handlers and observers.
namespace nubo::fp {

// Item identifiers are texts. Three of them name containers of the host
// rather than items of the drive.
using ItemID = QString;

namespace containers {
// The top of the domain: the drive's root folder.
inline const ItemID root = QStringLiteral("nubo.fp.root");
// The host's trash: the parent of every item trashed by itself.
inline const ItemID trash = QStringLiteral("nubo.fp.trash");
// Every item the host should keep track of (enumerated for changes only).
inline const ItemID workingSet = QStringLiteral("nubo.fp.working-set");
} // namespace containers

// What the user may do with an item (bit set).
namespace capability {
inline constexpr int read = 1;     // read a file; list a folder
inline constexpr int write = 2;    // write a file; add children to a folder
inline constexpr int reparent = 4; // move to another parent
inline constexpr int rename = 8;   // give a new name
inline constexpr int trash = 16;   // move to the trash
inline constexpr int remove = 32;  // delete for good
inline constexpr int evict = 64;   // drop the downloaded contents
} // namespace capability

// Whether the host keeps an item's contents on disk.
namespace contentPolicy {
inline constexpr int inherited = 0;              // the domain's default
inline constexpr int downloadEagerlyAndKeep = 3; // fetch at once, never evict
} // namespace contentPolicy

// Which fields of an item changed (bit set handed to a modification).
namespace field {
inline constexpr int contents = 1;
inline constexpr int filename = 2;
inline constexpr int parent = 4;
inline constexpr int lastUsedDate = 8;
inline constexpr int tagData = 16;
inline constexpr int favoriteRank = 32;
inline constexpr int creationDate = 64;
inline constexpr int contentModificationDate = 128;
inline constexpr int fileSystemFlags = 256;
inline constexpr int extendedAttributes = 512;
} // namespace field

// Options of a creation: the item may already exist on the server (the host
// re-creates items after a reset or an import).
namespace createOption {
inline constexpr int mayAlreadyExist = 1;
} // namespace createOption

// One drive location that the host shows.
struct Domain {
    QString identifier;
    QString displayName;
};

// Two opaque versions of an item: the host compares them to learn that the
// contents or only the metadata changed.
struct ItemVersion {
    QByteArray content;
    QByteArray metadata;
    bool operator==(const ItemVersion &) const = default;
};

// Error domains and codes. The codes are those every file-provider host
// understands, so that the values stay comparable across hosts.
namespace errorDomain {
inline const QString provider = QStringLiteral("nubo.fp.ProviderError");
// The general domain of the host's own errors (cancellation, unsupported).
inline const QString general = QStringLiteral("nubo.fp.GeneralError");
} // namespace errorDomain

namespace errorCode {
inline constexpr int notAuthenticated = -1000;
inline constexpr int filenameCollision = -1001;
inline constexpr int syncAnchorExpired = -1002;
inline constexpr int insufficientQuota = -1003;
inline constexpr int serverUnreachable = -1004;
inline constexpr int noSuchItem = -1005;
// The item changed since the version the request was based on.
inline constexpr int versionConflict = -1006;
// The domain named in a call to the host is not registered.
inline constexpr int providerNotFound = -2001;
inline constexpr int cannotSynchronize = -2005;
inline constexpr int excludedFromSync = -2010;
// The domain is registered but the user has switched its location off.
inline constexpr int domainDisabled = -2011;
// General domain.
inline constexpr int userCancelled = 3072;
inline constexpr int featureUnsupported = 3328;
} // namespace errorCode

// A code as the log lines a person reads show it: the name its domain gives
// it with the number ("serverUnreachable (-1004)"), or the bare number for a
// code the domain does not name.
QString describedCode(const QString &domain, int code);

class ProviderItem;

// An error as the host receives it: a domain, a code, an optional
// user-facing description and, for a name collision, the item in the way.
// It is also thrown inside extensions, so that an error already in this form
// reaches the host unchanged.
class ProviderError : public std::exception {
public:
    ProviderError(QString domain, int code, std::optional<QString> description = std::nullopt);

    static ProviderError provider(int code, std::optional<QString> description = std::nullopt);
    static ProviderError general(int code);
    // The collision error naming the existing item.
    static ProviderError collision(std::shared_ptr<const ProviderItem> existing);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const std::optional<QString> &description() const { return m_description; }
    const std::shared_ptr<const ProviderItem> &collidingItem() const { return m_collidingItem; }
    bool is(const QString &domain, int code) const { return m_domain == domain && m_code == code; }

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_domain;
    int m_code;
    std::optional<QString> m_description;
    std::shared_ptr<const ProviderItem> m_collidingItem;
    std::string m_what;
};

} // namespace nubo::fp
