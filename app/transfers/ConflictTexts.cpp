/*
 * Turns a recorded conflict and its two versions into the French wording, the figures and the
 * yes-or-no answers that a view shows. The functions work from their arguments alone and keep no
 * state, so they can be called in any order. Larger texts are built from smaller ones: the settled
 * line goes through the label table, the selection through the copy check, and a version's figures
 * through the size comparison and the shortened digest. A missing version arrives as an empty
 * optional, and the comparisons then answer false.
 */
#include "app/transfers/ConflictTexts.h"

#include "app/ui/Formatting.h"
#include "platform/Text.h"

#include <QTextBoundaryFinder>

#include <limits>

namespace nubo::conflicts {

// An empty optional equals no string, so an unsettled conflict passes every test and gets the last
// label.
QString resolutionLabel(const std::optional<QString> &resolution) {
    if (resolution == QStringLiteral("keepBoth")) return QStringLiteral("les deux versions gardées");
    if (resolution == QStringLiteral("keepMine")) return QStringLiteral("version de cet ordinateur gardée");
    if (resolution == QStringLiteral("keepMineVersion"))
        return QStringLiteral("version de cet ordinateur gardée (nouvelle version)");
    if (resolution == QStringLiteral("keepServer")) return QStringLiteral("version du serveur gardée");
    return QStringLiteral("réglé");
}

QString openDetail(const SyncConflict &conflict) {
    return QStringLiteral("Modifié sur cet ordinateur et sur un autre appareil le ") +
           formatAbbreviatedDateTime(conflict.detectedAt) + QStringLiteral(". Les deux versions sont conservées.");
}

QString settledDetail(const SyncConflict &conflict) {
    return formatAbbreviatedDateTime(conflict.detectedAt) + QStringLiteral(" · ") +
           resolutionLabel(conflict.resolution);
}

std::optional<QString> copyOf(const SyncConflict &conflict) {
    if (!conflict.copyID || text::sameText(*conflict.copyID, conflict.itemID)) return std::nullopt;
    return conflict.copyID;
}

// When the root is not known, the parent is returned as it is, even if it happens to be the root.
std::optional<QString> folderToOpen(const DriveItem &file, const std::optional<QString> &rootID) {
    if (!file.parentID || (rootID && text::sameText(*file.parentID, *rootID))) return std::nullopt;
    return file.parentID;
}

QSet<QString> selectionOf(const SyncConflict &conflict) {
    QSet<QString> ids{conflict.itemID};
    if (const std::optional<QString> copy = copyOf(conflict)) ids.insert(*copy);
    return ids;
}

QString sheetTitle(const SyncConflict &conflict) {
    return QStringLiteral("Deux versions de « ") + conflict.itemName + QStringLiteral(" »");
}

QString sizeDelta(const DriveItem &side, const DriveItem &other) {
    if (side.size == other.size) return {};
    // The difference's size, saturating at the largest count.
    qint64 difference = 0;
    const bool larger = side.size > other.size;
    // Taking the smaller from the larger keeps the number positive, and the sign is written as
    // text. Sizes 5000 and 3000 give 2000 on both sides, with "+" on the first and "−" on the
    // second. Only a negative size can overflow here.
    if (__builtin_sub_overflow(larger ? side.size : other.size, larger ? other.size : side.size, &difference))
        difference = std::numeric_limits<qint64>::max();
    return QStringLiteral(" (") + (larger ? QStringLiteral("+") : QStringLiteral("\u2212")) +
           formatByteCount(difference) + u')';
}

QString fingerprint(const QString &sha256) {
    // Twelve characters as a person counts them, never half of one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, sha256);
    qsizetype end = 0;
    // The loop also stops at the end of a short digest, so an empty one gives just "…".
    for (int count = 0; count < 12 && end < sha256.size(); ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0) break;
        end = next;
    }
    return sha256.left(end) + QStringLiteral("…");
}

std::vector<FigureRow> figureRows(const DriveItem &item, const std::optional<DriveItem> &other) {
    QString size = formatByteCount(item.size);
    if (other) size += sizeDelta(item, *other);
    return {{QStringLiteral("Modifié"), formatAbbreviatedDateTime(item.contentAt)},
            {QStringLiteral("Taille"), size},
            {QStringLiteral("Version"), u'v' + QString::number(item.versionSeq)},
            {QStringLiteral("Empreinte"), fingerprint(item.sha256)}};
}

// Equal dates answer false both ways round, so neither version is then marked as newer.
bool isNewer(const std::optional<DriveItem> &item, const std::optional<DriveItem> &other) {
    return item && other && item->contentAt > other->contentAt;
}

bool sameContent(const std::optional<DriveItem> &mine, const std::optional<DriveItem> &server) {
    // Without the empty test, two versions lacking a digest would compare as identical.
    return mine && server && !mine->sha256.isEmpty() && mine->sha256 == server->sha256;
}

bool allows(AppModel::ConflictDecision decision, bool hasMine, bool hasServer) {
    switch (decision) {
    case AppModel::ConflictDecision::keepBoth:
        return true;
    case AppModel::ConflictDecision::mineAsVersion:
        return hasMine;
    case AppModel::ConflictDecision::server:
        return hasServer;
    }
    // A value that matches no case ends here and is refused.
    return false;
}

std::optional<DriveItem> liveSide(const std::optional<DriveItem> &found) {
    if (!found || found->isTrashed()) return std::nullopt;
    return found;
}

} // namespace nubo::conflicts
