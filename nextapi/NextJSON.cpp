/*
 * Converts free-form JSON values to and from Qt's types, reads them by kind, and compares, hashes
 * and writes them. The conversions recurse, so nested arrays and objects are rebuilt level by
 * level. Equality and hash are a pair: what `==` treats as equal must hash alike, so a change to
 * one needs the matching change in the other, or lookups in hashed containers miss.
 */
#include "nextapi/NextJSON.h"

#include "platform/Text.h"

#include <QHashFunctions>

#include <cmath>

namespace nubo {

NextJSON NextJSON::fromJsonValue(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    // Whole numbers beyond 2^53 can lose their last digits here: 9007199254740993 becomes
    // 9007199254740992.
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        Array array;
        for (const QJsonValue &element : value.toArray())
            array.append(fromJsonValue(element));
        return array;
    }
    case QJsonValue::Object: {
        Object object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(it.key(), fromJsonValue(it.value()));
        return object;
    }
    // Both become null, so an undefined value cannot be told from an explicit null afterwards.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

// The cases rely on `Kind` naming the variant's alternatives in their order, since kind() casts
// the index: a held double has index 2, which is `number`. Reordering only one of the two lists
// makes std::get throw.
QJsonValue NextJSON::toJsonValue() const {
    switch (kind()) {
    case Kind::null:
        return QJsonValue(QJsonValue::Null);
    case Kind::boolean:
        return std::get<bool>(m_value);
    case Kind::number:
        return std::get<double>(m_value);
    case Kind::string:
        return std::get<QString>(m_value);
    case Kind::array: {
        QJsonArray array;
        for (const NextJSON &element : std::get<Array>(m_value))
            array.append(element.toJsonValue());
        return array;
    }
    case Kind::object: {
        QJsonObject object;
        const Object &source = std::get<Object>(m_value);
        for (auto it = source.begin(); it != source.end(); ++it)
            object.insert(it.key(), it.value().toJsonValue());
        return object;
    }
    }
    return {};
}

// get_if gives a null pointer for another kind where std::get would throw. The value is returned
// as a copy; arrays and objects share their data with the original until one side changes.
template <class T> static std::optional<T> alternative(const auto &variant) {
    if (const T *value = std::get_if<T>(&variant)) return *value;
    return std::nullopt;
}

std::optional<bool> NextJSON::boolValue() const {
    return alternative<bool>(m_value);
}
std::optional<double> NextJSON::doubleValue() const {
    return alternative<double>(m_value);
}
std::optional<QString> NextJSON::string() const {
    return alternative<QString>(m_value);
}
std::optional<NextJSON::Array> NextJSON::array() const {
    return alternative<Array>(m_value);
}
std::optional<NextJSON::Object> NextJSON::object() const {
    return alternative<Object>(m_value);
}

std::optional<qint64> NextJSON::intValue() const {
    const std::optional<double> number = doubleValue();
    if (!number) return std::nullopt;
    const double truncated = std::trunc(*number);
    // 2^63 is exact as a double; every double in [-2^63, 2^63) fits.
    constexpr double limit = 9223372036854775808.0;
    // The negated form also turns away NaN, for which both comparisons are false. The cast below
    // is undefined for a value out of range, so this check must come first.
    if (!(truncated >= -limit && truncated < limit)) return std::nullopt;
    return static_cast<qint64>(truncated);
}

std::optional<NextJSON> NextJSON::operator[](const QString &key) const {
    // Looks into the stored map directly, without the copy that object() makes. The key must match
    // exactly as stored; it is not normalized here.
    const Object *members = std::get_if<Object>(&m_value);
    if (!members) return std::nullopt;
    const auto it = members->constFind(key);
    if (it == members->constEnd()) return std::nullopt;
    return *it;
}

bool NextJSON::operator==(const NextJSON &other) const {
    // Strings and objects return early because the variant's own comparison would take their text
    // code unit by code unit. Other kinds reach the last line, where array elements come back to
    // this operator, so text inside arrays is compared canonically too.
    switch (kind()) {
    case Kind::string:
        return other.kind() == Kind::string &&
               text::sameText(std::get<QString>(m_value), std::get<QString>(other.m_value));
    case Kind::object:
        return other.kind() == Kind::object &&
               text::sameMembers(std::get<Object>(m_value), std::get<Object>(other.m_value));
    case Kind::null:
    case Kind::boolean:
    case Kind::number:
    case Kind::array:
        break;
    }
    // double's == already makes 0 equal to -0; a QList compares its elements in order.
    return m_value == other.m_value;
}

size_t NextJSON::hash(size_t seed) const {
    const NextJSON &value = *this;
    QtPrivate::QHashCombine combine;
    // The kind goes in first to separate values that add nothing more, such as null, an empty
    // array and an empty object.
    seed = combine(seed, int(value.kind()));
    switch (value.kind()) {
    case NextJSON::Kind::null:
        return seed;
    case NextJSON::Kind::boolean:
        return combine(seed, *value.boolValue());
    case NextJSON::Kind::number: {
        const double number = *value.doubleValue();
        return combine(seed, number == 0 ? 0.0 : number); // -0 hashes as 0
    }
    case NextJSON::Kind::string:
        // "é" as one code point and as "e" with a combining accent are equal under `==`, so both
        // must be hashed in the same normalized form.
        return combine(seed, text::nfc(std::get<QString>(m_value)));
    case NextJSON::Kind::array:
        for (const NextJSON &element : std::get<Array>(m_value))
            seed = combine(seed, qHash(element, 0));
        return seed;
    case NextJSON::Kind::object: {
        // Members are folded in one after another, so the result depends on the order of the
        // visit: equal objects must be visited in the same order to hash alike.
        text::forEachNfcMember(std::get<Object>(m_value), [&](const QString &key, const NextJSON &member) {
            seed = combine(seed, key);
            seed = combine(seed, qHash(member, 0));
        });
        return seed;
    }
    }
    return seed;
}

void json::Codec<NextJSON>::encode(QByteArray &out, const NextJSON &value) {
    switch (value.kind()) {
    case NextJSON::Kind::null:
        out += "null";
        return;
    case NextJSON::Kind::boolean:
        out += *value.boolValue() ? "true" : "false";
        return;
    case NextJSON::Kind::number:
        writeDouble(out, *value.doubleValue());
        return;
    case NextJSON::Kind::string:
        writeString(out, *value.string());
        return;
    case NextJSON::Kind::array: {
        ArrayWriter writer;
        // The copy needs a name: looping over `*value.array()` directly would refer into a
        // temporary that is gone before the first element is read.
        const NextJSON::Array elements = *value.array();
        for (const NextJSON &element : elements)
            writer.append(element);
        out += writer.toJson();
        return;
    }
    case NextJSON::Kind::object: {
        Writer writer;
        // One named copy keeps begin() and end() on the same map. Members are added in the map's
        // key order, not in the order of the source text.
        const NextJSON::Object members = *value.object();
        for (auto it = members.begin(); it != members.end(); ++it)
            writer.add(it.key(), it.value());
        out += writer.toJson();
        return;
    }
    }
}

} // namespace nubo
