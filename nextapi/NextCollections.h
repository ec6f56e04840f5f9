#pragma once

// Smart collections: saved rules over the user's files that the server evaluates.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

#include <QStringList>

namespace nubo {

// The operand of a rule condition: a bare JSON string, number or boolean.
class RuleValue {
public:
    enum class Case { string, number, boolean };

    static RuleValue string(QString text) { return RuleValue(std::move(text)); }
    static RuleValue number(double value) { return RuleValue(value); }
    static RuleValue boolean(bool value) { return RuleValue(value); }

    Case kind() const { return Case(m_value.index()); }
    std::optional<QString> stringValue() const;
    std::optional<double> numberValue() const;
    std::optional<bool> boolValue() const;

    // Numbers compare as floating point: 0 equals -0, a NaN equals nothing; texts under
    // canonical equivalence.
    bool operator==(const RuleValue &other) const { return fields::sameValue(m_value, other.m_value); }
    friend size_t qHash(const RuleValue &value, size_t seed = 0) {
        return fields::hashValue(value.m_value, seed);
    }

    // Whole numbers below 9e15 in magnitude as JSON integers, others as floating point;
    // a number that is not finite has no JSON form (json::EncodingError).
    void writeJson(QByteArray &out) const;

private:
    explicit RuleValue(QString text)
        : m_value(std::move(text)) {}
    explicit RuleValue(double value)
        : m_value(value) {}
    explicit RuleValue(bool value)
        : m_value(value) {}

    std::variant<QString, double, bool> m_value;
};

namespace json {
template <> struct Codec<RuleValue> {
    static QString typeName() { return QStringLiteral("RuleValue"); }
    // A boolean, else a number, else a string; anything else fails as a string would.
    static RuleValue decode(const QJsonValue &value, const Context &context, const QString &path);
    static void encode(QByteArray &out, const RuleValue &value) { value.writeJson(out); }
};
} // namespace json

struct RuleCondition {
    QString field; // a `field` of CollectionRule::fields()
    QString op;    // one of that entry's `ops`
    RuleValue value = RuleValue::string({});

    static auto jsonFields() {
        return std::tuple{fields::required(&RuleCondition::field, "field"),
                          fields::required(&RuleCondition::op, "op"),
                          fields::required(&RuleCondition::value, "value")};
    }
    NUBO_NEXT_RECORD(RuleCondition)
};

struct CollectionRule {
    struct Sort {
        QString by;  // "updated", "name", "size" or "created"
        QString dir; // "asc" or "desc"

        static auto jsonFields() {
            return std::tuple{fields::required(&Sort::by, "by"), fields::required(&Sort::dir, "dir")};
        }
        NUBO_NEXT_RECORD(Sort)
    };

    // A rule field of the editor: the operators it allows and the kind of its value.
    struct Field {
        QString field;
        QStringList ops;
        QString value; // "kind", "string", "bytes", "date", "bool", "folder" or "tag"
    };

    QString match; // "all" or "any"
    std::vector<RuleCondition> conditions;
    std::optional<Sort> sort;

    // The vocabulary the rule editor is built from.
    static const std::vector<Field> &fields();
    static const QStringList &kinds();
    static const QStringList &colors();

    static auto jsonFields() {
        return std::tuple{fields::required(&CollectionRule::match, "match"),
                          fields::required(&CollectionRule::conditions, "conditions"),
                          fields::optional(&CollectionRule::sort, "sort")};
    }
    NUBO_NEXT_RECORD(CollectionRule)
};

struct SmartCollection {
    QString id;
    QString name;
    std::optional<QString> icon;
    std::optional<QString> color; // one of CollectionRule::colors()
    CollectionRule rule;
    std::optional<Date> createdAt;
    std::optional<Date> updatedAt;
    std::optional<qint64> count;

    static auto jsonFields() {
        using F = SmartCollection;
        return std::tuple{fields::requiredId(&F::id, "id"),
                          fields::required(&F::name, "name"),
                          fields::optional(&F::icon, "icon"),
                          fields::optional(&F::color, "color"),
                          fields::required(&F::rule, "rule"),
                          fields::optional(&F::createdAt, "createdAt"),
                          fields::optional(&F::updatedAt, "updatedAt"),
                          fields::optional(&F::count, "count")};
    }
    NUBO_NEXT_RECORD(SmartCollection)
};

// What creating and changing a collection send: only the present fields.
struct CollectionDraft {
    std::optional<QString> name;
    std::optional<QString> icon;
    std::optional<QString> color;
    std::optional<CollectionRule> rule;

    static auto jsonFields() {
        return std::tuple{fields::optional(&CollectionDraft::name, "name"),
                          fields::optional(&CollectionDraft::icon, "icon"),
                          fields::optional(&CollectionDraft::color, "color"),
                          fields::optional(&CollectionDraft::rule, "rule")};
    }
    NUBO_NEXT_RECORD(CollectionDraft)
};

// One page of the files that match a collection or a previewed rule.
struct CollectionItems {
    std::optional<SmartCollection> collection;
    std::vector<NextFile> files;
    qint64 total = 0;
    std::optional<qint64> limit;
    std::optional<qint64> offset;

    static auto jsonFields() {
        using F = CollectionItems;
        return std::tuple{fields::optional(&F::collection, "collection"),
                          fields::required(&F::files, "files"), fields::required(&F::total, "total"),
                          fields::optional(&F::limit, "limit"), fields::optional(&F::offset, "offset")};
    }
    NUBO_NEXT_RECORD(CollectionItems)
};

namespace next {

// GET /collections.
QCoro::Task<std::vector<SmartCollection>> collections(NextClient client, Token token = Token::none());
// POST /collections.
QCoro::Task<SmartCollection> createCollection(NextClient client, CollectionDraft draft,
                                              Token token = Token::none());
// PATCH /collections/{id}.
QCoro::Task<SmartCollection> updateCollection(NextClient client, QString id, CollectionDraft draft,
                                              Token token = Token::none());
// DELETE /collections/{id}: removes the rule, never a file.
QCoro::Task<void> deleteCollection(NextClient client, QString id, Token token = Token::none());
// GET /collections/{id}/items with "limit" and "offset".
QCoro::Task<CollectionItems> collectionItems(NextClient client, QString id, qint64 limit, qint64 offset,
                                             Token token = Token::none());
// POST /collections/preview: the files a rule matches, without saving it.
QCoro::Task<CollectionItems> previewCollection(NextClient client, CollectionRule rule, qint64 limit,
                                               Token token = Token::none());

} // namespace next

} // namespace nubo
