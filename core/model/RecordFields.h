#pragma once

// Comparing and hashing the records of the drive model field by field. Texts
// compare under canonical equivalence and hash by their NFC form, so that a
// name received composed equals the same name received decomposed. For the
// records' source files only: it brings in the text helpers.

#include "platform/TextEquivalence.h"

#include <tuple>
#include <utility>

namespace nubo::record {

// Compares two tuples of fields (std::tie of each record's fields) in order.
template <class... T> bool sameFields(const std::tuple<T...> &a, const std::tuple<T...> &b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (text::equivalent(std::get<I>(a), std::get<I>(b)) && ...);
    }
    (std::index_sequence_for<T...>{});
}

// Feeds every field of a tuple (std::tie of a record's fields) in order.
template <class... T> size_t hashFields(size_t seed, const std::tuple<T...> &fields) {
    std::apply([&seed](const auto &...field) { ((seed = text::hashEquivalent(field, seed)), ...); }, fields);
    return seed;
}

} // namespace nubo::record
