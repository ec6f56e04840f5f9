#pragma once

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

// Texts compare under canonical equivalence: "é" typed as one code point and
// "e" followed by a combining acute accent are the same text. Everything that
// compares or hashes outside text goes through these functions so that all agree.
namespace nubo::text {

// Canonical composition (NFC) and decomposition (NFD). Both take time about
// linear in the text's length, also for long runs of combining marks.
QString nfc(const QString &text);
QString nfd(const QString &text);
// True when the text is already in NFC.
bool isNfc(const QString &text);
// True when the two texts are canonically equivalent.
bool sameText(const QString &a, const QString &b);

// UTF-8 decoded whole, a leading U+FEFF kept as the character it is:
// QString::fromUtf8 and the decoders behind QFile::decodeName take it for a
// byte order mark and drop it, which changes a name that begins with one.
// Bytes that are no UTF-8 become U+FFFD, as there.
QString fromUtf8(QByteArrayView bytes);

// ---- Maps keyed by text (std::map, QMap) ----
//
// Two maps hold the same members when, with their keys in NFC, they have the
// same keys with equal values (the values' own ==). Members of one map whose
// keys are canonically equivalent to each other stay side by side in the
// map's own key order.

namespace detail {

template <class Map, class Visit> void forEachMember(const Map &map, Visit &&visit) {
    if constexpr (requires { map.asKeyValueRange(); }) {
        for (const auto &[key, value] : map.asKeyValueRange())
            visit(key, value);
    } else {
        for (const auto &[key, value] : map)
            visit(key, value);
    }
}

template <class Map> bool keysAreNfc(const Map &map) {
    bool nfcKeys = true;
    forEachMember(map, [&](const QString &key, const auto &) { nfcKeys = nfcKeys && isNfc(key); });
    return nfcKeys;
}

// The members as (NFC key, value) in NFC key order.
template <class Map> auto nfcMembers(const Map &map) {
    std::vector<std::pair<QString, const typename Map::mapped_type *>> members;
    members.reserve(std::size_t(map.size()));
    forEachMember(map,
                  [&](const QString &key, const auto &value) { members.emplace_back(nfc(key), &value); });
    std::stable_sort(members.begin(), members.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    return members;
}

} // namespace detail

template <class Map> bool sameMembers(const Map &a, const Map &b) {
    if (a == b) return true;
    // With every key in NFC, the comparison above was already the canonical one.
    if (detail::keysAreNfc(a) && detail::keysAreNfc(b)) return false;
    return std::ranges::equal(detail::nfcMembers(a), detail::nfcMembers(b), [](const auto &x, const auto &y) {
        return x.first == y.first && *x.second == *y.second;
    });
}

// Calls visit(key, value) for each member with its key in NFC, in the order
// sameMembers compares them: a hash fed this way agrees with sameMembers and
// does not depend on the order members were received in.
template <class Map, class Visit> void forEachNfcMember(const Map &map, Visit &&visit) {
    if (detail::keysAreNfc(map)) {
        detail::forEachMember(map, visit);
        return;
    }
    for (const auto &[key, value] : detail::nfcMembers(map))
        visit(key, *value);
}

} // namespace nubo::text
