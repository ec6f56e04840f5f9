#pragma once

// Comparing and hashing values that hold outside text: texts compare under
// canonical equivalence and hash by their NFC form, through optional values,
// lists, variants and maps keyed by text. Any other value compares with its
// own == and hashes with its own qHash, so a record whose == and qHash are
// built on these functions nests inside them as it is.

#include "platform/Date.h"
#include "platform/Text.h"

#include <QHashFunctions>
#include <QMap>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace nubo::text {

// ---- Equality ----

// Declared first so that each overload sees the others, whatever the nesting.
template <class T> bool equivalent(const T &a, const T &b);
template <class T> bool equivalent(const std::optional<T> &a, const std::optional<T> &b);
template <class T> bool equivalent(const std::vector<T> &a, const std::vector<T> &b);
template <class... T> bool equivalent(const std::variant<T...> &a, const std::variant<T...> &b);
template <class V> bool equivalent(const std::map<QString, V> &a, const std::map<QString, V> &b);
template <class V> bool equivalent(const QMap<QString, V> &a, const QMap<QString, V> &b);

inline bool equivalent(const QString &a, const QString &b) {
    return sameText(a, b);
}
template <class T> bool equivalent(const T &a, const T &b) {
    return a == b;
}
template <class T> bool equivalent(const std::optional<T> &a, const std::optional<T> &b) {
    return a.has_value() == b.has_value() && (!a || equivalent(*a, *b));
}
template <class T> bool equivalent(const std::vector<T> &a, const std::vector<T> &b) {
    return std::ranges::equal(a, b, [](const T &x, const T &y) { return equivalent(x, y); });
}
template <class... T> bool equivalent(const std::variant<T...> &a, const std::variant<T...> &b) {
    return a.index() == b.index() && std::visit(
                                         [&](const auto &alternative) {
                                             using A = std::decay_t<decltype(alternative)>;
                                             return equivalent(alternative, std::get<A>(b));
                                         },
                                         a);
}
template <class V> bool equivalent(const std::map<QString, V> &a, const std::map<QString, V> &b) {
    return sameMembers(a, b);
}
template <class V> bool equivalent(const QMap<QString, V> &a, const QMap<QString, V> &b) {
    return sameMembers(a, b);
}

// ---- Hashing that agrees with equivalent() ----

template <class T>
concept QtHashable = !std::is_enum_v<T> && requires(const T &v) {
    qHash(v, size_t());
};

// Declared first so that each overload sees the others, whatever the nesting.
template <class T> size_t hashEquivalent(const std::optional<T> &value, size_t seed);
template <class T> size_t hashEquivalent(const std::vector<T> &values, size_t seed);
template <class... T> size_t hashEquivalent(const std::variant<T...> &value, size_t seed);
template <class V> size_t hashEquivalent(const std::map<QString, V> &map, size_t seed);
template <class V> size_t hashEquivalent(const QMap<QString, V> &map, size_t seed);
template <QtHashable T> size_t hashEquivalent(const T &value, size_t seed);

inline size_t hashEquivalent(const QString &value, size_t seed) {
    return ::qHash(nfc(value), seed);
}
// Qt's hashes of plain values are named in full: a qHash declared in a
// namespace of an including file would otherwise hide them.
inline size_t hashEquivalent(bool value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t hashEquivalent(qint64 value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t hashEquivalent(int value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t hashEquivalent(double value, size_t seed) {
    return ::qHash(value == 0 ? 0.0 : value, seed); // 0 and -0 are equal
}
inline size_t hashEquivalent(Date value, size_t seed) {
    return hashEquivalent(value.secondsSince1970, seed);
}
template <class E>
requires std::is_enum_v<E> size_t hashEquivalent(E value, size_t seed) {
    return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}
template <class T> size_t hashEquivalent(const std::optional<T> &value, size_t seed) {
    // An absent value hashes apart from every present one.
    return value ? hashEquivalent(*value, qHashMulti(seed, 1)) : qHashMulti(seed, 0);
}
template <class T> size_t hashEquivalent(const std::vector<T> &values, size_t seed) {
    seed = qHashMulti(seed, values.size());
    for (const T &value : values)
        seed = hashEquivalent(value, seed);
    return seed;
}
template <class... T> size_t hashEquivalent(const std::variant<T...> &value, size_t seed) {
    return std::visit(
        [&](const auto &alternative) { return hashEquivalent(alternative, qHashMulti(seed, value.index())); },
        value);
}
// Members in NFC key order, so maps that compare equal hash alike whatever
// order or composition their keys arrived in.
template <class Map> size_t hashMembers(const Map &map, size_t seed) {
    seed = qHashMulti(seed, map.size());
    forEachNfcMember(map, [&seed](const QString &key, const auto &value) {
        seed = hashEquivalent(value, hashEquivalent(key, seed));
    });
    return seed;
}
template <class V> size_t hashEquivalent(const std::map<QString, V> &map, size_t seed) {
    return hashMembers(map, seed);
}
template <class V> size_t hashEquivalent(const QMap<QString, V> &map, size_t seed) {
    return hashMembers(map, seed);
}
template <QtHashable T> size_t hashEquivalent(const T &value, size_t seed) {
    return qHash(value, seed);
}

} // namespace nubo::text
