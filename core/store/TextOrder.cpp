#include "core/store/TextOrder.h"

#include "core/model/NameRules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nubo {

namespace {
// Lifts surrogates above the rest of the BMP so that code units compare as
// the scalars they encode.
char32_t rank(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF ? unit + 0x2000 : unit >= 0xE000 ? unit - 0x800 : unit;
}

bool unitsLess(const QString &a, const QString &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](QChar x, QChar y) {
        return rank(x.unicode()) < rank(y.unicode());
    });
}
} // namespace

bool scalarLess(const QString &a, const QString &b) {
    return unitsLess(NameRules::nfc(a), NameRules::nfc(b));
}

std::u32string scalarKey(const QString &text) {
    return NameRules::nfc(text).toStdU32String();
}

void sortByScalars(QStringList &texts) {
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        keyed.emplace_back(NameRules::nfc(text), text);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &x, const auto &y) { return unitsLess(x.first, y.first); });
    texts.clear();
    for (auto &entry : keyed)
        texts.append(std::move(entry.second));
}

} // namespace nubo
