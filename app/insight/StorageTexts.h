#pragma once

#include "app/model/AppModel.h"
#include "nextapi/NextStorage.h"
#include "platform/Date.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nubo {

// The pure figures and texts of the storage screens.
namespace storage {

// The kind key of a file from its extension: "image", "pdf", "document",
// "sheet", "video", "audio", "archive", "text", else "other".
QString kindKey(const NextFile &file);
QString kindKeyForExtension(const QString &extension);

// What is left of a quota: `limit` − `used`, 0 when that is not positive.
qint64 available(qint64 used, qint64 limit);
// The bytes of every kind, saturating, and at least 1.
qint64 kindTotal(const std::vector<StorageOverview::Kind> &kinds);
// The width of each kind's segment in a bar `width` wide with 2 between
// segments: its share of what the gaps leave, at least 3.
std::vector<qreal> segmentWidths(const std::vector<StorageOverview::Kind> &kinds, qreal width);
// The files of `largest` of the kind `key`, in order.
std::vector<NextFile> filesOfKind(const std::vector<NextFile> &largest, const QString &key);
// The subfolders by size, largest first, equal sizes in the order received;
// at most `limit`.
std::vector<StorageFolder::Child> largestChildren(const std::vector<StorageFolder::Child> &children,
                                                  std::size_t limit);
// The largest of the subfolders' bytes and the folder's own files, at least 1.
qint64 folderScale(const StorageFolder &folder);
// The fraction of `scale` that `bytes` is, between 0 and 1.
qreal fraction(qint64 bytes, qint64 scale);

// "12 fichiers, 3 dossiers, 40 versions. « Réellement stocké » compte …"
QString countsLine(const StorageOverview::Counts &counts);
// A folder row's figures: "1,5 Mo · 12".
QString folderFigures(qint64 bytes, qint64 files);

// The growth card: a slot per calendar day from 90 days before `now` to
// `now`'s day, each with the bytes added that day; entries whose date does
// not read stand at `now`, those outside the days are not drawn.
struct GrowthSlots {
    QList<QDate> days;
    QList<qint64> bytes;
};
GrowthSlots growthSlots(const std::vector<StorageOverview::Day> &growth, Date now);
// "1,5 Mo ajoutés en 2 jours d’activité (3 versions). Seuls les jours …"
QString growthSummary(const std::vector<StorageOverview::Day> &growth);
// The labels of the vertical axis for the marks `ticks`: byte counts, made
// unique by trailing zero-width spaces where two read the same.
QStringList byteAxisLabels(const QList<qreal> &ticks);

// The duplicates card: its header, its explanation, a group's title.
QString duplicatesHeader(bool similar, const StorageOverview::Duplicates &summary);
QString duplicatesExplanation(bool similar);
QString duplicateGroupTitle(bool similar, const DuplicateGroup &group);
// "4 autres groupes." past the first 8; empty for 8 or fewer.
QString remainingGroups(std::size_t groups);

// The banner of the free-space action: removed and kept copies.
QString freedBanner(const AppModel::EvictionCounts &counts);
// The banner after a copy went to the trash.
QString trashedBanner(const QString &name);

} // namespace storage

} // namespace nubo
