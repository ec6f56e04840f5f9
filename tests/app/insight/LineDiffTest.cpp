/*
 * Checks the line-by-line comparison of two texts. A table fixes the exact result for small cases,
 * a second test probes the limit on the number of lines, and a third compares results over
 * generated texts with an independent computation. All go through LineDiff::diff(), which returns
 * no value when either side has too many lines and otherwise a list of lines marked same, removed
 * or added.
 */
#include "app/insight/LineDiff.h"

#include <gtest/gtest.h>

#include <random>

using namespace nubo;
using DiffKind = LineDiff::Kind;

namespace {

struct Expected {
    DiffKind kind;
    QString text;
};

QString joined(const QStringList &lines) {
    return lines.join(QChar(u'\n'));
}

// "n lines of x, separated by LF".
QString repeated(int count) {
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("ligne %1").arg(i);
    return joined(lines);
}

// Two spellings of the same word: one uses U+00E9, the other a plain e followed by the combining
// accent U+0301. QString's == tells them apart, but they are equal once normalised to form C.
const QString precomposed = QStringLiteral("caf\u00e9");
const QString decomposed = QStringLiteral("cafe\u0301");

struct DiffCase {
    const char *name;
    QString older;
    QString newer;
    std::vector<Expected> expected;
};

} // namespace

TEST(LineDiffTest, TableOfCases) {
    const std::vector<DiffCase> cases = {
        {"identical",
         u"a\nb\nc"_qs,
         u"a\nb\nc"_qs,
         {{DiffKind::same, u"a"_qs}, {DiffKind::same, u"b"_qs}, {DiffKind::same, u"c"_qs}}},
        {"both empty", QString(), QString(), {{DiffKind::same, QString()}}},
        {"empty against one line",
         QString(),
         u"x"_qs,
         {{DiffKind::removed, QString()}, {DiffKind::added, u"x"_qs}}},
        {"trailing line feed",
         u"a\nb\n"_qs,
         u"a\nb"_qs,
         {{DiffKind::same, u"a"_qs}, {DiffKind::same, u"b"_qs}, {DiffKind::removed, QString()}}},
        {"changed line reads old then new",
         u"a"_qs,
         u"b"_qs,
         {{DiffKind::removed, u"a"_qs}, {DiffKind::added, u"b"_qs}}},
        {"swapped lines",
         u"a\nb"_qs,
         u"b\na"_qs,
         {{DiffKind::removed, u"a"_qs}, {DiffKind::same, u"b"_qs}, {DiffKind::added, u"a"_qs}}},
        {"case counts",
         u"x\ny\nz"_qs,
         u"x\nY\nz"_qs,
         {{DiffKind::same, u"x"_qs},
          {DiffKind::removed, u"y"_qs},
          {DiffKind::added, u"Y"_qs},
          {DiffKind::same, u"z"_qs}}},
        {"CR LF against LF",
         u"a\r\nb\r\nc"_qs,
         u"a\nb\nc"_qs,
         {{DiffKind::same, u"a"_qs},
          {DiffKind::removed, QString()},
          {DiffKind::same, u"b"_qs},
          {DiffKind::removed, QString()},
          {DiffKind::same, u"c"_qs}}},
        {"every newline character splits",
         QStringLiteral("a\u000bb\u000cc\u0085d\u2028e\u2029f\rg"),
         u"a\nb\nc\nd\ne\nf\ng"_qs,
         {{DiffKind::same, u"a"_qs},
          {DiffKind::same, u"b"_qs},
          {DiffKind::same, u"c"_qs},
          {DiffKind::same, u"d"_qs},
          {DiffKind::same, u"e"_qs},
          {DiffKind::same, u"f"_qs},
          {DiffKind::same, u"g"_qs}}},
        {"canonically equivalent lines are the same",
         precomposed + u"\nfin"_qs,
         decomposed + u"\nfin"_qs,
         {{DiffKind::same, precomposed}, {DiffKind::same, u"fin"_qs}}},
        {"spaces and tabs count",
         u"a \n\tb"_qs,
         u"a\nb"_qs,
         {{DiffKind::removed, u"a "_qs},
          {DiffKind::removed, u"\tb"_qs},
          {DiffKind::added, u"a"_qs},
          {DiffKind::added, u"b"_qs}}},
        {"replacement characters compare as text",
         QString::fromUtf8("\xff\xfe\nok"),
         QStringLiteral("\ufffd\ufffd\nok"),
         {{DiffKind::same, QStringLiteral("\ufffd\ufffd")}, {DiffKind::same, u"ok"_qs}}},
    };
    for (const DiffCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = LineDiff::diff(c.older, c.newer);
        ASSERT_TRUE(result.has_value());
        // Stops here on a different length, since the loop below indexes the result by the
        // positions of the expected list.
        ASSERT_EQ(result->size(), c.expected.size());
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ((*result)[k].id, std::int64_t(k));
            EXPECT_EQ((*result)[k].kind, c.expected[k].kind);
            EXPECT_EQ((*result)[k].text, c.expected[k].text);
        }
    }
}

