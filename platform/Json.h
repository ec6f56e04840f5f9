#pragma once

// Strict JSON decoding of records and ordered JSON writing.
//
// Decoding: a record type provides
//     static constexpr const char *typeName = "DriveItem";
//     static DriveItem decode(const nubo::json::Reader &r);
// and reads its keys with r.required<T>(key), r.optional<T>(key) and r.value<T>(key, fallback).
// Failures are DecodingError values whose text names the record and the key path:
//     "DriveItem: size: expected an integer"
//     "ChangePage: items[2]: DriveItem: type: unknown value \"File\""
//
// Writing: a record provides `void encode(nubo::json::Writer &w) const` and adds its keys
// in the order they must appear.
//
// Supported value types: bool, int, qint64, double, QString, nubo::Date, QJsonValue,
// QJsonObject, QJsonArray, std::optional<T>, std::vector<T>, QMap<QString, T>,
// std::map<QString, T> and records. Other types (enumerations, for instance) join by
// specialising Codec<T>; EnumCodec covers enumerations read from a fixed set of strings.

#include "platform/Date.h"
#include "platform/IsoDate.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nubo::json {

// A value that does not fit the record being decoded.
class DecodingError : public std::runtime_error {
public:
    // `path` is the key path inside `record` ("size", "items[2]"); it may be empty.
    DecodingError(QString record, QString path, QString reason);

    const QString &record() const { return m_record; }
    const QString &path() const { return m_path; }
    const QString &reason() const { return m_reason; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString m_record;
    QString m_path;
    QString m_reason;
};

// A value that has no JSON form (a number that is not finite, for instance).
class EncodingError : public std::runtime_error {
public:
    explicit EncodingError(const QString &reason);
};

// Where a value is being decoded: the enclosing record and the date profile in force.
struct Context {
    QString record;
    DateProfile profile = DateProfile::Core;

    [[noreturn]] void fail(const QString &path, const QString &reason) const;
};

// The customisation point: one specialisation per value type, providing
//     static QString typeName();
//     static T decode(const QJsonValue &value, const Context &context, const QString &path);
//     static void encode(QByteArray &out, const T &value);    // appends one JSON value
// Either side may be left out for a type that only travels one way.
template <class T> struct Codec;

// The name a type has in failure texts: the record's own name, "Array<Elem>",
// "Dictionary<String, X>", "String", "Int", "Double", "Bool", "Date", "JSONValue".
template <class T> QString typeNameOf() {
    return Codec<T>::typeName();
}

// Reads one JSON object as the record `recordName`.
class Reader {
public:
    // Fails with "<recordName>: expected an object" when `value` is not an object.
    Reader(const QJsonValue &value, QString recordName, DateProfile profile = DateProfile::Core);

    const QString &recordName() const { return m_context.record; }
    DateProfile profile() const { return m_context.profile; }
    const QJsonObject &object() const { return m_object; }

    bool has(const QString &key) const;       // present and not null
    bool contains(const QString &key) const;  // present, null or not
    QJsonValue raw(const QString &key) const; // Undefined when missing

    // Missing or null fails with "missing".
    template <class T> T required(const QString &key) const;
    // Missing or null gives std::nullopt; a value of the wrong type still fails.
    template <class T> std::optional<T> optional(const QString &key) const;
    // Missing or null gives `fallback`; a value of the wrong type still fails.
    template <class T> T value(const QString &key, T fallback) const;

    // Identifiers: the texts the server names things by. A NUL inside one fails
    // with "contains a NUL character", so that no outside text holding a NUL
    // becomes an identifier (a key a C string would cut short). Missing or null
    // behaves as in required, optional and value.
    QString requiredId(const QString &key) const;
    std::optional<QString> optionalId(const QString &key) const;
    std::vector<QString> requiredIds(const QString &key) const;
    std::vector<QString> idsOrEmpty(const QString &key) const; // missing or null: none
    // Fails at `key` (an element path for a list) when `id` holds a NUL.
    void checkId(const QString &key, const QString &id) const;
    void checkIds(const QString &key, const std::vector<QString> &ids) const;

    // Fails the decoding at `key` (for checks of the record's own).
    [[noreturn]] void fail(const QString &key, const QString &reason) const;

private:
    QJsonObject m_object;
    Context m_context;
};

// Writes one JSON object, keys in the order they are added.
class Writer {
public:
    template <class T> Writer &add(const QString &key, const T &value);
    // Leaves the key out when `value` is absent.
    template <class T> Writer &addOptional(const QString &key, const std::optional<T> &value);
    Writer &addNull(const QString &key);

    bool isEmpty() const { return m_members.isEmpty(); }
    QByteArray toJson() const; // compact JSON text

private:
    void appendKey(const QString &key);
    QByteArray m_members;
};

// Writes one JSON array, elements in the order they are appended.
class ArrayWriter {
public:
    template <class T> ArrayWriter &append(const T &value);
    ArrayWriter &appendNull();

    bool isEmpty() const { return m_elements.isEmpty(); }
    QByteArray toJson() const; // compact JSON text

private:
    void separate();
    QByteArray m_elements;
};

// Parses JSON text and decodes it as T. A parse failure and every decoding failure
// is a DecodingError whose text begins with typeNameOf<T>() and ": ".
template <class T> T decode(const QByteArray &body, DateProfile profile = DateProfile::Core);
template <class T> T decodeValue(const QJsonValue &value, DateProfile profile = DateProfile::Core);
// Compact JSON text of one value.
template <class T> QByteArray encode(const T &value);

// Appending single JSON values to compact JSON text (for Codec::encode).
void writeString(QByteArray &out, QStringView text);
void writeInteger(QByteArray &out, qint64 number);
void writeDouble(QByteArray &out, double number); // shortest round-trip form; throws if not finite
void writeJson(QByteArray &out, const QJsonValue &value);

// Enumerations read from and written as a fixed set of strings.
template <class E> struct EnumName {
    E value;
    const char *text;
};
template <class E, std::size_t N>
std::optional<E> enumFromText(QStringView text, const EnumName<E> (&names)[N]);
template <class E, std::size_t N> QString enumText(E value, const EnumName<E> (&names)[N]);
// Decodes a JSON string from the table; other strings fail with `unknown value "<text>"`.
template <class E, std::size_t N>
E decodeEnum(const QJsonValue &value, const Context &context, const QString &path,
             const EnumName<E> (&names)[N]);

// Base for the Codec of an enumeration with a static table, e.g.
//     inline constexpr json::EnumName<ItemKind> itemKindNames[] = {{ItemKind::file, "file"}, ...};
//     template <> struct json::Codec<ItemKind> : json::EnumCodec<ItemKind, itemKindNames> {
//         static QString typeName() { return QStringLiteral("ItemKind"); }
//     };
template <class E, const auto &Names> struct EnumCodec {
    static E decode(const QJsonValue &value, const Context &context, const QString &path) {
        return decodeEnum(value, context, path, Names);
    }
    static void encode(QByteArray &out, E value) { writeString(out, enumText(value, Names)); }
};

} // namespace nubo::json

#include "platform/JsonCodecs.h"
