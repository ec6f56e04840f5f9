#pragma once

#include "platform/Json.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>

namespace nubo {

// One free-form JSON value of the second family: error details, the free-form
// parts of activity events, raw reports. Every number is a double, so 1 and
// 1.0 are the same value; objects compare and hash regardless of key order;
// strings and object keys compare and hash under canonical equivalence (NFC).
class NextJSON {
public:
    using Array = QList<NextJSON>;
    using Object = QMap<QString, NextJSON>;

    // `bool` is a keyword: its case is spelled `boolean`.
    enum class Kind { null, boolean, number, string, array, object };

    NextJSON() = default; // null
    NextJSON(std::nullptr_t) {}
    NextJSON(bool value)
        : m_value(value) {}
    NextJSON(double value)
        : m_value(value) {}
    NextJSON(int value)
        : m_value(double(value)) {}
    NextJSON(QString value)
        : m_value(std::move(value)) {}
    NextJSON(const char *utf8)
        : m_value(QString::fromUtf8(utf8)) {}
    NextJSON(Array value)
        : m_value(std::move(value)) {}
    NextJSON(Object value)
        : m_value(std::move(value)) {}

    static NextJSON fromJsonValue(const QJsonValue &value);
    QJsonValue toJsonValue() const;

    Kind kind() const { return Kind(m_value.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Each accessor is absent when the value is of another kind.
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;
    // The number with its fraction dropped (toward zero); absent outside the
    // 64-bit signed range.
    std::optional<qint64> intValue() const;
    std::optional<QString> string() const;
    std::optional<Array> array() const;
    std::optional<Object> object() const;
    // The member under `key` of an object; absent for a missing key and for
    // every other kind.
    std::optional<NextJSON> operator[](const QString &key) const;

    bool operator==(const NextJSON &other) const;
    // Consistent with ==; found through the argument only, so that it does not
    // hide Qt's own overloads inside namespace nubo.
    friend size_t qHash(const NextJSON &value, size_t seed = 0) { return value.hash(seed); }

private:
    size_t hash(size_t seed) const;

    std::variant<std::monostate, bool, double, QString, Array, Object> m_value;
};

namespace json {
template <> struct Codec<NextJSON> {
    static QString typeName() { return QStringLiteral("NextJSON"); }
    static NextJSON decode(const QJsonValue &value, const Context &, const QString &) {
        return NextJSON::fromJsonValue(value);
    }
    static void encode(QByteArray &out, const NextJSON &value);
};
} // namespace json

} // namespace nubo

template <> struct std::hash<nubo::NextJSON> {
    size_t operator()(const nubo::NextJSON &value) const { return qHash(value); }
};