TEST(LineDiffTest, LimitOfLinesOnEitherSide) {
    const QString atLimit = repeated(LineDiff::maxLines);
    const QString overLimit = repeated(LineDiff::maxLines + 1);
    // One line more than the limit, counted after splitting: a final separator adds it.
    const QString atLimitWithFinalNewline = atLimit + u'\n';

    // Exactly maxLines on both sides is still accepted; ids count from 0, so the last one is
    // maxLines - 1.
    const auto full = LineDiff::diff(atLimit, atLimit);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->size(), std::size_t(LineDiff::maxLines));
    EXPECT_EQ(full->back().id, LineDiff::maxLines - 1);
    EXPECT_TRUE(std::all_of(full->begin(), full->end(),
                            [](const LineDiff::Line &l) { return l.kind == DiffKind::same; }));

    EXPECT_FALSE(LineDiff::diff(overLimit, QString()));
    EXPECT_FALSE(LineDiff::diff(u"x"_qs, overLimit));
    EXPECT_FALSE(LineDiff::diff(atLimitWithFinalNewline, atLimit));
    // Nothing in common at the limit: the longest walk, every line on its own.
    const auto disjoint = LineDiff::diff(atLimit, atLimit.toUpper());
    // Each line holds the word "ligne", so the upper-case copy matches none of them. All lines are
    // then removed on one side and added on the other, giving twice the limit: the limit applies
    // to each text and not to the result.
    ASSERT_TRUE(disjoint.has_value());
    EXPECT_EQ(disjoint->size(), std::size_t(2 * LineDiff::maxLines));
}

// Over generated texts: the result read as the first text (same + removed)
// and as the second (same + added) gives back both texts' lines, ids run from
// 0, the shared lines are a longest common subsequence, and an added line is
// never directly followed by a removed one (old text before new text).
TEST(LineDiffTest, PropertiesOverGeneratedTexts) {
    // Few distinct lines make repeats and matches frequent. The empty line, the two spellings of
    // one word and the leading space bring in the cases where equality is less obvious.
    const QStringList alphabet = {u"a"_qs, u"b"_qs, u"c"_qs, QString(), precomposed, decomposed, u" a"_qs};
    const QStringList separators = {u"\n"_qs, u"\r\n"_qs, u"\r"_qs, QStringLiteral("\u2028"),
                                    QStringLiteral("\u0085")};
    // A fixed seed gives the same texts on each run, so a failing round can be repeated. Plain
    // remainders are used because the standard fixes the engine's output but not that of its
    // distributions.
    std::mt19937 random(20261217);
    const auto text = [&] {
        // Draws 0 to 8 pieces. The line count can be higher, since CR LF splits twice: 8 pieces
        // joined by 7 of them make 15 lines.
        const int count = int(random() % 9);
        QString out;
        for (int i = 0; i < count; ++i) {
            if (i > 0) out += separators[int(random() % separators.size())];
            out += alphabet[int(random() % alphabet.size())];
        }
        return out;
    };
    // An independent longest common subsequence length, by recursion with a memo.
    const auto lcs = [](const std::vector<QString> &x, const std::vector<QString> &y) {
        // -1 marks a pair not yet computed, because 0 is a valid length. The table is never
        // resized, so the reference into it stays good through the recursion.
        std::vector<std::vector<int>> memo(x.size() + 1, std::vector<int>(y.size() + 1, -1));
        // A lambda cannot call itself by name, so it receives itself as its first argument.
        const auto go = [&](auto &self, std::size_t i, std::size_t j) -> int {
            if (i == x.size() || j == y.size()) return 0;
            int &m = memo[i][j];
            if (m >= 0) return m;
            // Equality has to follow the same rule as the diff, form C, or the two lengths would
            // differ for the accented lines. Taking a match at once is enough, as pairing two
            // equal first lines never shortens the best result.
            if (x[i].normalized(QString::NormalizationForm_C) ==
                y[j].normalized(QString::NormalizationForm_C))
                return m = 1 + self(self, i + 1, j + 1);
            return m = std::max(self(self, i + 1, j), self(self, i, j + 1));
        };
        return go(go, 0, 0);
    };

    for (int round = 0; round < 500; ++round) {
        const QString older = text();
        const QString newer = text();
        SCOPED_TRACE(older.toStdString() + " | " + newer.toStdString());
        const std::vector<QString> first = LineDiff::lines(older);
        const std::vector<QString> second = LineDiff::lines(newer);
        const auto result = LineDiff::diff(older, newer);
        ASSERT_TRUE(result.has_value());

        std::vector<QString> asFirst;
        // Same lines carry the first text's spelling, so the second text can be rebuilt only up to
        // normalisation, and both sides of that comparison are put into form C. The first text is
        // compared exactly.
        std::vector<QString> asSecondNormalised;
        std::vector<QString> secondNormalised;
        int shared = 0;
        for (std::size_t k = 0; k < result->size(); ++k) {
            const LineDiff::Line &line = (*result)[k];
            EXPECT_EQ(line.id, std::int64_t(k));
            if (line.kind != DiffKind::added) asFirst.push_back(line.text);
            if (line.kind != DiffKind::removed)
                asSecondNormalised.push_back(line.text.normalized(QString::NormalizationForm_C));
            if (line.kind == DiffKind::same) ++shared;
            if (k > 0 && line.kind == DiffKind::removed) {
                EXPECT_NE((*result)[k - 1].kind, DiffKind::added);
            }
        }
        for (const QString &line : second)
            secondNormalised.push_back(line.normalized(QString::NormalizationForm_C));
        EXPECT_EQ(asFirst, first);
        EXPECT_EQ(asSecondNormalised, secondNormalised);
        // Rebuilding both texts would also succeed if everything were removed and added again;
        // this count is what requires the diff to keep as many lines as possible.
        EXPECT_EQ(shared, lcs(first, second));
    }
}
