/*
 * Holds one JSON value of unknown shape in a variant and carries it between Qt's JSON classes,
 * typed accessors and encoded text. The from functions build values, with fromJson recursing
 * through containers. Arrays and objects sit behind shared pointers to const data, so a copied
 * value shares them instead of duplicating the tree. Output, comparison and hashing branch on
 * kind() first, which is what makes their unchecked dereferences of the accessors' optionals
 * valid.
 */
#include "core/model/JSONValue.h"

#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace nubo {

using ::qHash;

namespace {

// array() and object() return references, so the fallback for other kinds has to outlive the call;
// a local empty container would dangle.
const JSONValue::Array emptyArray;
const JSONValue::Object emptyObject;

} // namespace

JSONValue JSONValue::fromBool(bool value) {
    JSONValue result;
    result.m_value = value;
    return result;
}

JSONValue JSONValue::fromNumber(double value) {
    JSONValue result;
    result.m_value = value;
    return result;
}

JSONValue JSONValue::fromString(QString value) {
    JSONValue result;
    result.m_value = std::move(value);
    return result;
}

JSONValue JSONValue::fromArray(Array value) {
    JSONValue result;
    // The pointer set here is never null, and array() relies on that when it dereferences without
    // a test. fromObject() and object() pair up the same way.
    result.m_value = std::make_shared<const Array>(std::move(value));
    return result;
}

JSONValue JSONValue::fromObject(Object value) {
    JSONValue result;
    result.m_value = std::make_shared<const Object>(std::move(value));
    return result;
}

JSONValue JSONValue::fromJson(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return fromBool(value.toBool());
    case QJsonValue::Double:
        return fromNumber(value.toDouble());
    case QJsonValue::String:
        return fromString(value.toString());
    case QJsonValue::Array: {
        Array elements;
        // Const keeps the range loop on the const iterators, so Qt has no reason to detach the
        // shared array.
        const QJsonArray array = value.toArray();
        elements.reserve(static_cast<std::size_t>(array.size()));
        for (const QJsonValue &element : array)
            elements.push_back(fromJson(element));
        return fromArray(std::move(elements));
    }
    case QJsonValue::Object: {
        Object members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace(it.key(), fromJson(it.value()));
        return fromObject(std::move(members));
    }
    // Both leave the switch for the default value, so a missing member and an explicit null can't
    // be told apart afterwards.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return JSONValue();
}

JSONValue::Kind JSONValue::kind() const {
    // The variant's index is used as the Kind, so Storage must list its alternatives in the enum's
    // order: monostate is 0 and null, QString is 3 and string. Reordering one without the other
    // mislabels values.
    return static_cast<Kind>(m_value.index());
}

// Nothing is converted between kinds: the number 1 gives no bool here, just as true gives no
// number in numberValue().
std::optional<bool> JSONValue::boolValue() const {
    if (const bool *value = std::get_if<bool>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::numberValue() const {
    if (const double *value = std::get_if<double>(&m_value)) return *value;
    return std::nullopt;
}

std::optional<qint64> JSONValue::intValue() const {
    const std::optional<double> number = numberValue();
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails both range comparisons, so isfinite() has to catch it. The bounds are uneven on
    // purpose: -2^63 fits a qint64, 2^63 doesn't. A stored -2.7 passes and becomes -2.
    if (!number || !std::isfinite(*number) || *number < -limit || *number >= limit) return std::nullopt;
    return static_cast<qint64>(std::trunc(*number));
}

std::optional<QString> JSONValue::string() const {
    if (const QString *value = std::get_if<QString>(&m_value)) return *value;
    return std::nullopt;
}

const JSONValue::Array &JSONValue::array() const {
    if (const auto *value = std::get_if<std::shared_ptr<const Array>>(&m_value)) return **value;
    return emptyArray;
}

const JSONValue::Object &JSONValue::object() const {
    if (const auto *value = std::get_if<std::shared_ptr<const Object>>(&m_value)) return **value;
    return emptyObject;
}

QJsonValue JSONValue::toJson() const {
    switch (kind()) {
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    case Kind::boolean:
        return QJsonValue(*boolValue());
    case Kind::number:
        return QJsonValue(*numberValue());
    case Kind::string:
        return QJsonValue(*string());
    case Kind::array: {
        QJsonArray array;
        // The local QJsonArray hides the member function of the same name, hence this->; the
        // object case below needs it too.
        for (const JSONValue &element : this->array())
            array.append(element.toJson());
        return array;
    }
    case Kind::object: {
        QJsonObject object;
        for (const auto &[key, value] : this->object())
            object.insert(key, value.toJson());
        return object;
    }
    }
    return QJsonValue(QJsonValue::Null);
}

bool operator==(const JSONValue &a, const JSONValue &b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::null:
        return true;
    case JSONValue::Kind::boolean:
        return a.boolValue() == b.boolValue();
    case JSONValue::Kind::number:
        // Plain double comparison, so a NaN is unequal even to itself, and so is an array that
        // holds one.
        return *a.numberValue() == *b.numberValue();
    case JSONValue::Kind::string:
        return text::sameText(*a.string(), *b.string());
    case JSONValue::Kind::array:
        return a.array() == b.array();
    case JSONValue::Kind::object:
        return text::sameMembers(a.object(), b.object());
    }
    return false;
}

size_t qHash(const JSONValue &value, size_t seed) {
    // Mixing in the kind first separates values that add nothing else: null, an empty array and an
    // empty object would otherwise all return the bare seed.
    seed = qHashMulti(seed, static_cast<int>(value.kind()));
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return seed;
    case JSONValue::Kind::boolean:
        return qHash(*value.boolValue(), seed);
    case JSONValue::Kind::number: {
        const double number = *value.numberValue();
        return qHash(number == 0 ? 0.0 : number, seed); // -0 hashes as 0
    }
    case JSONValue::Kind::string:
        // Equality ignores how accents are composed, so the text is normalised before hashing;
        // otherwise two equal strings could get different hashes.
        return qHash(text::nfc(*value.string()), seed);
    case JSONValue::Kind::array:
        for (const JSONValue &element : value.array())
            seed = qHash(element, seed);
        return seed;
    case JSONValue::Kind::object:
        // The seed is chained from member to member, so the result depends on the visiting order,
        // and equal objects must be visited in the same order. Each key seeds its own member's
        // hash, which ties the two together.
        text::forEachNfcMember(value.object(), [&seed](const QString &key, const JSONValue &member) {
            seed = qHash(member, qHash(key, seed));
        });
        return seed;
    }
    return seed;
}

void json::Codec<JSONValue>::encode(QByteArray &out, const JSONValue &value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out += "null";
        return;
    case JSONValue::Kind::boolean:
        out += *value.boolValue() ? "true" : "false";
        return;
    case JSONValue::Kind::number:
        writeDouble(out, *value.numberValue());
        return;
    case JSONValue::Kind::string:
        writeString(out, *value.string());
        return;
    case JSONValue::Kind::array: {
        ArrayWriter writer;
        for (const JSONValue &element : value.array())
            writer.append(element);
        out += writer.toJson();
        return;
    }
    case JSONValue::Kind::object: {
        Writer writer;
        // Members are handed over in the map's sorted key order, whatever order they had in the
        // source.
        for (const auto &[key, member] : value.object())
            writer.add(key, member);
        out += writer.toJson();
        return;
    }
    }
}

} // namespace nubo
