#pragma once

// Small helpers shared by the records of the drive model: hashing every field
// in order, and writing settings fields that have three states.

#include "platform/Date.h"
#include "platform/Json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QTimeZone>

#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace nubo {

// A settings field that can be left out (outer level empty), cleared (inner
// level empty: sent as JSON null) or set.
template <class T> using TriState = std::optional<std::optional<T>>;

template <class T> TriState<T> cleared() {
    return std::optional<T>();
}

namespace record {

// The instant in UTC cut to its whole second, never rounded up: the minute or
// the calendar day read from it is the one the instant falls in, also a
// fraction of a millisecond before the next one begins.
inline QDateTime wallClockTime(Date date) {
    const double seconds = std::floor(date.secondsSince1970);
    if (!(std::abs(seconds) < 0x1p62)) return date.toQDateTime(); // not finite or far out of range
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), QTimeZone::utc());
}

inline size_t hashField(size_t seed, Date date) {
    return ::qHash(date.secondsSince1970, seed);
}
template <class T> size_t hashField(size_t seed, const std::optional<T> &value);
template <class T> size_t hashField(size_t seed, const std::vector<T> &values);
template <class K, class V> size_t hashField(size_t seed, const std::map<K, V> &values);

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
// A std::map iterates in key order, so equal maps hash alike whatever order they arrived in.
template <class K, class V> size_t hashField(size_t seed, const std::map<K, V> &values) {
    seed = ::qHash(values.size(), seed);
    for (const auto &[key, value] : values)
        seed = hashField(hashField(seed, key), value);
    return seed;
}

// Feeds every field in order.
template <class... T> size_t hashFields(size_t seed, const T &...fields) {
    ((seed = hashField(seed, fields)), ...);
    return seed;
}

// Leaves the key out when absent, writes null when cleared, the value when set.
template <class T> void addTriState(json::Writer &w, const QString &key, const TriState<T> &field) {
    if (!field) return;
    if (*field)
        w.add(key, **field);
    else
        w.addNull(key);
}

} // namespace record

} // namespace nubo
