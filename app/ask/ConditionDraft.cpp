/*
 * Converts the editor's rows to rule conditions and back, and lists folders from the local store
 * for the folder field. The value kind looked up in the rule table decides which slot of a draft
 * `condition()` reads, while `from()` fills a slot according to the type of the stored value. Both
 * directions share the local calendar day for dates and the byte unit for sizes, so changing one
 * means changing the other. `assembleRule()` gives a rule only when each row yields a condition.
 * The store readers turn exceptions into empty or shorter results, so a failed read does not reach
 * the caller.
 */
#include "app/ask/ConditionDraft.h"

#include "app/ui/Formatting.h"
#include "core/store/MetadataStore.h"
#include "nextapi/NextClient.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace nubo {

namespace {

// The Unicode space category also takes in the no-break space, but not line breaks.
bool isHorizontalSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Halves away from zero, saturating at the 64-bit range, so that the number
// sent stays finite and whole.
double roundedWhole(double value) {
    // Rounding must come first: 2.5 becomes 3, where truncating alone would give 2.
    return double(saturatingTruncate(std::round(value)));
}

// The local day a stored date names. A bare "yyyy-MM-dd" is that day here
// (noon, clear of the changes of time), not midnight UTC, so that opening and
// saving sends the same text under any time zone.
std::optional<Date> storedDate(const QString &text) {
    static const QRegularExpression bare(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const std::optional<Date> parsed = NextClient::parseDate(text);
    if (!parsed) return std::nullopt;
    // The pattern checks only the shape, hence the validity test on the day before it replaces the
    // parsed date.
    if (bare.match(text).hasMatch()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        // West of Greenwich, midnight UTC of 2024-03-10 falls on the 9th locally, and
        // `condition()` would then write 2024-03-09.
        if (day.isValid()) return Date::fromQDateTime(QDateTime(day, QTime(12, 0), Qt::LocalTime));
    }
    return parsed;
}

} // namespace

QString trimHorizontal(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start)))
        ++start;
    // Stopping at `start` keeps the length from going negative when the text is all spaces; the
    // result is then empty.
    while (end > start && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Keys are compared exactly. Callers must handle null, as `valueKind()` and `fieldDidChange()` do
// with their fallbacks.
const CollectionRule::Field *ruleField(const QString &field) {
    for (const CollectionRule::Field &row : CollectionRule::fields())
        if (row.field == field) return &row;
    return nullptr;
}

QString ConditionDraft::valueKind() const {
    const CollectionRule::Field *row = ruleField(field);
    return row ? row->value : QStringLiteral("string");
}

std::optional<RuleCondition> ConditionDraft::condition() const {
    const QString kind = valueKind();
    // The draft's own operator is ignored here: `flag` alone carries the yes or no.
    if (kind == u"bool") return RuleCondition{field, QStringLiteral("is"), RuleValue::boolean(flag)};
    if (kind == u"bytes") {
        // Written as a negated test so that NaN is refused too, which `number <= 0` would let
        // through.
        if (!(number > 0)) return std::nullopt;
        // 1.5 with a unit of 1,000,000 is sent as 1500000 bytes.
        return RuleCondition{field, op, RuleValue::number(roundedWhole(number * unit))};
    }
    if (kind == u"date") {
        if (op == u"within") {
            // Tested before rounding, so 0.6 days leaves the row incomplete although it would
            // round to 1.
            if (!(number >= 1)) return std::nullopt;
            return RuleCondition{field, op, RuleValue::number(roundedWhole(number))};
        }
        const QDate day = date.toQDateTime().toLocalTime().date();
        return RuleCondition{field, op, RuleValue::string(day.toString(QStringLiteral("yyyy-MM-dd")))};
    }
    QString value = trimHorizontal(text);
    if (value.isEmpty()) return std::nullopt;
    // ".PDF" becomes "pdf", while the inner dot of "tar.gz" stays.
    if (field == u"ext") {
        value = value.toLower();
        qsizetype start = 0;
        qsizetype end = value.size();
        while (start < end && value.at(start) == u'.')
            ++start;
        while (end > start && value.at(end - 1) == u'.')
            --end;
        value = value.mid(start, end - start);
    }
    return RuleCondition{field, op, RuleValue::string(value)};
}

ConditionDraft ConditionDraft::from(const RuleCondition &condition) {
    ConditionDraft draft;
    draft.field = condition.field;
    draft.op = condition.op;
    // Only the slot matching the stored value is written; the others keep the defaults of a new
    // draft.
    if (const std::optional<double> n = condition.value.numberValue()) {
        if (condition.field == u"size") {
            // 2,500,000,000 shows as 2.5 with unit 1e9, and 500 as 0.5 with unit 1e3; multiplying
            // back in `condition()` restores the bytes.
            draft.unit = *n >= 1e9 ? 1e9 : *n >= 1e6 ? 1e6 : 1e3;
            draft.number = *n / draft.unit;
        } else {
            draft.number = *n;
        }
    } else if (const std::optional<bool> b = condition.value.boolValue()) {
        draft.flag = *b;
    } else if (const std::optional<QString> s = condition.value.stringValue()) {
        const bool dated = condition.field == u"modified" || condition.field == u"created";
        const std::optional<Date> day = dated ? storedDate(*s) : std::nullopt;
        if (day)
            draft.date = *day;
        else
            draft.text = *s;
    }
    return draft;
}

// The operator is reset even if the new field also accepts the old one. The number, flag, date and
// unit slots are left alone.
void ConditionDraft::fieldDidChange(const QString &newField, const std::vector<DriveItem> &folderChoices) {
    field = newField;
    const CollectionRule::Field *row = ruleField(newField);
    op = row && !row->ops.isEmpty() ? row->ops.front() : QStringLiteral("is");
    if (newField == u"kind")
        text = QStringLiteral("pdf");
    else if (newField == u"folder")
        text = folderChoices.empty() ? QString() : folderChoices.front().id;
    else if (newField == u"ext" || newField == u"name" || newField == u"text")
        text.clear();
}

std::optional<CollectionRule> assembleRule(const std::vector<ConditionDraft> &drafts, bool matchAll,
                                           const QString &sortBy, bool sortDesc) {
    CollectionRule rule;
    for (const ConditionDraft &draft : drafts)
        if (std::optional<RuleCondition> condition = draft.condition()) rule.conditions.push_back(*condition);
    // Comparing counts detects a skipped row: three drafts giving two conditions yield no rule,
    // not one that silently lacks a condition.
    if (rule.conditions.empty() || rule.conditions.size() != drafts.size()) return std::nullopt;
    rule.match = matchAll ? QStringLiteral("all") : QStringLiteral("any");
    rule.sort = CollectionRule::Sort{sortBy, sortDesc ? QStringLiteral("desc") : QStringLiteral("asc")};
    return rule;
}

namespace {

// Catching here, per folder, lets `folderChoices()` go on with the other folders when one cannot
// be read.
std::vector<DriveItem> childFolders(const MetadataStore &store, const QString &id) {
    std::vector<DriveItem> folders;
    try {
        for (DriveItem &child : store.children(id, 100000, 0))
            if (child.isFolder()) folders.push_back(std::move(child));
    } catch (...) {
        // A failed read offers no folders.
    }
    return folders;
}

} // namespace

std::vector<DriveItem> folderChoices(const MetadataStore *store) {
    if (!store) return {};
    std::optional<QString> root;
    try {
        root = store->meta(QStringLiteral("root"));
    } catch (...) {
        return {};
    }
    if (!root || root->isEmpty()) return {};
    std::vector<DriveItem> choices;
    for (DriveItem &top : childFolders(*store, *root)) {
        // The id is copied before `top` is moved from, since the second read still needs it.
        const QString id = top.id;
        choices.push_back(std::move(top));
        for (DriveItem &below : childFolders(*store, id))
            choices.push_back(std::move(below));
    }
    return choices;
}

QString folderPathText(const MetadataStore *store, const QString &id) {
    if (!store) return {};
    QStringList names;
    try {
        for (const DriveItem &item : store->path(id))
            names << item.name;
    } catch (...) {
        // Names gathered before the failure are dropped, so a partial path is not returned.
        return {};
    }
    return names.join(QStringLiteral(" › "));
}

} // namespace nubo
