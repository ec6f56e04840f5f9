#pragma once

// Small records exchanged around drive items: the name-conflict policy, bulk
// selections, upload sessions and results, and server-side search parameters.

#include "core/model/DriveItem.h"

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace nubo {

// What the server does when the target folder already holds the same name.
enum class ConflictPolicy { fail, rename, version };

inline constexpr json::EnumName<ConflictPolicy> conflictPolicyNames[] = {
    {ConflictPolicy::fail, "fail"}, {ConflictPolicy::rename, "rename"}, {ConflictPolicy::version, "version"}};

QString rawValue(ConflictPolicy policy);
std::optional<ConflictPolicy> conflictPolicyFromRawValue(QStringView text);
size_t qHash(ConflictPolicy policy, size_t seed = 0);

template <> struct json::Codec<ConflictPolicy> : json::EnumCodec<ConflictPolicy, conflictPolicyNames> {
    static QString typeName() { return QStringLiteral("ConflictPolicy"); }
};

// The files and folders a bulk operation acts on.
struct Selection {
    std::vector<QString> fileIds;
    std::vector<QString> folderIds;

    Selection() = default;
    Selection(std::vector<QString> fileIds, std::vector<QString> folderIds);
    // Folders go to folderIds, every other item to fileIds, in input order.
    explicit Selection(const std::vector<DriveItem> &items);

    bool isEmpty() const { return fileIds.empty() && folderIds.empty(); }

    // Every field in declared order; equality (texts under canonical
    // equivalence) and hashing go through them.
    auto fields() const { return std::tie(fileIds, folderIds); }
    bool operator==(const Selection &other) const;

    static constexpr const char *typeName = "Selection";
    static Selection decode(const json::Reader &r);
    void encode(json::Writer &w) const;
};

// The server's record of a resumable upload.
struct UploadSession {
    QString id;
    QString name;
    qint64 size = 0;     // bytes of the whole file
    qint64 received = 0; // bytes the server holds so far
    QString status;
    std::optional<QString> fileId;

    static constexpr const char *typeName = "UploadSession";
    static UploadSession decode(const json::Reader &r);
};

// The answer to a completed upload.
struct UploadResult {
    QString id;
    QString status;
    DriveItem file;
    std::optional<bool> created;

    static constexpr const char *typeName = "UploadResult";
    static UploadResult decode(const json::Reader &r);
};

// The parameters of a server-side search.
struct SearchQuery {
    QString text;
    QString kind = QStringLiteral("any");
    bool starred = false;
    std::optional<Date> from;
    std::optional<Date> to;
    std::optional<qint64> minSize;
    std::optional<qint64> maxSize;

    SearchQuery() = default;
    explicit SearchQuery(QString text)
        : text(std::move(text)) {}

    // Query name → value; absent values are left out of the request. Dates
    // are sent as their UTC calendar day (yyyy-MM-dd).
    std::map<QString, std::optional<QString>> query() const;
};

} // namespace nubo
