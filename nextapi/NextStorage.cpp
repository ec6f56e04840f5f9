/*
 * Builds the paths and queries of the storage and duplicate calls and gives a duplicate group its
 * identity. Each call returns the client's task directly, without awaiting it here.
 */
#include "nextapi/NextStorage.h"

#include <QStringList>

namespace nubo {

QString DuplicateGroup::id() const {
    if (sha256) return *sha256;
    // File order counts: ids "a" and "b" give "a+b", reversed "b+a"; no files give an empty
    // string.
    QStringList ids;
    for (const NextFile &file : files)
        ids.append(file.id);
    return ids.join(u'+');
}

} // namespace nubo

namespace nubo::next {

QCoro::Task<StorageOverview> storageOverview(NextClient client, Token token) {
    return client.get<StorageOverview>("/storage/overview", {}, true, std::move(token));
}

QCoro::Task<StorageFolder> storageFolder(NextClient client, QString folderId, Token token) {
    return client.get<StorageFolder>("/storage/folder/" + seg(folderId), {}, true, std::move(token));
}

QCoro::Task<Duplicates> duplicates(NextClient client, DuplicateMode mode, std::optional<qint64> distance,
                                   Token token) {
    std::optional<QString> distanceText;
    // Without a distance the text stays absent, not "0".
    if (distance) distanceText = decimal(*distance);
    return client.get<Duplicates>("/duplicates", {{"mode", rawValue(mode)}, {"distance", distanceText}}, true,
                                  std::move(token));
}

} // namespace nubo::next
