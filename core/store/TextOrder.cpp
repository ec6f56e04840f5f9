/*
 * Orders strings by Unicode scalar value in two ways that agree on composed text: sorting builds
 * each text's key once, while the pairwise comparison works on UTF-16 units in place.
 */
#include "core/store/TextOrder.h"

#include "core/model/NameRules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nubo {

std::u32string scalarKey(const QString &text) {
    return NameRules::nfc(text).toStdU32String();
}

int compareScalars(QStringView a, QStringView b) {
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char32_t x = a[i].unicode();
        char32_t y = b[i].unicode();
        if (x == y) continue;
        // From U+D800 up, UTF-16 puts the surrogates (the scalars past
        // U+FFFF) before U+E000..U+FFFF; moving them above gives scalar order.
        if (x >= 0xD800 && y >= 0xD800) {
            // Surrogates D800..DFFF go to F800..FFFF and E000..FFFF to D800..F7FF: U+1F600 starts
            // with D83D, which becomes F83D, and so sorts after U+FF01, which becomes F701.
            x = x >= 0xE000 ? x - 0x800 : x + 0x2000;
            y = y >= 0xE000 ? y - 0x800 : y + 0x2000;
        }
        return x < y ? -1 : 1;
    }
    // With no differing unit, the shorter text sorts first.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void sortByScalars(QStringList &texts) {
    std::vector<std::pair<std::u32string, QString>> keyed;
    keyed.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        keyed.emplace_back(scalarKey(text), text);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &x, const auto &y) { return x.first < y.first; });
    texts.clear();
    for (auto &entry : keyed)
        texts.append(std::move(entry.second));
}

} // namespace nubo
