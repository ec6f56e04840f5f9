/*
 * Reads JSON strictly into values and writes values as compact JSON text. detail::parse turns a
 * body into one QJsonValue, Reader gives access to the keys of an object, and the detail functions
 * check a value's type and range before converting it. A mismatch throws a DecodingError that
 * carries the record name and the key path. Writing appends to byte arrays: Writer and ArrayWriter
 * collect members or elements with their commas, and toJson adds the outer brackets. Numbers and
 * dates without a JSON form throw EncodingError instead of being written.
 */
#include "platform/Json.h"

#include <QCborValue>
#include <QJsonDocument>
#include <charconv>
#include <cmath>

namespace nubo::json {

namespace {

QString describe(const QString &record, const QString &path, const QString &reason) {
    const QString separator = QStringLiteral(": ");
    return path.isEmpty() ? record + separator + reason : record + separator + path + separator + reason;
}

} // namespace

// The base is built before the members, so describe reads the three texts before they are moved
// from.
DecodingError::DecodingError(QString record, QString path, QString reason)
    : std::runtime_error(describe(record, path, reason).toStdString())
    , m_record(std::move(record))
    , m_path(std::move(path))
    , m_reason(std::move(reason)) {}

EncodingError::EncodingError(const QString &reason)
    : std::runtime_error(reason.toStdString()) {}

void Context::fail(const QString &path, const QString &reason) const {
    throw DecodingError(record, path, reason);
}

// ---- Reader ----

Reader::Reader(const QJsonValue &value, QString recordName, DateProfile profile)
    : m_context{std::move(recordName), profile} {
    if (!value.isObject()) m_context.fail(QString(), QStringLiteral("expected an object"));
    m_object = value.toObject();
}

bool Reader::has(const QString &key) const {
    // A missing key reads as Undefined, so null needs its own test.
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

bool Reader::contains(const QString &key) const {
    return m_object.contains(key);
}

QJsonValue Reader::raw(const QString &key) const {
    return m_object.value(key);
}

void Reader::fail(const QString &key, const QString &reason) const {
    m_context.fail(key, reason);
}

void Reader::checkId(const QString &key, const QString &id) const {
    if (id.contains(QChar(0))) fail(key, QStringLiteral("contains a NUL character"));
}

void Reader::checkIds(const QString &key, const std::vector<QString> &ids) const {
    // Names the element in the failure, as in ids[2] for the third.
    for (size_t i = 0; i < ids.size(); ++i)
        checkId(detail::elementPath(key, qsizetype(i)), ids[i]);
}

QString Reader::requiredId(const QString &key) const {
    QString id = required<QString>(key);
    checkId(key, id);
    return id;
}

std::optional<QString> Reader::optionalId(const QString &key) const {
    std::optional<QString> id = optional<QString>(key);
    if (id) checkId(key, *id);
    return id;
}

std::vector<QString> Reader::requiredIds(const QString &key) const {
    std::vector<QString> ids = required<std::vector<QString>>(key);
    checkIds(key, ids);
    return ids;
}

std::vector<QString> Reader::idsOrEmpty(const QString &key) const {
    std::vector<QString> ids = value<std::vector<QString>>(key, {});
    checkIds(key, ids);
    return ids;
}

// ---- Writers ----

void Writer::appendKey(const QString &key) {
    // An empty buffer means no member yet, so the first key gets no comma. The value must be
    // appended right after this call.
    if (!m_members.isEmpty()) m_members += ',';
    writeString(m_members, key);
    m_members += ':';
}

Writer &Writer::addNull(const QString &key) {
    appendKey(key);
    m_members += "null";
    return *this;
}

QByteArray Writer::toJson() const {
    // Adds the braces to a copy, so more members may still be added afterwards; with none it gives
    // {}.
    return '{' + m_members + '}';
}

void ArrayWriter::separate() {
    if (!m_elements.isEmpty()) m_elements += ',';
}

ArrayWriter &ArrayWriter::appendNull() {
    separate();
    m_elements += "null";
    return *this;
}

QByteArray ArrayWriter::toJson() const {
    return '[' + m_elements + ']';
}

// ---- Writing single values ----

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Well-formed text as UTF-8, with quotes, backslashes and controls escaped.
void writeEscaped(QByteArray &out, QStringView text) {
    // UTF-8 continuation and lead bytes are all >= 0x80, so the escapes below only touch ASCII.
    for (const char c : text.toUtf8()) {
        // A plain char may be signed; without the cast, bytes from 0x80 up could be negative and
        // pass for controls.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xf];
        } else {
            out += c;
        }
    }
}

} // namespace

void writeString(QByteArray &out, QStringView text) {
    out += '"';
    // A surrogate without its pair has no UTF-8 form, and Qt's reader drops
    // a U+FEFF that begins a text as a byte-order mark: both are written as
    // escapes, so that the text reads back the same.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Other characters stay in the run that starts at from, which is written in one go.
        if (!c.isSurrogate() && c != QChar(0xfeff)) continue;
        // A proper pair has a UTF-8 form, so both halves stay in the run.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // The pending run goes out before the escape to keep the text's order.
        writeEscaped(out, text.mid(from, i - from));
        const char16_t unit = c.unicode();
        out += "\\u";
        // Four bits at a time from the top: 0xfeff gives the digits f, e, f, f.
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hexDigits[(unit >> shift) & 0xf];
        from = i + 1;
    }
    writeEscaped(out, text.mid(from));
    out += '"';
}

void writeInteger(QByteArray &out, qint64 number) {
    out += QByteArray::number(number);
}

