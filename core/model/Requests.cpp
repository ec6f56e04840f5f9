/*
 * Moves small request and answer records between JSON and C++, and turns a search into URL
 * parameters. Each decode() asks the reader for its fields by key, while Selection also writes
 * itself back under the same two keys it reads. A conflict policy goes to text and back through
 * one table, and its hash is taken from that text.
 */
#include "core/model/Requests.h"

#include "core/model/RecordFields.h"
#include "core/model/RecordSupport.h"

namespace nubo {

QString rawValue(ConflictPolicy policy) {
    return json::enumText(policy, conflictPolicyNames);
}

std::optional<ConflictPolicy> conflictPolicyFromRawValue(QStringView text) {
    return json::enumFromText(text, conflictPolicyNames);
}

// Hashing the text instead of the number means that reordering the enumerators leaves the hashes
// unchanged for a given seed.
size_t qHash(ConflictPolicy policy, size_t seed) {
    return ::qHash(rawValue(policy), seed);
}

Selection::Selection(std::vector<QString> fileIds, std::vector<QString> folderIds)
    : fileIds(std::move(fileIds))
    , folderIds(std::move(folderIds)) {}

// Ids are appended as they come: an item given twice is listed twice, and an empty input leaves
// both lists empty.
Selection::Selection(const std::vector<DriveItem> &items) {
    for (const DriveItem &item : items)
        (item.isFolder() ? folderIds : fileIds).push_back(item.id);
}

Selection Selection::decode(const json::Reader &r) {
    return Selection(r.requiredIds(QStringLiteral("fileIds")),
                     r.requiredIds(QStringLiteral("folderIds")));
}

void Selection::encode(json::Writer &w) const {
    w.add(QStringLiteral("fileIds"), fileIds).add(QStringLiteral("folderIds"), folderIds);
}

UploadSession UploadSession::decode(const json::Reader &r) {
    UploadSession session;
    session.id = r.requiredId(QStringLiteral("id"));
    session.name = r.required<QString>(QStringLiteral("name"));
    session.size = r.required<qint64>(QStringLiteral("size"));
    session.received = r.required<qint64>(QStringLiteral("received"));
    session.status = r.required<QString>(QStringLiteral("status"));
    session.fileId = r.optionalId(QStringLiteral("fileId"));
    return session;
}

UploadResult UploadResult::decode(const json::Reader &r) {
    UploadResult result;
    result.id = r.requiredId(QStringLiteral("id"));
    result.status = r.required<QString>(QStringLiteral("status"));
    result.file = r.required<DriveItem>(QStringLiteral("file"));
    result.created = r.optional<bool>(QStringLiteral("created"));
    return result;
}

namespace {

// Drops the time of day, so both search bounds are whole days: 5 March 2024 at 17:30 UTC gives
// 2024-03-05.
std::optional<QString> utcDay(const std::optional<Date> &date) {
    if (!date) return std::nullopt;
    return record::wallClockTime(*date).date().toString(Qt::ISODate);
}

// Zero is a value here and becomes "0"; only an absent number stays absent. QString::number()
// ignores the locale, so 1048576 gets no group separators.
std::optional<QString> decimal(const std::optional<qint64> &number) {
    if (!number) return std::nullopt;
    return QString::number(*number);
}

} // namespace

// The flag is either "1" or absent, so an unset one puts no "0" in the request. Text and kind
// always carry a value, even an empty one.
std::map<QString, std::optional<QString>> SearchQuery::query() const {
    return {
        {QStringLiteral("q"), text},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("starred"), starred ? std::optional<QString>(QStringLiteral("1")) : std::nullopt},
        {QStringLiteral("from"), utcDay(from)},
        {QStringLiteral("to"), utcDay(to)},
        {QStringLiteral("minSize"), decimal(minSize)},
        {QStringLiteral("maxSize"), decimal(maxSize)},
    };
}

bool Selection::operator==(const Selection &other) const {
    return record::sameFields(fields(), other.fields());
}

} // namespace nubo
