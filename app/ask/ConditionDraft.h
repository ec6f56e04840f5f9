#pragma once

// One condition of a rule as the editor holds it: a slot for each kind of
// value, so that moving a row to another field keeps what was typed for the
// others; its RuleCondition when complete, and back from a stored one.

#include "core/model/DriveItem.h"
#include "nextapi/NextCollections.h"
#include "platform/Date.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace nubo {

class MetadataStore;

// `text` without the tabs and space separators at either end (line breaks stay).
QString trimHorizontal(const QString &text);

// The row of CollectionRule::fields() for a field key, or null.
const CollectionRule::Field *ruleField(const QString &field);

struct ConditionDraft {
    QUuid id = QUuid::createUuid();
    QString field = QStringLiteral("kind");
    QString op = QStringLiteral("is");
    QString text = QStringLiteral("pdf"); // a kind key, a text, a folder id
    double number = 30;                   // a size in `unit`s, or days
    bool flag = true;
    Date date = Date::now(); // compared by its local calendar day
    double unit = 1'000'000; // bytes per unit of `number`

    // The value kind of the field ("kind", "string", "bytes", "date",
    // "bool", "folder", "tag"); "string" for a field outside the table.
    QString valueKind() const;
    // The condition sent for this row; none while the row is incomplete.
    std::optional<RuleCondition> condition() const;
    // A new row for a stored condition: sizes at the scale that reads best,
    // dates (a bare one as that local day) in `date`, other texts in `text`.
    static ConditionDraft from(const RuleCondition &condition);
    // After the field picker changed: the field's first operator, and the
    // value reset for fields whose old text means nothing to them.
    void fieldDidChange(const QString &newField, const std::vector<DriveItem> &folderChoices);

    bool operator==(const ConditionDraft &) const = default;
};

// The rule of the editor's rows; none when a row is incomplete or there is no row.
std::optional<CollectionRule> assembleRule(const std::vector<ConditionDraft> &drafts, bool matchAll,
                                           const QString &sortBy, bool sortDesc);

// The folders offered for the "folder" field: each folder at the top of the
// drive followed by its own sub-folders (two levels, in the mirror's order).
// Empty without a mirror or its root.
std::vector<DriveItem> folderChoices(const MetadataStore *store);
// A folder's names from the top of the drive, joined by " › "; empty when
// the mirror cannot say.
QString folderPathText(const MetadataStore *store, const QString &id);

} // namespace nubo
