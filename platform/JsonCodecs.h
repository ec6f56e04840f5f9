/*
 * Turns C++ values into JSON text and JSON values back into C++ through Codec specializations
 * chosen by type. Decoding runs from decode through decodeValue to a codec, which calls further
 * codecs for elements, members and nested records and extends the key path on the way, so that a
 * failure can name its place. Encoding goes the other way: codecs append finished text to a
 * QByteArray, and Writer and ArrayWriter join such pieces into objects and arrays. Records need no
 * specialization of their own, because their decode and encode members are recognized by shape.
 */
#pragma once

// The codecs of the value types that Json.h supports, and the template members of
// Reader and Writer. Included at the end of platform/Json.h; include that instead.

#include "platform/Json.h"

#include <concepts>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

#include <QByteArrayView>
#include <QMap>

namespace nubo::json {

namespace detail {

QString elementPath(const QString &path, qsizetype index);   // items[2]
QString memberPath(const QString &path, const QString &key); // meta.size, or key alone at the top
QJsonValue parse(const QByteArray &body, const QString &typeName);
QJsonArray arrayOf(const QJsonValue &value, const Context &context, const QString &path);
QJsonObject objectOf(const QJsonValue &value, const Context &context, const QString &path);

bool boolOf(const QJsonValue &value, const Context &context, const QString &path);
qint64 integerOf(const QJsonValue &value, const Context &context, const QString &path, qint64 min,
                 qint64 max);
double doubleOf(const QJsonValue &value, const Context &context, const QString &path);
QString stringOf(const QJsonValue &value, const Context &context, const QString &path);
Date dateOf(const QJsonValue &value, const Context &context, const QString &path);
void writeDate(QByteArray &out, Date date);

// A codec for a type whose decode and encode are plain functions of the above kind.
template <class T, auto Decode, auto Encode> struct PlainCodec {
    static T decode(const QJsonValue &value, const Context &context, const QString &path) {
        return Decode(value, context, path);
    }
    static void encode(QByteArray &out, const T &value) { Encode(out, value); }
};

template <std::integral I>
I integralOf(const QJsonValue &value, const Context &context, const QString &path) {
    return static_cast<I>(
        integerOf(value, context, path, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}
inline void writeBool(QByteArray &out, bool value) {
    out += value ? "true" : "false";
}
inline void writeText(QByteArray &out, QString text) {
    writeString(out, text);
}

// One name for two map interfaces, so that MapCodec can fill either kind. Both overloads replace
// the value of a key that is already there.
template <class T> void put(QMap<QString, T> &map, const QString &key, T value) {
    map.insert(key, std::move(value));
}
template <class T> void put(std::map<QString, T> &map, const QString &key, T value) {
    map.insert_or_assign(key, std::move(value));
}

// Serves any map with QString keys and a mapped_type that has a codec. One member that fails to
// decode fails the whole map, since the exception leaves before result is returned.
template <class Map> struct MapCodec {
    using Value = typename Map::mapped_type;
    static QString typeName() { return QStringLiteral("Dictionary<String, ") + typeNameOf<Value>() + u'>'; }
    static Map decode(const QJsonValue &value, const Context &context, const QString &path) {
        const QJsonObject object = objectOf(value, context, path);
        Map result;
        for (auto it = object.begin(); it != object.end(); ++it)
            put(result, it.key(), Codec<Value>::decode(it.value(), context, memberPath(path, it.key())));
        return result;
    }
    static void encode(QByteArray &out, const Map &map) {
        Writer writer;
        // Iterating a QMap directly gives its values without their keys, so the key-value range is
        // used where the type has one. std::map has no such member and already iterates as pairs.
        if constexpr (requires { map.asKeyValueRange(); }) {
            for (const auto &[key, value] : map.asKeyValueRange())
                writer.add(key, value);
        } else {
            for (const auto &[key, value] : map)
                writer.add(key, value);
        }
        out += writer.toJson();
    }
};

// The codec of a value as given to Writer::add (string literals become const char *).
template <class T> using CodecOf = Codec<std::decay_t<const T>>;

} // namespace detail

// The result must be exactly T, not merely convertible to it. A record with a decode member but no
// typeName does not match, since failures need the name.
template <class T>
concept DecodableRecord = requires(const Reader &reader) {
    { T::typeName } -> std::convertible_to<const char *>;
    { T::decode(reader) } -> std::same_as<T>;
};
// Independent of DecodableRecord: a type that is only ever written needs encode alone, with no
// typeName and no decode.
template <class T>
concept EncodableRecord = requires(const T &record, Writer &writer) {
    record.encode(writer);
};

// Records: decoded through a Reader named after the record; a failure inside is
// reported at the parent's key path.
template <class T>
requires(DecodableRecord<T> || EncodableRecord<T>) struct Codec<T> {
    static QString typeName() { return QString::fromUtf8(T::typeName); }
    // Compiled only where it is called, so a write-only record can use this codec for encode
    // although it lacks the names that decode and typeName need.
    static T decode(const QJsonValue &value, const Context &context, const QString &path) {
        try {
            // The nested Reader starts a context of its own with the record's name, so key paths
            // inside the record begin again from its top. The date profile is the one thing
            // carried over from the parent.
            return T::decode(Reader(value, typeName(), context.profile));
        } catch (const DecodingError &error) {
            // Nothing is returned after this call, so context.fail has to leave by throwing. The
            // inner message becomes the reason given at the outer path, and records nested several
            // levels deep add one such layer each.
            context.fail(path, error.message());
        }
    }
    static void encode(QByteArray &out, const T &record) {
        Writer writer;
        record.encode(writer);
        out += writer.toJson();
    }
};

template <> struct Codec<bool> : detail::PlainCodec<bool, detail::boolOf, detail::writeBool> {
    static QString typeName() { return QStringLiteral("Bool"); }
};
// Shares the type name "Int" with the qint64 codec below but accepts only the range of int; a
// wider number has to be declared as qint64.
template <> struct Codec<int> : detail::PlainCodec<int, detail::integralOf<int>, writeInteger> {
    static QString typeName() { return QStringLiteral("Int"); }
};
template <> struct Codec<qint64> : detail::PlainCodec<qint64, detail::integralOf<qint64>, writeInteger> {
    static QString typeName() { return QStringLiteral("Int"); }
};
template <> struct Codec<double> : detail::PlainCodec<double, detail::doubleOf, writeDouble> {
    static QString typeName() { return QStringLiteral("Double"); }
};
template <> struct Codec<QString> : detail::PlainCodec<QString, detail::stringOf, detail::writeText> {
    static QString typeName() { return QStringLiteral("String"); }
};
template <> struct Codec<Date> : detail::PlainCodec<Date, detail::dateOf, detail::writeDate> {
    static QString typeName() { return QStringLiteral("Date"); }
};

// Any JSON value, kept as it is (null included when read through Codec directly).
template <> struct Codec<QJsonValue> {
    static QString typeName() { return QStringLiteral("JSONValue"); }
    static QJsonValue decode(const QJsonValue &value, const Context &, const QString &) { return value; }
    static void encode(QByteArray &out, const QJsonValue &value) { writeJson(out, value); }
};
// No codec runs on the members, so their kinds are left for whoever reads the object later.
template <> struct Codec<QJsonObject> {
    static QString typeName() { return QStringLiteral("Dictionary<String, JSONValue>"); }
    static QJsonObject decode(const QJsonValue &value, const Context &context, const QString &path) {
        return detail::objectOf(value, context, path);
    }
    static void encode(QByteArray &out, const QJsonObject &value) { writeJson(out, value); }
};
template <> struct Codec<QJsonArray> {
    static QString typeName() { return QStringLiteral("Array<JSONValue>"); }
    static QJsonArray decode(const QJsonValue &value, const Context &context, const QString &path) {
        return detail::arrayOf(value, context, path);
    }
    static void encode(QByteArray &out, const QJsonArray &value) { writeJson(out, value); }
};

// JSON null (or a missing value) is std::nullopt.
template <class T> struct Codec<std::optional<T>> {
    static QString typeName() { return QStringLiteral("Optional<") + typeNameOf<T>() + u'>'; }
    static std::optional<T> decode(const QJsonValue &value, const Context &context, const QString &path) {
        // Tested before the inner codec runs, which would otherwise be handed the null. A value
        // that is there but of the wrong kind still fails; it does not turn into std::nullopt.
        if (value.isNull() || value.isUndefined()) return std::nullopt;
        return Codec<T>::decode(value, context, path);
    }
    // Writes an explicit null, so Writer::add with an empty optional keeps the key in the object.
    // Use Writer::addOptional to leave the key out.
    static void encode(QByteArray &out, const std::optional<T> &value) {
        if (value)
            Codec<T>::encode(out, *value);
        else
            out += "null";
    }
};

// One element that fails fails the whole array.
template <class T> struct Codec<std::vector<T>> {
    static QString typeName() { return QStringLiteral("Array<") + typeNameOf<T>() + u'>'; }
    static std::vector<T> decode(const QJsonValue &value, const Context &context, const QString &path) {
        const QJsonArray array = detail::arrayOf(value, context, path);
        std::vector<T> result;
        result.reserve(static_cast<std::size_t>(array.size()));
        for (qsizetype i = 0; i < array.size(); ++i)
            result.push_back(Codec<T>::decode(array.at(i), context, detail::elementPath(path, i)));
        return result;
    }
    // Elements are written in vector order, and an empty vector still goes through ArrayWriter, so
    // it is written as an array and not as null.
    static void encode(QByteArray &out, const std::vector<T> &values) {
        ArrayWriter writer;
        for (const T &value : values)
            writer.append(value);
        out += writer.toJson();
    }
};

template <class T> struct Codec<QMap<QString, T>> : detail::MapCodec<QMap<QString, T>> {};
template <class T> struct Codec<std::map<QString, T>> : detail::MapCodec<std::map<QString, T>> {};

// Write-only values.
template <> struct Codec<Writer> {
    // Lets a finished Writer be passed to add or append as a nested object. With no decode or
    // typeName here, trying to read one does not compile.
    static void encode(QByteArray &out, const Writer &writer) { out += writer.toJson(); }
};
template <> struct Codec<ArrayWriter> {
    static void encode(QByteArray &out, const ArrayWriter &writer) { out += writer.toJson(); }
};
template <> struct Codec<const char *> {
    static void encode(QByteArray &out, const char *utf8) { writeString(out, QString::fromUtf8(utf8)); }
};

// ---- Reader and Writer members ----

template <class T> T Reader::required(const QString &key) const {
    if (!has(key)) fail(key, QStringLiteral("missing"));
    // The path is the bare key, relative to this record. When the record is nested, its codec
    // reports the failure again at the parent's path.
    return Codec<T>::decode(m_object.value(key), m_context, key);
}

template <class T> std::optional<T> Reader::optional(const QString &key) const {
    // Only the has test leads to std::nullopt. A value that is present but malformed throws, as it
    // does in required.
    if (!has(key)) return std::nullopt;
    return Codec<T>::decode(m_object.value(key), m_context, key);
}

template <class T> T Reader::value(const QString &key, T fallback) const {
    // The fallback stands in for an absent value and does not hide a bad one: decoding errors
    // still reach the caller.
    if (!has(key)) return fallback;
    return Codec<T>::decode(m_object.value(key), m_context, key);
}

template <class T> Writer &Writer::add(const QString &key, const T &value) {
    // Encoded into a buffer of its own before the key is appended. If the codec throws, as
    // enumText can, m_members is untouched and holds no key without a value.
    QByteArray encoded;
    // For the literal "abc", T is char[4]. CodecOf decays const char[4] to const char *, which has
    // a codec; without the added const the result would be char *, which has none here.
    detail::CodecOf<T>::encode(encoded, value);
    appendKey(key);
    m_members += encoded;
    return *this;
}

template <class T> Writer &Writer::addOptional(const QString &key, const std::optional<T> &value) {
    if (value) add(key, *value);
    return *this;
}

template <class T> ArrayWriter &ArrayWriter::append(const T &value) {
    // Same order as in Writer::add: the element is encoded first, so a codec that throws leaves no
    // separator behind.
    QByteArray encoded;
    detail::CodecOf<T>::encode(encoded, value);
    separate();
    m_elements += encoded;
    return *this;
}

// ---- Free functions ----

template <class T> T decodeValue(const QJsonValue &value, DateProfile profile) {
    // A record at the top is decoded directly and not through its Codec, whose catch would wrap
    // the failure once more at an empty path. Other types start with an empty path and their own
    // type name as context.
    if constexpr (DecodableRecord<T>)
        return T::decode(Reader(value, typeNameOf<T>(), profile));
    else
        return Codec<T>::decode(value, Context{typeNameOf<T>(), profile}, QString());
}

// A record may read its own text without building the document first:
//     static std::optional<T> decodeText(QByteArrayView body, DateProfile profile);
// gives the value the document path would give, or nothing when it is not sure
// to (the document path then decodes the text, and gives its failures).
template <class T>
concept TextDecodableRecord = requires(QByteArrayView body, DateProfile profile) {
    { T::decodeText(body, profile) } -> std::same_as<std::optional<T>>;
};

template <class T> T decode(const QByteArray &body, DateProfile profile) {
    if constexpr (TextDecodableRecord<T>) {
        // Exceptions are not caught here, so decodeText has to turn a PullReader::Declined into
        // std::nullopt itself. An empty result costs a second pass over the same body, this time
        // through the document.
        if (std::optional<T> quick = T::decodeText(body, profile)) return std::move(*quick);
    }
    return decodeValue<T>(detail::parse(body, typeNameOf<T>()), profile);
}

template <class T> QByteArray encode(const T &value) {
    QByteArray out;
    detail::CodecOf<T>::encode(out, value);
    return out;
}

// Compares exactly, case included, and the first matching entry wins. No match gives std::nullopt,
// so the caller decides whether an unknown text is an error.
template <class E, std::size_t N>
std::optional<E> enumFromText(QStringView text, const EnumName<E> (&names)[N]) {
    for (const EnumName<E> &name : names) {
        if (text == QLatin1String(name.text)) return name.value;
    }
    return std::nullopt;
}

// When several entries share a value, the first one is written while all their texts are still
// read, so the preferred spelling belongs first in the table.
template <class E, std::size_t N> QString enumText(E value, const EnumName<E> (&names)[N]) {
    for (const EnumName<E> &name : names) {
        if (name.value == value) return QString::fromLatin1(name.text);
    }
    // A value missing from the table stops the encoding; there is no placeholder text to fall back
    // on.
    throw EncodingError(QStringLiteral("enumeration value without a name"));
}

template <class E, std::size_t N>
E decodeEnum(const QJsonValue &value, const Context &context, const QString &path,
             const EnumName<E> (&names)[N]) {
    // A value that is not a string fails here, before the table is searched, so the message below
    // is kept for strings that match no entry.
    const QString text = detail::stringOf(value, context, path);
    if (const std::optional<E> result = enumFromText(text, names)) return *result;
    context.fail(path, QStringLiteral("unknown value \"") + text + u'"');
}

} // namespace nubo::json
