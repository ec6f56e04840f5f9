#pragma once

// Small helpers shared by the records of the drive model: settings fields
// that have three states, and the wall-clock time of an instant.

#include "platform/Date.h"
#include "platform/Json.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <optional>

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
