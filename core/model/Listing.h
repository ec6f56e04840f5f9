#pragma once

// The answers of the core REST family around drive items: folder listings,
// flat item lists, the account and its storage, the sign-in state, file details.

#include "core/model/DriveItem.h"

#include <optional>
#include <tuple>
#include <vector>

namespace nubo {

// One folder with its breadcrumbs, sub-folders and files.
struct FolderListing {
    DriveItem folder;
    std::vector<Crumb> breadcrumbs;
    std::vector<DriveItem> folders;
    std::vector<DriveItem> files;

    // Folders then files, each in server order.
    std::vector<DriveItem> children() const;

    static constexpr const char *typeName = "FolderListing";
    static FolderListing decode(const json::Reader &r);
    // decode's value read straight from the answer's text, or nothing when it
    // leaves it to decode (json::decode then decodes the text).
    static std::optional<FolderListing> decodeText(QByteArrayView body, json::DateProfile profile);
};

// A flat answer of folders and files.
struct ItemList {
    std::vector<DriveItem> folders;
    std::vector<DriveItem> files;

    // Folders then files, each in server order.
    std::vector<DriveItem> all() const;

    static constexpr const char *typeName = "ItemList";
    static ItemList decode(const json::Reader &r);
    static std::optional<ItemList> decodeText(QByteArrayView body, json::DateProfile profile); // as above
};

// The signed-in user. `displayName` travels under "display_name".
struct Account {
    QString id;
    QString email;
    QString displayName;
    QString role; // "admin" for an administrator
    QString locale;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(id, email, displayName, role, locale); }
    bool operator==(const Account &other) const;

    static constexpr const char *typeName = "Account";
    static Account decode(const json::Reader &r);
    void encode(json::Writer &w) const;
};

size_t qHash(const Account &account, size_t seed = 0);

// The user's storage, in bytes.
struct Quota {
    qint64 limit = 0;
    qint64 used = 0;

    // limit - used, never below 0 (and capped at the largest integer).
    qint64 free() const;

    bool operator==(const Quota &) const = default;

    static constexpr const char *typeName = "Quota";
    static Quota decode(const json::Reader &r);
    void encode(json::Writer &w) const;
};

size_t qHash(const Quota &quota, size_t seed = 0);

// The device's sign-in state.
struct AuthState {
    bool authenticated = false;
    std::optional<bool> recovery;
    std::optional<QString> kind;
    std::optional<Account> user;
    std::optional<Quota> quota;
    std::optional<bool> freshAuth;

    static constexpr const char *typeName = "AuthState";
    static AuthState decode(const json::Reader &r);
};

// One stored version of a file.
struct FileVersion {
    QString id;
    qint64 seq = 0;
    qint64 size = 0;
    QString sha256;
    Date createdAt;
    QString note; // may be empty, never absent
    bool current = false;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(id, seq, size, sha256, createdAt, note, current); }
    bool operator==(const FileVersion &other) const;

    static constexpr const char *typeName = "FileVersion";
    static FileVersion decode(const json::Reader &r);
};

size_t qHash(const FileVersion &version, size_t seed = 0);

// A file with its path and stored versions.
struct FileDetails {
    DriveItem file;
    std::vector<Crumb> path;
    qint64 shares = 0;
    std::vector<FileVersion> versions;

    static constexpr const char *typeName = "FileDetails";
    static FileDetails decode(const json::Reader &r);
};

} // namespace nubo
