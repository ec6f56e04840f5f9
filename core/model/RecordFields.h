#pragma once

// Comparing and hashing the records of the drive model field by field. Texts
// compare under canonical equivalence and hash by their NFC form, so that a
// name received composed equals the same name received decomposed. For the
// records' source files only: it brings in the text helpers.

#include "platform/Date.h"
#include "platform/Text.h"

#include <QHashFunctions>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace nubo::record {

inline bool sameField(const QString &a, const QString &b) {
    return text::sameText(a, b);
}
template <class T> bool sameField(const std::optional<T> &a, const std::optional<T> &b);
template <class T> bool sameField(const std::vector<T> &a, const std::vector<T> &b);
template <class V> bool sameField(const std::map<QString, V> &a, const std::map<QString, V> &b);

template <class T> bool sameField(const T &a, const T &b) {
    return a == b;
}
template <class T> bool sameField(const std::optional<T> &a, const std::optional<T> &b) {
    return a.has_value() == b.has_value() && (!a || sameField(*a, *b));
}
template <class T> bool sameField(const std::vector<T> &a, const std::vector<T> &b) {
    return std::ranges::equal(a, b, [](const T &x, const T &y) { return sameField(x, y); });
}
template <class V> bool sameField(const std::map<QString, V> &a, const std::map<QString, V> &b) {
    return text::sameMembers(a, b);
}

// Compares two tuples of fields (std::tie of each record's fields) in order.
template <class... T> bool sameFields(const std::tuple<T...> &a, const std::tuple<T...> &b) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (sameField(std::get<I>(a), std::get<I>(b)) && ...);
    }
    (std::index_sequence_for<T...>{});
}

inline size_t hashField(size_t seed, const QString &text) {
    return ::qHash(text::nfc(text), seed);
}
inline size_t hashField(size_t seed, Date date) {
    return ::qHash(date.secondsSince1970, seed);
}
template <class T> size_t hashField(size_t seed, const std::optional<T> &value);
template <class T> size_t hashField(size_t seed, const std::vector<T> &values);
template <class V> size_t hashField(size_t seed, const std::map<QString, V> &values);

template <class T> size_t hashField(size_t seed, const T &value) {
    using ::qHash;
    return qHash(value, seed);
}
template <class T> size_t hashField(size_t seed, const std::optional<T> &value) {
    seed = ::qHash(value.has_value(), seed);
    return value ? hashField(seed, *value) : seed;
}
template <class T> size_t hashField(size_t seed, const std::vector<T> &values) {
    seed = ::qHash(values.size(), seed);
    for (const T &value : values)
        seed = hashField(seed, value);
    return seed;
}
// Members in NFC key order, so maps that compare equal hash alike whatever
// order or composition their keys arrived in.
template <class V> size_t hashField(size_t seed, const std::map<QString, V> &values) {
    seed = ::qHash(values.size(), seed);
    text::forEachNfcMember(values, [&seed](const QString &key, const V &value) {
        seed = hashField(hashField(seed, key), value);
    });
    return seed;
}

// Feeds every field of a tuple (std::tie of a record's fields) in order.
template <class... T> size_t hashFields(size_t seed, const std::tuple<T...> &fields) {
    std::apply([&seed](const auto &...field) { ((seed = hashField(seed, field)), ...); }, fields);
    return seed;
}

} // namespace nubo::record
