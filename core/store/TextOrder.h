#pragma once

#include <QString>
#include <QStringList>

#include <string>

namespace nubo {

// Ordinary string order: Unicode scalar values of the canonical composition.
// (UTF-16 order differs from it where surrogate pairs meet U+E000..U+FFFF.)
// The key of a text in that order is its canonical composition as scalars:
// keys compare with <, so that a long sort computes each text's form once.
std::u32string scalarKey(const QString &text);
// The same order over texts already in canonical composition (name keys
// are), compared where they stand: <0, 0 or >0 as `a` sorts before, with
// or after `b`.
int compareScalars(QStringView a, QStringView b);
// Sorts the texts in that order; they keep their own form.
void sortByScalars(QStringList &texts);

} // namespace nubo
