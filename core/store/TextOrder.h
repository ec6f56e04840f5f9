#pragma once

#include <QString>
#include <QStringList>

namespace nubo {

// Ordinary string order: Unicode scalar values of the canonical composition.
// (UTF-16 order differs from it where surrogate pairs meet U+E000..U+FFFF.)
bool scalarLess(const QString &a, const QString &b);
// Sorts the texts in that order; they keep their own form.
void sortByScalars(QStringList &texts);

} // namespace nubo
