/*
 * Maps each sort key to its text and back. rawValue() is the one table: the parser and the hash
 * both go through it, so a new key needs a case here and an entry in allBrowserSorts.
 */
#include "app/shell/BrowserSort.h"

#include <QHashFunctions>

namespace nubo {

QString rawValue(BrowserSort sort) {
    switch (sort) {
    case BrowserSort::name:
        return QStringLiteral("name");
    case BrowserSort::modified:
        return QStringLiteral("modified");
    case BrowserSort::size:
        return QStringLiteral("size");
    case BrowserSort::kind:
        return QStringLiteral("kind");
    }
    return {};
}

std::optional<BrowserSort> browserSortFromRawValue(QStringView text) {
    for (BrowserSort sort : allBrowserSorts)
        if (rawValue(sort) == text) return sort;
    return std::nullopt;
}

size_t qHash(BrowserSort sort, size_t seed) {
    return ::qHash(rawValue(sort), seed);
}

} // namespace nubo
