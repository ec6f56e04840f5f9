#pragma once

// Share links: the server's description of a link, one recorded access, and
// the settings sent to create or change a link.

#include "core/model/DriveItem.h"
#include "core/model/RecordSupport.h"

#include <optional>
#include <tuple>

namespace nubo {

struct ShareLink {
    QString id;
    ItemKind type = ItemKind::file;
    std::optional<QString> targetId;
    QString targetName;
    QString label;
    bool canDownload = false;
    bool hasPassword = false;
    std::optional<Date> expiresAt;
    std::optional<qint64> maxViews;
    qint64 viewCount = 0;
    std::optional<qint64> maxDownloads;
    qint64 downloadCount = 0;
    bool singleUse = false;
    std::optional<Date> revokedAt;
    Date createdAt;
    std::optional<Date> lastAccessAt;
    QString status; // "active", "revoked", "expired", "exhausted" or another word

    bool isActive() const { return status == QLatin1String("active"); }

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(id, type, targetId, targetName, label, canDownload, hasPassword, expiresAt, maxViews,
                        viewCount, maxDownloads, downloadCount, singleUse, revokedAt, createdAt, lastAccessAt,
                        status);
    }
    bool operator==(const ShareLink &other) const;

    static constexpr const char *typeName = "ShareLink";
    static ShareLink decode(const json::Reader &r);
};

size_t qHash(const ShareLink &link, size_t seed = 0);

// One access through a share link.
struct ShareAccessEvent {
    QString id;
    Date at;
    QString kind;
    bool ok = false;
    QString ip;
    QString userAgent;
    QString detail;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(id, at, kind, ok, ip, userAgent, detail); }
    bool operator==(const ShareAccessEvent &other) const;

    static constexpr const char *typeName = "ShareAccessEvent";
    static ShareAccessEvent decode(const json::Reader &r);
};

size_t qHash(const ShareAccessEvent &event, size_t seed = 0);

// The settings of a link to create or change. Every field starts absent; the
// limits can also be cleared (sent as JSON null).
struct ShareSettings {
    // The keys of the JSON form; fileId and folderId name the shared item in
    // the body that creates a link.
    enum class K {
        label,
        canDownload,
        password,
        expiresAt,
        maxViews,
        maxDownloads,
        singleUse,
        fileId,
        folderId
    };

    // The item a new link shares.
    struct Target {
        ItemKind kind = ItemKind::file;
        QString id;
    };

    std::optional<QString> label;
    std::optional<bool> canDownload;
    TriState<QString> password;
    TriState<Date> expiresAt;
    TriState<qint64> maxViews;
    TriState<qint64> maxDownloads;
    std::optional<bool> singleUse;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(label, canDownload, password, expiresAt, maxViews, maxDownloads, singleUse);
    }
    bool operator==(const ShareSettings &other) const;

    void encode(json::Writer &w) const { write(w, std::nullopt); }
    // Writes the settings, then "folderId" or "fileId" when a target is given.
    void write(json::Writer &w, const std::optional<Target> &target) const;
};

inline constexpr json::EnumName<ShareSettings::K> shareSettingsKeyNames[] = {
    {ShareSettings::K::label, "label"},         {ShareSettings::K::canDownload, "canDownload"},
    {ShareSettings::K::password, "password"},   {ShareSettings::K::expiresAt, "expiresAt"},
    {ShareSettings::K::maxViews, "maxViews"},   {ShareSettings::K::maxDownloads, "maxDownloads"},
    {ShareSettings::K::singleUse, "singleUse"}, {ShareSettings::K::fileId, "fileId"},
    {ShareSettings::K::folderId, "folderId"}};

QString rawValue(ShareSettings::K key);
std::optional<ShareSettings::K> shareSettingsKeyFromRawValue(QStringView text);
size_t qHash(ShareSettings::K key, size_t seed = 0);

} // namespace nubo
