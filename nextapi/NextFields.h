#pragma once

// One line per field: the records of the second family describe their JSON members once,
// as a table of field descriptions, and get decoding, encoding, equality and hashing from it.
//
//     struct NextCrumb {
//         QString id;
//         QString name;
//         static auto jsonFields() {
//             return std::tuple{fields::required(&NextCrumb::id, "id"),
//                               fields::required(&NextCrumb::name, "name")};
//         }
//         NUBO_NEXT_RECORD(NextCrumb)
//     };
//
// The three kinds of field:
//   required   missing or null fails decoding; always written.
//   optional   a std::optional member; missing or null is absent; written only when present.
//   defaulted  missing or null gives the fallback; always written.
// A value of another JSON type fails decoding whatever the kind. Unknown keys are ignored.
// The fields are read in the order of the table, so the first failing one names the failure.

#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/Text.h"

#include <QHash>
#include <QHashFunctions>
#include <QMap>
#include <QString>

#include <algorithm>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace nubo::fields {

template <class R, class T> struct Required {
    T R::*member;
    const char *key;
};
template <class R, class T> struct Optional {
    std::optional<T> R::*member;
    const char *key;
};
template <class R, class T> struct Defaulted {
    T R::*member;
    const char *key;
    T fallback;
};

template <class R, class T> Required<R, T> required(T R::*member, const char *key) {
    return {member, key};
}
template <class R, class T> Optional<R, T> optional(std::optional<T> R::*member, const char *key) {
    return {member, key};
}
template <class R, class T, class F> Defaulted<R, T> defaulted(T R::*member, const char *key, F fallback) {
    return {member, key, T(std::move(fallback))};
}

namespace detail {

inline QString keyText(const char *key) {
    return QString::fromLatin1(key);
}

template <class R, class T> void read(const json::Reader &reader, R &record, const Required<R, T> &field) {
    record.*field.member = reader.required<T>(keyText(field.key));
}
template <class R, class T> void read(const json::Reader &reader, R &record, const Optional<R, T> &field) {
    record.*field.member = reader.optional<T>(keyText(field.key));
}
template <class R, class T> void read(const json::Reader &reader, R &record, const Defaulted<R, T> &field) {
    record.*field.member = reader.value<T>(keyText(field.key), field.fallback);
}

template <class R, class T> void write(json::Writer &writer, const R &record, const Required<R, T> &field) {
    writer.add(keyText(field.key), record.*field.member);
}
template <class R, class T> void write(json::Writer &writer, const R &record, const Optional<R, T> &field) {
    writer.addOptional(keyText(field.key), record.*field.member);
}
template <class R, class T> void write(json::Writer &writer, const R &record, const Defaulted<R, T> &field) {
    writer.add(keyText(field.key), record.*field.member);
}

template <class F> struct MemberOf;
template <class R, class T> struct MemberOf<Required<R, T>> {
    static const T &of(const R &record, const Required<R, T> &field) { return record.*field.member; }
};
template <class R, class T> struct MemberOf<Optional<R, T>> {
    static const std::optional<T> &of(const R &record, const Optional<R, T> &field) {
        return record.*field.member;
    }
};
template <class R, class T> struct MemberOf<Defaulted<R, T>> {
    static const T &of(const R &record, const Defaulted<R, T> &field) { return record.*field.member; }
};

} // namespace detail

template <class R> R decode(const json::Reader &reader) {
    R record{};
    std::apply([&](const auto &...field) { (detail::read(reader, record, field), ...); }, R::jsonFields());
    return record;
}

template <class R> void encode(const R &record, json::Writer &writer) {
    std::apply([&](const auto &...field) { (detail::write(writer, record, field), ...); }, R::jsonFields());
}

template <class T>
concept Described = requires {
    T::jsonFields();
};

// ---- Equality: field by field, texts under canonical equivalence ----

// Declared first so that each overload sees the others, whatever the nesting.
template <class T> bool sameValue(const T &a, const T &b);
template <class T> bool sameValue(const std::optional<T> &a, const std::optional<T> &b);
template <class T> bool sameValue(const std::vector<T> &a, const std::vector<T> &b);
template <class... T> bool sameValue(const std::variant<T...> &a, const std::variant<T...> &b);
template <class V> bool sameValue(const QMap<QString, V> &a, const QMap<QString, V> &b);
template <Described R> bool sameValue(const R &a, const R &b);

