#include "app/insight/StorageTexts.h"

#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"
#include "nextapi/NextClient.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace nubo::storage {

namespace {

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

QString kindKeyForExtension(const QString &extension) {
    static const QHash<QString, QString> kinds = [] {
        QHash<QString, QString> table;
        const std::pair<const char *, QStringList> rows[] = {
            {"image", {"png", "jpg", "jpeg", "gif", "heic", "webp", "tiff", "tif", "bmp", "svg"}},
            {"pdf", {"pdf"}},
            {"document", {"doc", "docx", "odt", "rtf", "pages", "ppt", "pptx", "odp", "key"}},
            {"sheet", {"xls", "xlsx", "ods", "csv", "numbers", "tsv"}},
            {"video", {"mp4", "mov", "m4v", "avi", "mkv", "webm"}},
            {"audio", {"mp3", "m4a", "wav", "flac", "aac", "ogg", "aiff"}},
            {"archive", {"zip", "tar", "gz", "7z", "rar", "bz2", "xz", "dmg"}},
            {"text", {"txt", "md", "json", "xml", "yaml", "yml", "html", "log", "tex"}},
        };
        // The first row that lists an extension wins.
        for (const auto &[key, extensions] : rows)
            for (const QString &ext : extensions)
                if (!table.contains(ext)) table.insert(ext, QString::fromLatin1(key));
        return table;
    }();
    return kinds.value(extension.toLower(), QStringLiteral("other"));
}

QString kindKey(const NextFile &file) {
    return kindKeyForExtension(file.fileExtension());
}

qint64 available(qint64 used, qint64 limit) {
    qint64 left = 0;
    if (__builtin_sub_overflow(limit, used, &left)) return used < 0 ? std::numeric_limits<qint64>::max() : 0;
    return std::max<qint64>(left, 0);
}

qint64 kindTotal(const std::vector<StorageOverview::Kind> &kinds) {
    qint64 total = 0;
    for (const auto &kind : kinds)
        total = saturatingAdd(total, std::max<qint64>(kind.bytes, 0));
    return std::max<qint64>(total, 1);
}

std::vector<qreal> segmentWidths(const std::vector<StorageOverview::Kind> &kinds, qreal width) {
    const qreal room = std::max<qreal>(width - 2.0 * qreal(kinds.size()), 0);
    const qreal total = qreal(kindTotal(kinds));
    std::vector<qreal> widths;
    for (const auto &kind : kinds)
        widths.push_back(std::max<qreal>(qreal(std::max<qint64>(kind.bytes, 0)) * room / total, 3));
    return widths;
}

std::vector<NextFile> filesOfKind(const std::vector<NextFile> &largest, const QString &key) {
    std::vector<NextFile> out;
    for (const NextFile &file : largest)
        if (kindKey(file) == key) out.push_back(file);
    return out;
}

std::vector<StorageFolder::Child> largestChildren(const std::vector<StorageFolder::Child> &children,
                                                  std::size_t limit) {
    std::vector<StorageFolder::Child> sorted = children;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.bytes > b.bytes; });
    if (sorted.size() > limit) sorted.resize(limit);
    return sorted;
}

qint64 folderScale(const StorageFolder &folder) {
    qint64 scale = std::max<qint64>(folder.direct.bytes, 1);
    for (const auto &child : folder.children)
        scale = std::max(scale, child.bytes);
    return scale;
}

qreal fraction(qint64 bytes, qint64 scale) {
    if (scale < 1 || bytes <= 0) return 0;
    return std::min<qreal>(qreal(bytes) / qreal(scale), 1);
}

QString countsLine(const StorageOverview::Counts &counts) {
    return QString::number(counts.files) + QStringLiteral(" fichiers, ") + QString::number(counts.folders) +
           QStringLiteral(" dossiers, ") + QString::number(counts.versions) +
           QStringLiteral(
               " versions. « Réellement stocké » compte chaque contenu une seule fois : deux fichiers "
               "identiques n’occupent qu’une place.");
}

QString folderFigures(qint64 bytes, qint64 files) {
    return formatByteCount(bytes) + QStringLiteral(" · ") + QString::number(files);
}