void writeDouble(QByteArray &out, double number) {
    if (!std::isfinite(number)) throw EncodingError(QStringLiteral("number is not finite"));
    char buffer[32];
    // The shortest form that reads back as the same double takes at most 24 characters, so the
    // buffer cannot be too small.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr - buffer);
}

void writeJson(QByteArray &out, const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        // Integers read from JSON text keep all 64 bits; write them back exactly.
        const QCborValue number = QCborValue::fromJsonValue(value);
        // Going through double would round beyond 2^53: 9007199254740993 would come out as
        // 9007199254740992.
        if (number.isInteger())
            writeInteger(out, number.toInteger());
        else
            writeDouble(out, value.toDouble());
        return;
    }
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array: {
        ArrayWriter array;
        for (const QJsonValue &element : value.toArray())
            array.append(element);
        out += array.toJson();
        return;
    }
    case QJsonValue::Object: {
        Writer object;
        const QJsonObject members = value.toObject();
        // The iterator yields a reference type, converted so that add is instantiated for
        // QJsonValue. Members follow the object's own order, not that of the source text.
        for (auto it = members.begin(); it != members.end(); ++it)
            object.add(it.key(), QJsonValue(it.value()));
        out += object.toJson();
        return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    }
}

// ---- Decoding single values ----

namespace detail {

QString elementPath(const QString &path, qsizetype index) {
    return path + u'[' + QString::number(index) + u']';
}

QString memberPath(const QString &path, const QString &key) {
    return path.isEmpty() ? key : path + u'.' + key;
}

QJsonValue parse(const QByteArray &body, const QString &typeName) {
    // QJsonDocument reads only an object or an array at the top level; a bare
    // value (true, 12, "text", null) is read as the one element of an array.
    const QByteArray trimmed = body.trimmed();
    // An empty body stays as it is: wrapped, it would become a valid empty array and lose the
    // parser's own error.
    const bool bare = !trimmed.startsWith('{') && !trimmed.startsWith('[') && !trimmed.isEmpty();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bare ? '[' + trimmed + ']' : body, &error);
    // One is taken off the offset for the added bracket, and the result is kept from going below
    // 0.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(typeName, QString(),
                            error.errorString() + QStringLiteral(" at offset ") +
                                QString::number(bare ? std::max(0, error.offset - 1) : error.offset));
    if (bare) {
        const QJsonArray wrapper = document.array();
        // Text such as 1,2 is valid once wrapped, so the element count shows whether there was
        // more than one value.
        if (wrapper.size() != 1)
            throw DecodingError(typeName, QString(), QStringLiteral("garbage at the end of the document"));
        return wrapper.at(0);
    }
    if (document.isObject()) return document.object();
    if (document.isArray()) return document.array();
    return QJsonValue(QJsonValue::Null);
}

QJsonArray arrayOf(const QJsonValue &value, const Context &context, const QString &path) {
    // toArray gives an empty array for another type, so without this check a wrong value would
    // pass as an empty list.
    if (!value.isArray()) context.fail(path, QStringLiteral("expected an array"));
    return value.toArray();
}

QJsonObject objectOf(const QJsonValue &value, const Context &context, const QString &path) {
    if (!value.isObject()) context.fail(path, QStringLiteral("expected an object"));
    return value.toObject();
}

bool boolOf(const QJsonValue &value, const Context &context, const QString &path) {
    if (!value.isBool()) context.fail(path, QStringLiteral("expected a boolean"));
    return value.toBool();
}

qint64 integerOf(const QJsonValue &value, const Context &context, const QString &path, qint64 min,
                 qint64 max) {
    if (!value.isDouble()) context.fail(path, QStringLiteral("expected an integer"));
    qint64 number = 0;
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    // An integer held exactly is taken as such, since a double cannot tell neighbours apart beyond
    // 2^53.
    if (cbor.isInteger()) {
        number = cbor.toInteger();
    } else {
        // A number written with a fraction or an exponent: it must still be whole and fit.
        const double d = value.toDouble();
        // 1.5 is refused here, while 1000.0 is whole and passes.
        if (!std::isfinite(d) || std::trunc(d) != d)
            context.fail(path, QStringLiteral("expected an integer"));
        // Keeps the cast defined. The upper bound excludes 2^63 itself because the largest qint64
        // is 2^63 - 1, while -2^63 still fits.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            context.fail(path, QStringLiteral("integer out of range"));
        number = static_cast<qint64>(d);
    }
    // Both limits are allowed values; they let a caller with a narrower type refuse what qint64
    // can hold.
    if (number < min || number > max) context.fail(path, QStringLiteral("integer out of range"));
    return number;
}

double doubleOf(const QJsonValue &value, const Context &context, const QString &path) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        context.fail(path, QStringLiteral("expected a number"));
    return value.toDouble();
}

QString stringOf(const QJsonValue &value, const Context &context, const QString &path) {
    if (!value.isString()) context.fail(path, QStringLiteral("expected a string"));
    return value.toString();
}

Date dateOf(const QJsonValue &value, const Context &context, const QString &path) {
    const QString text = stringOf(value, context, path);
    // The profile decides: a bare 2024-05-01 is midnight UTC in Next and a failure in Core.
    const std::optional<Date> date = parseIsoDate(text, context.profile);
    if (!date) context.fail(path, QStringLiteral("date: ") + text);
    return *date;
}

void writeDate(QByteArray &out, Date date) {
    const QString text = isoString(date);
    // isoString signals failure by an empty text, which must not be written as a date.
    if (text.isEmpty()) throw EncodingError(QStringLiteral("date has no ISO 8601 form"));
    writeString(out, text);
}

} // namespace detail

} // namespace nubo::json
