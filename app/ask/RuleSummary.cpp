/*
 * Builds the French sentence of a rule from the inside out: ruleValueText words one value,
 * conditionPhrase puts the field and the operator before it, ruleSummary joins the phrases and
 * ruleSummaryLine adds the prefix. Folder names come from a lookup passed in by the caller, so the
 * wording itself does not depend on the model.
 */
#include "app/ask/RuleSummary.h"

#include "app/ask/RuleLabels.h"
#include "app/model/AppModel.h"
#include "app/ui/Formatting.h"
#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"

#include <QPointer>

#include <cmath>

namespace nubo {

namespace {

QString quoted(const QString &text) {
    return QStringLiteral("« ") + text + QStringLiteral(" »");
}

// Whole digits of a number truncated toward zero; beyond the 64-bit range
// the digits of the whole number itself, never a cast.
QString wholeDigits(double value) {
    // Truncated first because formatting with no decimals would round: 2.7 must read "2", not "3".
    return QString::number(std::trunc(value), 'f', 0);
}

} // namespace

FolderNameLookup folderNames(const AppModel &model) {
    // The lookup may outlive the model, so it holds a guarded pointer and finds no name once the
    // model is gone.
    const QPointer<const AppModel> held(&model);
    return [held](const QString &id) -> std::optional<QString> {
        if (!held) return std::nullopt;
        if (const std::optional<DriveItem> item = held->item(id)) return item->name;
        return std::nullopt;
    };
}

QString ruleValueText(const RuleCondition &condition, const FolderNameLookup &folderName) {
    const RuleValue &value = condition.value;
    if (const std::optional<QString> text = value.stringValue()) {
        if (condition.field == u"kind") return kindTitle(*text);
        if (condition.field == u"folder") {
            // An empty lookup and an unknown folder end alike, as « dossier ».
            const std::optional<QString> name = folderName ? folderName(*text) : std::nullopt;
            return quoted(name.value_or(QStringLiteral("dossier")));
        }
        return quoted(*text);
    }
    if (const std::optional<double> number = value.numberValue()) {
        // Tested before the conversions below, since infinity and NaN have no whole value to show.
        if (!std::isfinite(*number)) return QStringLiteral("—");
        if (condition.field == u"size") return formatByteCount(saturatingTruncate(*number));
        if (condition.op == u"within")
            return QString::number(saturatingTruncate(*number)) + QStringLiteral(" jours");
        return wholeDigits(*number);
    }
    // A value that is neither text, number nor boolean also reads "non".
    return value.boolValue().value_or(false) ? QStringLiteral("oui") : QStringLiteral("non");
}

QString conditionPhrase(const RuleCondition &condition, const FolderNameLookup &folderName) {
    // For field "size", operator "gt" and a value of 5 MB this gives "taille plus grand que" and
    // then the byte count.
    return fieldLabel(condition.field).toLower() + u' ' + operatorLabel(condition.op, condition.field) +
           u' ' + ruleValueText(condition, folderName);
}

QString ruleSummary(const CollectionRule &rule, const FolderNameLookup &folderName) {
    QStringList phrases;
    for (const RuleCondition &condition : rule.conditions)
        phrases << conditionPhrase(condition, folderName);
    // A rule without conditions gives an empty text, and ruleSummaryLine then returns its prefix
    // alone.
    return phrases.join(rule.match == u"any" ? QStringLiteral(" ou ") : QStringLiteral(" et "));
}

QString ruleSummaryLine(const CollectionRule &rule, const FolderNameLookup &folderName) {
    const QString prefix = rule.match == u"any" ? QStringLiteral("Au moins une condition : ")
                                                : QStringLiteral("Toutes les conditions : ");
    return prefix + ruleSummary(rule, folderName);
}

} // namespace nubo