GrowthSlots growthSlots(const std::vector<StorageOverview::Day> &growth, Date now) {
    const QDate today = now.toQDateTime().toLocalTime().date();
    QDate first = today.addDays(-90);
    if (!first.isValid()) first = today;
    GrowthSlots daySlots;
    for (QDate day = first; day <= today; day = day.addDays(1)) {
        daySlots.days.append(day);
        daySlots.bytes.append(0);
    }
    for (const auto &entry : growth) {
        const std::optional<Date> at = NextClient::parseDate(entry.date);
        // A plain calendar day is that day here; a moment is its local day.
        QDate day = entry.date.size() == 10 ? QDate::fromString(entry.date, Qt::ISODate) : QDate();
        if (!day.isValid()) day = at ? at->toQDateTime().toLocalTime().date() : today;
        const qint64 index = first.daysTo(day);
        if (index < 0 || index >= daySlots.days.size()) continue;
        daySlots.bytes[index] = saturatingAdd(daySlots.bytes[index], std::max<qint64>(entry.bytes, 0));
    }
    return daySlots;
}

QString growthSummary(const std::vector<StorageOverview::Day> &growth) {
    qint64 bytes = 0;
    qint64 versions = 0;
    for (const auto &entry : growth) {
        bytes = saturatingAdd(bytes, entry.bytes);
        versions = saturatingAdd(versions, entry.versions);
    }
    const std::size_t days = growth.size();
    return formatByteCount(bytes) + QStringLiteral(" ajoutés en ") + QString::number(days) +
           QStringLiteral(" jour") + (days == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" d’activité (") + QString::number(versions) +
           QStringLiteral(" versions). Seuls les jours avec des ajouts ont une barre.");
}

QStringList byteAxisLabels(const QList<qreal> &ticks) {
    QStringList labels;
    for (const qreal tick : ticks) {
        QString label = tick == std::floor(tick) ? formatByteCount(qint64(tick)) : QString();
        while (labels.contains(label))
            label += QChar(0x200B);
        labels.append(label);
    }
    return labels;
}

QString duplicatesHeader(bool similar, const StorageOverview::Duplicates &summary) {
    if (similar) return QStringLiteral("Images redimensionnées, réencodées ou converties.");
    return QString::number(summary.groups) + QStringLiteral(" groupe") +
           (summary.groups >= 2 ? QStringLiteral("s") : QString()) + QStringLiteral(" · ") +
           formatByteCount(summary.duplicateBytes.value_or(0)) + QStringLiteral(" en copies");
}

QString duplicatesExplanation(bool similar) {
    return similar ? QStringLiteral(
                         "Ces images ne sont pas identiques : regardez-les avant de décider. Rien n’est "
                         "supprimé automatiquement.")
                   : QStringLiteral(
                         "Un contenu identique n’est stocké qu’une fois : retirer un doublon range votre "
                         "Drive mais ne libère pas d’espace. Rien n’est supprimé automatiquement.");
}

QString duplicateGroupTitle(bool similar, const DuplicateGroup &group) {
    const QString count = QString::number(group.files.size());
    if (similar) return count + QStringLiteral(" images proches");
    const qint64 size = group.size ? *group.size : group.files.empty() ? 0 : group.files.front().size;
    return count + QStringLiteral(" copies de ") + formatByteCount(size) +
           (group.distinctNames.value_or(false) ? QStringLiteral(" sous des noms différents") : QString());
}

QString remainingGroups(std::size_t groups) {
    if (groups <= 8) return QString();
    return QString::number(groups - 8) + QStringLiteral(" autres groupes.");
}

QString freedBanner(const AppModel::EvictionCounts &counts) {
    QString text = QString::number(counts.evicted) + QStringLiteral(" copie(s) locale(s) retirée(s)");
    if (counts.failed > 0)
        text += QStringLiteral(", ") + QString::number(counts.failed) + QStringLiteral(" conservée(s)");
    return text + QStringLiteral(". Rien n’a été supprimé de Nubo.");
}

QString trashedBanner(const QString &name) {
    return quotedName(name) + QStringLiteral(" est dans la corbeille : vous pouvez l’en ressortir.");
}

} // namespace nubo::storage
