#pragma once

// One line per field: the records of the second family describe their JSON members once,
// as a table of field descriptions, and get decoding, encoding, equality and hashing from it.
//
//     struct NextCrumb {
//         QString id;
//         QString name;
//         static auto jsonFields() {
//             return std::tuple{fields::requiredId(&NextCrumb::id, "id"),
//                               fields::required(&NextCrumb::name, "name")};
//         }
//         NUBO_NEXT_RECORD(NextCrumb)
//     };
//
// The three kinds of field:
//   required   missing or null fails decoding; always written.
//   optional   a std::optional member; missing or null is absent; written only when present.
//   defaulted  missing or null gives the fallback; always written.
// requiredId, optionalId and defaultedIds are the same kinds for identifiers, which also
// refuse a NUL character.
// A value of another JSON type fails decoding whatever the kind. Unknown keys are ignored.
// The fields are read in the order of the table, so the first failing one names the failure.

#include "platform/Date.h"
#include "platform/Json.h"
#include "platform/TextEquivalence.h"

#include <QHash>
#include <QHashFunctions>
#include <QMap>
#include <QString>

#include <algorithm>
#include <concepts>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace nubo::fields {

template <class R, class T> struct Required {
    T R::*member;
    const char *key;
    bool identifier = false;
};
template <class R, class T> struct Optional {
    std::optional<T> R::*member;
    const char *key;
    bool identifier = false;
};
template <class R, class T> struct Defaulted {
    T R::*member;
    const char *key;
    T fallback;
    bool identifier = false;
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

// Identifiers (a text, or a list of texts) read like the kinds above, except
// that a NUL inside one fails decoding (json::Reader::checkId).
template <class T>
concept IdentifierValue = std::same_as<T, QString> || std::same_as<T, std::vector<QString>>;

template <class R, IdentifierValue T> Required<R, T> requiredId(T R::*member, const char *key) {
    return {member, key, true};
}
template <class R, IdentifierValue T> Optional<R, T> optionalId(std::optional<T> R::*member, const char *key) {
    return {member, key, true};
}
template <class R, IdentifierValue T, class F>
Defaulted<R, T> defaultedIds(T R::*member, const char *key, F fallback) {
    return {member, key, T(std::move(fallback)), true};
}

namespace detail {

inline QString keyText(const char *key) {
    return QString::fromLatin1(key);
}

template <class V> void checked(const json::Reader &reader, bool identifier, const char *key, const V &value) {
    if constexpr (std::same_as<V, QString>) {
        if (identifier) reader.checkId(keyText(key), value);
    } else if constexpr (std::same_as<V, std::vector<QString>>) {
        if (identifier) reader.checkIds(keyText(key), value);
    }
}
template <class V>
void checked(const json::Reader &reader, bool identifier, const char *key, const std::optional<V> &value) {
    if (value) checked(reader, identifier, key, *value);
}

template <class R, class T> void read(const json::Reader &reader, R &record, const Required<R, T> &field) {
    record.*field.member = reader.required<T>(keyText(field.key));
    checked(reader, field.identifier, field.key, record.*field.member);
}
template <class R, class T> void read(const json::Reader &reader, R &record, const Optional<R, T> &field) {
    record.*field.member = reader.optional<T>(keyText(field.key));
    checked(reader, field.identifier, field.key, record.*field.member);
}
template <class R, class T> void read(const json::Reader &reader, R &record, const Defaulted<R, T> &field) {
    record.*field.member = reader.value<T>(keyText(field.key), field.fallback);
    checked(reader, field.identifier, field.key, record.*field.member);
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

// ---- Equality and hashing: field by field, texts under canonical equivalence ----

template <class T> bool sameValue(const T &a, const T &b) {
    if constexpr (Described<T>) {
        return std::apply(
            [&](const auto &...field) {
                return (text::equivalent(detail::MemberOf<std::decay_t<decltype(field)>>::of(a, field),
                                         detail::MemberOf<std::decay_t<decltype(field)>>::of(b, field)) &&
                        ...);
            },
            T::jsonFields());
    } else {
        return text::equivalent(a, b);
    }
}

template <class T> size_t hashValue(const T &value, size_t seed) {
    if constexpr (Described<T>) {
        std::apply(
            [&](const auto &...field) {
                ((seed = text::hashEquivalent(detail::MemberOf<std::decay_t<decltype(field)>>::of(value, field),
                                              seed)),
                 ...);
            },
            T::jsonFields());
        return seed;
    } else {
        return text::hashEquivalent(value, seed);
    }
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
