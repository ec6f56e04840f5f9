/*
 * Turns counts, files and collections into the short French strings of the collection screens, and
 * into the key that tells one load of a collection from another; nothing here keeps state.
 */
#include "app/ask/CollectionTexts.h"

#include "app/ui/Formatting.h"

namespace nubo {

QString fileCountText(qint64 count) {
    return QString::number(count) + (count >= 2 ? QStringLiteral(" fichiers") : QStringLiteral(" fichier"));
}

QString remainderText(const CollectionItems &items) {
    const qint64 returned = qint64(items.files.size());
    if (returned >= items.total) return {};
    return QString::number(items.total - returned) + QStringLiteral(" autres fichiers répondent à la règle.");
}

QString sizeAndDateText(const NextFile &file) {
    QString text = formatByteCount(file.size) + QStringLiteral(" · ");
    if (const std::optional<Date> day = file.modified()) text += formatAbbreviatedDate(*day);
    return text;
}

QString collectionLoadKey(const SmartCollection &collection, qint64 revision) {
    // A collection without a change date counts as 0. Seventeen significant digits keep two
    // different doubles from printing alike, so a changed date always gives a changed key.
    const double changed = collection.updatedAt ? collection.updatedAt->secondsSince1970 : 0;
    return collection.id + u'|' + QString::number(changed, 'g', 17) + u'|' + QString::number(revision);
}

} // namespace nubo
