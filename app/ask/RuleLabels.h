#pragma once

// The French words of smart collections: the labels of rule fields, of
// operators (which depend on the field) and of colour names, the colour a
// colour name is drawn in, and the symbols and sort keys the editor offers.
// Pure lookups; the views call them while they draw.

#include "app/ui/Theme.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace nubo {

// A table of (key, French label) pairs, in display order.
using LabelTable = std::vector<std::pair<QString, QString>>;

// The twelve rule fields, in the order of CollectionRule::fields().
const LabelTable &fieldLabels();
// The nine colour names, in the order of CollectionRule::colors().
const LabelTable &colorLabels();

// The label paired with `key` in `table`, keys compared under canonical
// equivalence (no case folding, no trimming); the key itself when no row has it.
QString label(const QString &key, const LabelTable &table);
QString fieldLabel(const QString &field);
QString colorLabel(const QString &color);
// The label of operator `op` applied to `field`: "est dans" for "is" on a
// folder, "après le" for "gt" on a date…; an unknown operator is its own label.
QString operatorLabel(const QString &op, const QString &field);

// The colour a collection's colour name is drawn in. Names are compared
// character for character: "Red" is no colour of its own. No name, "slate"
// and any unknown name give the secondary text colour; "violet" the accent.
ThemeColor collectionColor(const std::optional<QString> &color);

// The symbol a collection shows: its own when it has one, else the stack.
inline const QString defaultCollectionSymbol = QStringLiteral("square.stack.3d.up");
QString collectionSymbol(const std::optional<QString> &icon);
// The symbols the editor offers, in order.
const QStringList &collectionSymbols();
// The sort choices of the editor: (label, key), in order.
const LabelTable &collectionSortChoices();

} // namespace nubo
