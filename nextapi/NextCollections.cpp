/*
 * Gives rule operands their JSON form, holds the fixed vocabulary of collection rules, and offers
 * the calls that list, create, change, delete, evaluate and preview smart collections. A RuleValue
 * keeps the type it was read with, so a rule that is fetched and sent back has the same kind of
 * operand. The endpoint functions only build the path, query and body; the NextClient they are
 * given does the exchange and the decoding.
 */
#include "nextapi/NextCollections.h"

#include <cmath>

namespace nubo {

// This accessor and the two below answer only for the type actually held and convert nothing: the
// string "5" has no numberValue, and the number 1 has no boolValue.
std::optional<QString> RuleValue::stringValue() const {
    if (const auto *text = std::get_if<QString>(&m_value)) return *text;
    return std::nullopt;
}

std::optional<double> RuleValue::numberValue() const {
    if (const auto *number = std::get_if<double>(&m_value)) return *number;
    return std::nullopt;
}

std::optional<bool> RuleValue::boolValue() const {
    if (const auto *flag = std::get_if<bool>(&m_value)) return *flag;
    return std::nullopt;
}

void RuleValue::writeJson(QByteArray &out) const {
    if (const auto *text = std::get_if<QString>(&m_value)) return json::writeString(out, *text);
    if (const auto *flag = std::get_if<bool>(&m_value)) {
        out += *flag ? "true" : "false";
        return;
    }
    const double x = std::get<double>(m_value);
    // The nearest whole number, halves away from zero.
    const double rounded = std::trunc(x + std::copysign(0.49999999999999994, x));
    // So 3.0 is written as 3, while 2.5 differs from its rounded value 3 and goes to writeDouble.
    // The bound 9e15 lies just below 2^53, where doubles still hold whole numbers exactly, and
    // keeps the cast within qint64. An infinity equals its rounded value, so only the bound keeps
    // it away from the cast; a NaN already fails the comparison.
    if (x == rounded && std::fabs(x) < 9e15)
        json::writeInteger(out, static_cast<qint64>(x));
    else
        json::writeDouble(out, x); // throws for NaN and the infinities
}

RuleValue json::Codec<RuleValue>::decode(const QJsonValue &value, const Context &context,
                                         const QString &path) {
    if (value.isBool()) return RuleValue::boolean(value.toBool());
    if (value.isDouble()) return RuleValue::number(value.toDouble());
    return RuleValue::string(detail::stringOf(value, context, path));
}

const std::vector<CollectionRule::Field> &CollectionRule::fields() {
    // Built once, on the first call, and alive until the program ends, so callers may keep the
    // reference. Each row is field, allowed operators, kind of value: "size" takes "gt" or "lt"
    // with a value of kind "bytes".
    static const std::vector<Field> table = {
        {"kind", {"is", "isNot"}, "kind"},
        {"ext", {"is", "isNot"}, "string"},
        {"name", {"contains", "is", "isNot"}, "string"},
        {"text", {"contains"}, "string"},
        {"size", {"gt", "lt"}, "bytes"},
        {"modified", {"within", "gt", "lt"}, "date"},
        {"created", {"within", "gt", "lt"}, "date"},
        {"starred", {"is"}, "bool"},
        {"shared", {"is"}, "bool"},
        {"untagged", {"is"}, "bool"},
        {"folder", {"is", "isNot"}, "folder"},
        {"tag", {"is", "isNot"}, "tag"},
    };
    return table;
}

const QStringList &CollectionRule::kinds() {
    static const QStringList list = {"image", "pdf",   "document", "sheet",
                                     "video", "audio", "archive",  "text"};
    return list;
}

const QStringList &CollectionRule::colors() {
    static const QStringList list = {"slate", "red",  "orange", "amber", "green",
                                     "teal",  "blue", "violet", "pink"};
    return list;
}

} // namespace nubo

namespace nubo::next {

QCoro::Task<std::vector<SmartCollection>> collections(NextClient client, Token token) {
    return client.get<std::vector<SmartCollection>>("/collections", {}, true, std::move(token));
}

QCoro::Task<SmartCollection> createCollection(NextClient client, CollectionDraft draft, Token token) {
    return client.send<SmartCollection>("POST", "/collections", {}, std::move(draft), std::move(token));
}

QCoro::Task<SmartCollection> updateCollection(NextClient client, QString id, CollectionDraft draft,
                                              Token token) {
    return client.send<SmartCollection>("PATCH", "/collections/" + seg(id), {}, std::move(draft),
                                        std::move(token));
}

QCoro::Task<void> deleteCollection(NextClient client, QString id, Token token) {
    // The server's OK object is awaited and dropped, which leaves a task without a value; a failed
    // request still reaches the caller as an exception.
    return detail::acknowledged(
        client.send<NextClient::OK>("DELETE", "/collections/" + seg(id), {}, std::move(token)));
}

QCoro::Task<CollectionItems> collectionItems(NextClient client, QString id, qint64 limit, qint64 offset,
                                             Token token) {
    return client.get<CollectionItems>("/collections/" + seg(id) + "/items",
                                       {{"limit", decimal(limit)}, {"offset", decimal(offset)}}, true,
                                       std::move(token));
}

QCoro::Task<CollectionItems> previewCollection(NextClient client, CollectionRule rule, qint64 limit,
                                               Token token) {
    // This runs inside a coroutine, so an encoding error reaches the caller when the task is
    // awaited, not from the call itself.
    json::Writer body;
    body.add("rule", rule).add("limit", limit); // a number without JSON form fails here, nothing sent
    const NextQuery noQuery;
    co_return co_await client.send<CollectionItems>("POST", "/collections/preview", noQuery, std::move(body),
                                                    std::move(token));
}

} // namespace nubo::next
