#pragma once

#include "platform/Json.h"

#include <QJsonValue>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace nubo {

// Any JSON value whose shape the program does not fix: the extra fields of a
// server error, the data of a notification, a passkey response. An immutable
// value; copies are cheap and independent.
class JSONValue {
public:
    // `bool` is spelled `boolean` here because the other spelling is a keyword.
    enum class Kind { null, boolean, number, string, array, object };
    using Array = std::vector<JSONValue>;
    using Object = std::map<QString, JSONValue>; // key order is not kept

    JSONValue() = default; // null
    static JSONValue fromBool(bool value);
    static JSONValue fromNumber(double value);
    static JSONValue fromString(QString value);
    static JSONValue fromArray(Array value);
    static JSONValue fromObject(Object value);
    // Any JSON value (Undefined reads as null).
    static JSONValue fromJson(const QJsonValue &value);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    std::optional<bool> boolValue() const;
    std::optional<double> numberValue() const;
    // The number with its fraction dropped, when it is finite and lies in
    // [-2^63, 2^63); absent for every other number and every other kind.
    std::optional<qint64> intValue() const;
    // The text of a string; absent for every other kind.
    std::optional<QString> string() const;
    // The elements or members; empty for every other kind.
    const Array &array() const;
    const Object &object() const;

    QJsonValue toJson() const;

    // Same kind, equal payloads; numbers compare as doubles (0 == -0), strings
    // and object keys under canonical equivalence (NFC). qHash agrees.
    friend bool operator==(const JSONValue &a, const JSONValue &b);

private:
    using Storage = std::variant<std::monostate, bool, double, QString, std::shared_ptr<const Array>,
                                 std::shared_ptr<const Object>>;
    Storage m_value;
};

size_t qHash(const JSONValue &value, size_t seed = 0);

template <> struct json::Codec<JSONValue> {
    static QString typeName() { return QStringLiteral("JSONValue"); }
    static JSONValue decode(const QJsonValue &value, const Context &, const QString &) {
        return JSONValue::fromJson(value);
    }
    static void encode(QByteArray &out, const JSONValue &value);
};

} // namespace nubo
