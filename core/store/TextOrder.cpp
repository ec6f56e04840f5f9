#include "core/store/TextOrder.h"

#include "core/model/NameRules.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace nubo {

std::u32string scalarKey(const QString &text) {
    return NameRules::nfc(text).toStdU32String();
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
