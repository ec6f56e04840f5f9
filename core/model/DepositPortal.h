#pragma once

// Deposit links (the server's "requests"): the server's description of a link,
// one deposit received through it, and the settings sent to create or change one.

#include "core/model/RecordSupport.h"

#include <optional>
#include <tuple>
#include <vector>

namespace nubo {

struct DepositPortal {
    QString id;
    QString folderId;
    std::optional<QString> folderName;
    QString title;
    QString description;
    QString instructions;
    bool hasPassword = false;
    std::optional<Date> expiresAt;
    bool active = false;
    std::optional<Date> revokedAt;
    qint64 maxFileBytes = 0;
    qint64 maxTotalBytes = 0;
    qint64 maxFilesPerSubmission = 0;
    std::optional<qint64> maxSubmissions;
    std::vector<QString> allowedExtensions;
    bool subfolderPerSubmission = false;
    bool notifyOwner = false;
    qint64 bytesReceived = 0;
    qint64 submissions = 0;
    Date createdAt;
    QString state; // "open", "paused", "revoked", "expired", "full" or another word

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(id, folderId, folderName, title, description, instructions, hasPassword, expiresAt,
                        active, revokedAt, maxFileBytes, maxTotalBytes, maxFilesPerSubmission, maxSubmissions,
                        allowedExtensions, subfolderPerSubmission, notifyOwner, bytesReceived, submissions,
                        createdAt, state);
    }
    bool operator==(const DepositPortal &other) const;

    static constexpr const char *typeName = "DepositPortal";
    static DepositPortal decode(const json::Reader &r);
};

size_t qHash(const DepositPortal &portal, size_t seed = 0);

// One deposit received through a deposit link.
struct PortalSubmission {
    QString id;
    QString ref;
    QString status; // "completed", "rejected", or in progress
    QString name;
    QString email;
    QString reference;
    Date createdAt;
    std::optional<Date> completedAt;
    std::optional<QString> folderId;
    qint64 files = 0;
    qint64 placed = 0;
    qint64 rejected = 0;
    qint64 bytes = 0;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(id, ref, status, name, email, reference, createdAt, completedAt, folderId, files,
                        placed, rejected, bytes);
    }
    bool operator==(const PortalSubmission &other) const;

    static constexpr const char *typeName = "PortalSubmission";
    static PortalSubmission decode(const json::Reader &r);
};

size_t qHash(const PortalSubmission &submission, size_t seed = 0);

// The settings of a deposit link to create or change. Every field starts
// absent; only the password and the expiry can also be cleared.
struct PortalSettings {
    enum class K {
        folderId,
        title,
        description,
        instructions,
        password,
        expiresAt,
        active,
        maxFileBytes,
        maxTotalBytes,
        maxFilesPerSubmission,
        allowedExtensions,
        subfolderPerSubmission,
        notifyOwner,
    };

    std::optional<QString> folderId;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> instructions;
    TriState<QString> password;
    TriState<Date> expiresAt;
    std::optional<bool> active;
    std::optional<qint64> maxFileBytes;
    std::optional<qint64> maxTotalBytes;
    std::optional<qint64> maxFilesPerSubmission;
    std::optional<std::vector<QString>> allowedExtensions;
    std::optional<bool> subfolderPerSubmission;
    std::optional<bool> notifyOwner;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(folderId, title, description, instructions, password, expiresAt, active, maxFileBytes,
                        maxTotalBytes, maxFilesPerSubmission, allowedExtensions, subfolderPerSubmission,
                        notifyOwner);
    }
    bool operator==(const PortalSettings &other) const;

    void encode(json::Writer &w) const;
};

inline constexpr json::EnumName<PortalSettings::K> portalSettingsKeyNames[] = {
    {PortalSettings::K::folderId, "folderId"},
    {PortalSettings::K::title, "title"},
    {PortalSettings::K::description, "description"},
    {PortalSettings::K::instructions, "instructions"},
    {PortalSettings::K::password, "password"},
    {PortalSettings::K::expiresAt, "expiresAt"},
    {PortalSettings::K::active, "active"},
    {PortalSettings::K::maxFileBytes, "maxFileBytes"},
    {PortalSettings::K::maxTotalBytes, "maxTotalBytes"},
    {PortalSettings::K::maxFilesPerSubmission, "maxFilesPerSubmission"},
    {PortalSettings::K::allowedExtensions, "allowedExtensions"},
    {PortalSettings::K::subfolderPerSubmission, "subfolderPerSubmission"},
    {PortalSettings::K::notifyOwner, "notifyOwner"}};

QString rawValue(PortalSettings::K key);
std::optional<PortalSettings::K> portalSettingsKeyFromRawValue(QStringView text);
size_t qHash(PortalSettings::K key, size_t seed = 0);

} // namespace nubo