inline bool sameValue(const QString &a, const QString &b) {
    return text::sameText(a, b);
}
template <class T> bool sameValue(const T &a, const T &b) {
    return a == b;
}
template <class T> bool sameValue(const std::optional<T> &a, const std::optional<T> &b) {
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}
template <class T> bool sameValue(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const T &x, const T &y) { return sameValue(x, y); });
}
template <class... T> bool sameValue(const std::variant<T...> &a, const std::variant<T...> &b) {
    return a.index() == b.index() && std::visit(
                                         [&](const auto &alternative) {
                                             using A = std::decay_t<decltype(alternative)>;
                                             return sameValue(alternative, std::get<A>(b));
                                         },
                                         a);
}
template <class V> bool sameValue(const QMap<QString, V> &a, const QMap<QString, V> &b) {
    return text::sameMembers(a, b);
}
template <Described R> bool sameValue(const R &a, const R &b) {
    return std::apply(
        [&](const auto &...field) {
            return (sameValue(detail::MemberOf<std::decay_t<decltype(field)>>::of(a, field),
                              detail::MemberOf<std::decay_t<decltype(field)>>::of(b, field)) &&
                    ...);
        },
        R::jsonFields());
}

// ---- Hashing consistent with equality ----

// Declared first so that each overload sees the others, whatever the nesting.
template <class T> size_t hashValue(const std::optional<T> &value, size_t seed);
template <class T> size_t hashValue(const std::vector<T> &values, size_t seed);
template <class... T> size_t hashValue(const std::variant<T...> &value, size_t seed);
template <class V> size_t hashValue(const QMap<QString, V> &map, size_t seed);
template <class T>
concept QtHashable = !Described<T> && requires(const T &v) {
    qHash(v, size_t());
};
template <QtHashable T> size_t hashValue(const T &value, size_t seed);
template <Described R> size_t hashValue(const R &record, size_t seed);

inline size_t hashValue(const QString &value, size_t seed) {
    return ::qHash(text::nfc(value), seed);
}
// Qt's hashes of plain values are named in full: a qHash declared in this
// namespace by an including file would otherwise hide them.
inline size_t hashValue(bool value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t hashValue(qint64 value, size_t seed) {
    return ::qHash(value, seed);
}
inline size_t hashValue(double value, size_t seed) {
    return ::qHash(value == 0 ? 0.0 : value, seed); // 0 and -0 are equal
}
inline size_t hashValue(Date value, size_t seed) {
    return hashValue(value.secondsSince1970, seed);
}
template <class E>
requires std::is_enum_v<E> size_t hashValue(E value, size_t seed) {
    return ::qHash(static_cast<std::underlying_type_t<E>>(value), seed);
}
template <class T> size_t hashValue(const std::optional<T> &value, size_t seed) {
    // An absent value hashes apart from every present one.
    return value ? hashValue(*value, qHashMulti(seed, 1)) : qHashMulti(seed, 0);
}
template <class T> size_t hashValue(const std::vector<T> &values, size_t seed) {
    seed = qHashMulti(seed, values.size());
    for (const T &value : values)
        seed = hashValue(value, seed);
    return seed;
}
template <class... T> size_t hashValue(const std::variant<T...> &value, size_t seed) {
    return std::visit(
        [&](const auto &alternative) { return hashValue(alternative, qHashMulti(seed, value.index())); },
        value);
}
template <class V> size_t hashValue(const QMap<QString, V> &map, size_t seed) {
    seed = qHashMulti(seed, map.size());
    // Keys in NFC and in the order sameMembers compares them.
    text::forEachNfcMember(
        map, [&](const QString &key, const V &value) { seed = hashValue(value, hashValue(key, seed)); });
    return seed;
}
template <QtHashable T> size_t hashValue(const T &value, size_t seed) {
    return qHash(value, seed);
}
template <Described R> size_t hashValue(const R &record, size_t seed) {
    std::apply(
        [&](const auto &...field) {
            ((seed = hashValue(detail::MemberOf<std::decay_t<decltype(field)>>::of(record, field), seed)),
             ...);
        },
        R::jsonFields());
    return seed;
}

} // namespace nubo::fields

// The members every described record shares: its name in failure texts, decoding from a
// Reader, encoding into a Writer, field-by-field equality (texts under canonical
// equivalence) and a hash that agrees with it.
#define NUBO_NEXT_RECORD(Type) NUBO_NEXT_RECORD_NAMED(Type, #Type)
#define NUBO_NEXT_RECORD_NAMED(Type, name)                                                                   \
    static constexpr const char *typeName = name;                                                            \
    static Type decode(const ::nubo::json::Reader &reader) {                                                 \
        return ::nubo::fields::decode<Type>(reader);                                                         \
    }                                                                                                        \
    void encode(::nubo::json::Writer &writer) const {                                                        \
        ::nubo::fields::encode(*this, writer);                                                               \
    }                                                                                                        \
    bool operator==(const Type &other) const {                                                               \
        return ::nubo::fields::sameValue(*this, other);                                                      \
    }                                                                                                        \
    friend size_t qHash(const Type &record, size_t seed = 0) {                                               \
        return ::nubo::fields::hashValue(record, seed);                                                      \
    }
