/*
 * Compares two texts by line with a longest-common-subsequence table. The lines of both are
 * numbered from one shared hash, the table is filled from the ends backwards, and a forward walk
 * then reads the result out of it. Time and memory grow with the product of the two line counts.
 */
#include "app/insight/LineDiff.h"

#include "platform/Text.h"

#include <QHash>

#include <algorithm>

namespace nubo::LineDiff {

namespace {

bool isNewline(char16_t c) {
    switch (c) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Lines that are canonically equivalent get the same number, so the table
// compares integers instead of normalising a line per cell.
std::vector<int> numbered(const std::vector<QString> &lines, QHash<QString, int> &numbers) {
    std::vector<int> out;
    out.reserve(lines.size());
    for (const QString &line : lines) {
        const QString key = text::nfc(line);
        auto it = numbers.constFind(key);
        // The next number is the hash's size before the insertion, so distinct lines get 0, 1, 2
        // in order of appearance.
        if (it == numbers.constEnd()) it = numbers.insert(key, int(numbers.size()));
        out.push_back(it.value());
    }
    return out;
}

} // namespace

std::vector<QString> lines(const QString &text) {
    std::vector<QString> out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text.at(i).unicode())) continue;
        out.push_back(text.mid(start, i - start));
        start = i + 1;
    }
    out.push_back(text.mid(start));
    return out;
}

std::optional<std::vector<Line>> diff(const QString &older, const QString &newer) {
    const std::vector<QString> first = lines(older);
    const std::vector<QString> second = lines(newer);
    if (first.size() > std::size_t(maxLines) || second.size() > std::size_t(maxLines)) return std::nullopt;

    // Both texts need the same hash, or equal numbers would not mean equal lines.
    QHash<QString, int> numbers;
    const std::vector<int> a = numbered(first, numbers);
    const std::vector<int> b = numbered(second, numbers);
    const std::size_t n = a.size();
    const std::size_t m = b.size();

    // Suffix table of common-subsequence lengths: cell (i, j) is the length
    // for first[i...] against second[j...]. A length never exceeds maxLines,
    // so 16 bits a cell suffice (32 MB at the limit instead of 128).
    const std::size_t width = m + 1;
    // The extra row and column stay 0: an exhausted side has nothing in common with the other.
    std::vector<std::uint16_t> table((n + 1) * width, 0);
    const auto cell = [&](std::size_t i, std::size_t j) -> std::uint16_t & { return table[i * width + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) = a[i] == b[j] ? std::uint16_t(cell(i + 1, j + 1) + 1)
                                      : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }

    std::vector<Line> out;
    out.reserve(n + m);
    const auto append = [&](Kind kind, const QString &text) {
        out.push_back(Line{std::int64_t(out.size()), kind, text});
    };
    std::size_t i = 0;
    std::size_t j = 0;
    // Walks towards the larger remaining length, and a tie removes first. For lines a, b against
    // a, c: a is the same, then both neighbours are 0, so b is removed, and the last loop adds c.
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            append(Kind::same, first[i]);
            ++i;
            ++j;
        } else if (cell(i + 1, j) >= cell(i, j + 1)) {
            append(Kind::removed, first[i++]);
        } else {
            append(Kind::added, second[j++]);
        }
    }
    // At most one of these two loops runs, since the walk ends when a side is used up.
    while (i < n)
        append(Kind::removed, first[i++]);
    while (j < m)
        append(Kind::added, second[j++]);
    return out;
}

} // namespace nubo::LineDiff
