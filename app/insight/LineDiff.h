#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The line-by-line difference of two texts: the lines they share, the lines
// only the first (older) text has and the lines only the second (newer) one
// has, in reading order. Pure computation: no state, no files, no errors; the
// comparison runs it off the GUI thread.
namespace nubo::LineDiff {

enum class Kind { same, removed, added };

struct Line {
    std::int64_t id = 0; // the line's position in the result, from 0
    Kind kind = Kind::same;
    QString text; // without its line ending; for `same`, the first text's line
    bool operator==(const Line &) const = default;
};

// Texts of more lines than this on either side are not compared.
inline constexpr int maxLines = 4000;

// The text's lines, split at every character of the Unicode newline set
// (U+000A, U+000B, U+000C, U+000D, U+0085, U+2028, U+2029). Each one
// separates two lines: CR LF gives an empty line between them, a final
// separator a final empty line, the empty text one empty line.
std::vector<QString> lines(const QString &text);

// The difference of `older` and `newer`, or nothing when either has more
// than `maxLines` lines. Lines compare under canonical equivalence and
// nothing else. Where both keep a longest common subsequence, a removed line
// comes before an added one, so a changed line reads old then new.
std::optional<std::vector<Line>> diff(const QString &older, const QString &newer);

} // namespace nubo::LineDiff
