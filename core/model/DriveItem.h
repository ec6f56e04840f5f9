#pragma once

#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/JsonPull.h"

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <optional>
#include <tuple>

namespace nubo {

enum class ItemKind { file, folder };

inline constexpr json::EnumName<ItemKind> itemKindNames[] = {{ItemKind::file, "file"},
                                                             {ItemKind::folder, "folder"}};

// The raw text ("file", "folder") and back; absent for any other text (case-sensitive).
QString rawValue(ItemKind kind);
std::optional<ItemKind> itemKindFromRawValue(QStringView text);
size_t qHash(ItemKind kind, size_t seed = 0);

template <> struct json::Codec<ItemKind> : json::EnumCodec<ItemKind, itemKindNames> {
    static QString typeName() { return QStringLiteral("ItemKind"); }
};

// One file or folder of the drive, as the server sends it and the mirror stores it.
struct DriveItem {
    QString id;
    ItemKind kind = ItemKind::file;
    QString name;
    std::optional<QString> parentID; // absent only for the root folder
    qint64 size = 0;
    QString sha256; // 64 lower-case hex digits, or empty
    std::optional<QString> versionID;
    qint64 versionSeq = 1;
    qint64 versionCount = 1;
    Date contentAt;
    Date createdAt;
    Date updatedAt;
    bool starred = false;
    std::optional<Date> trashedAt;
    bool trashRoot = false;
    qint64 rev = 0;
    QString scan = QStringLiteral("clean");
    bool hasThumbnail = false;
    QString previewKind = QStringLiteral("none");

    bool isFolder() const { return kind == ItemKind::folder; }
    bool isTrashed() const { return trashedAt.has_value(); }
    bool isRoot() const { return isFolder() && !parentID; }
    // The lower-cased extension of a file's name; always empty for a folder.
    QString fileExtension() const;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const {
        return std::tie(id, kind, name, parentID, size, sha256, versionID, versionSeq, versionCount,
                        contentAt, createdAt, updatedAt, starred, trashedAt, trashRoot, rev, scan,
                        hasThumbnail, previewKind);
    }
    bool operator==(const DriveItem &other) const;

    static constexpr const char *typeName = "DriveItem";
    static DriveItem decode(const json::Reader &r);
    // The same item read from a pull reader standing before its object; declines
    // (PullReader::Declined) wherever decode would fail.
    static DriveItem read(json::PullReader &reader, json::DateProfile profile);
    void encode(json::Writer &w) const;
};

size_t qHash(const DriveItem &item, size_t seed = 0);

// One folder on a path from the root.
struct Crumb {
    QString id;
    QString name;

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(id, name); }
    bool operator==(const Crumb &other) const;

    static constexpr const char *typeName = "Crumb";
    static Crumb decode(const json::Reader &r);
    static Crumb read(json::PullReader &reader); // as DriveItem::read
    void encode(json::Writer &w) const;
};

size_t qHash(const Crumb &crumb, size_t seed = 0);

} // namespace nubo
