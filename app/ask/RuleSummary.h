#pragma once

// A collection's rule as one French line: "Toutes les conditions : type est
// PDF et modifié dans les derniers 30 jours".

#include "nextapi/NextCollections.h"

#include <functional>
#include <optional>

namespace nubo {

class AppModel;

// The name of a folder of the mirror by id; none when the mirror lacks it.
using FolderNameLookup = std::function<std::optional<QString>(const QString &id)>;
// The folder names of the model's mirror.
FolderNameLookup folderNames(const AppModel &model);

// The value of a condition as text: a kind's French title, a folder's name
// between guillemets, other texts between guillemets, sizes as a byte
// count, days after "within", other numbers in whole digits, booleans as
// "oui" and "non". A number that is not finite reads "—".
QString ruleValueText(const RuleCondition &condition, const FolderNameLookup &folderName);
// "<field label in lower case> <operator label> <value>".
QString conditionPhrase(const RuleCondition &condition, const FolderNameLookup &folderName);
// The phrases joined by " ou " when `match` is exactly "any", " et " otherwise.
QString ruleSummary(const CollectionRule &rule, const FolderNameLookup &folderName);
// The header's line: the prefix of the match, then the summary.
QString ruleSummaryLine(const CollectionRule &rule, const FolderNameLookup &folderName);

} // namespace nubo
