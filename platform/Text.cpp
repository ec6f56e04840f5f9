#include "platform/Text.h"

#include <QStringDecoder>

#include <algorithm>

namespace nubo::text {

namespace {

// Qt puts marks in canonical order by stepping back over every mark of higher
// class, which takes time of the square of a run's length: ten thousand marks
// of alternating classes take a fifth of a second. Runs longer than this are
// put in order here first, in time n log n, and Qt then has nothing to move.
constexpr qsizetype longestQtRun = 32;

// Characters of class 0 whose decomposition begins with a mark, so that they
// join the run of marks before them.
bool decomposesToAMark(char32_t c) {
    return c == 0x0F73 || c == 0x0F75 || c == 0x0F81;
}

// The scalar at `i` (a surrogate pair read whole); `i` moves past it.
char32_t scalarAt(const QString &text, qsizetype &i) {
    const char16_t unit = text.at(i++).unicode();
    if (QChar::isHighSurrogate(unit) && i < text.size() && text.at(i).isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text.at(i++).unicode());
    return unit;
}

bool allBelow(const QString &text, char16_t limit) {
    return std::all_of(text.cbegin(), text.cend(), [limit](QChar c) { return c.unicode() < limit; });
}

// Whether the decomposed text may hold a run of marks longer than Qt orders
// quickly. A decomposed character brings at most a few marks of its own.
bool mayHaveLongRuns(const QString &text) {
    constexpr qsizetype marksOfADecomposition = 3;
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = scalarAt(text, i);
        if (c < 0x300) {
            run = c < 0xC0 ? 0 : 1; // a Latin-1 letter brings at most one mark
        } else if (QChar::combiningClass(c) != 0 || decomposesToAMark(c)) {
            run += QChar::decompositionTag(c) == QChar::Canonical ? marksOfADecomposition : 1;
        } else {
            run = QChar::decompositionTag(c) == QChar::Canonical ? marksOfADecomposition : 0;
        }
        if (run > longestQtRun) return true;
    }
    return false;
}

void appendDecomposed(std::vector<char32_t> &out, char32_t c) {
    if (c < 0xC0 || QChar::decompositionTag(c) != QChar::Canonical) {
        out.push_back(c);
        return;
    }
    const QString mapping = QChar::decomposition(c);
    for (qsizetype i = 0; i < mapping.size();)
        appendDecomposed(out, scalarAt(mapping, i));
}

// The full canonical decomposition with every run of marks in canonical
// order (stable by combining class, sorted by counting): the NFD form, built
// in linear time whatever the text.
QString decomposedInOrder(const QString &text) {
    std::vector<char32_t> scalars;
    scalars.reserve(size_t(text.size()) + 8);
    for (qsizetype i = 0; i < text.size();)
        appendDecomposed(scalars, scalarAt(text, i));
    std::vector<char32_t> run;
    for (size_t i = 0; i < scalars.size();) {
        size_t end = i;
        while (end < scalars.size() && QChar::combiningClass(scalars[end]) != 0)
            ++end;
        if (end - i > 1) {
            size_t starts[257] = {};
            for (size_t k = i; k < end; ++k)
                ++starts[QChar::combiningClass(scalars[k]) + 1];
            for (size_t c = 1; c < 257; ++c)
                starts[c] += starts[c - 1];
            run.resize(end - i);
            for (size_t k = i; k < end; ++k)
                run[starts[QChar::combiningClass(scalars[k])]++] = scalars[k];
            std::copy(run.begin(), run.end(), scalars.begin() + std::ptrdiff_t(i));
        }
        i = std::max(end, i + 1);
    }
    // Built unit by unit: QString::fromUcs4 decodes its input as UTF-32 and
    // drops a leading byte order mark (U+FEFF), which is a character here.
    QString out;
    out.reserve(qsizetype(scalars.size()) + 8);
    for (const char32_t c : scalars) {
        if (QChar::requiresSurrogates(c))
            out.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
        else
            out.append(QChar(char16_t(c)));
    }
    return out;
}

} // namespace

QString fromUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString nfc(const QString &text) {
    // Below U+0300 every text is already composed.
    if (allBelow(text, 0x300)) return text;
    if (!mayHaveLongRuns(text)) return text.normalized(QString::NormalizationForm_C);
    return decomposedInOrder(text).normalized(QString::NormalizationForm_C);
}

QString nfd(const QString &text) {
    // Below U+00C0 no character decomposes.
    if (allBelow(text, 0xC0)) return text;
    return decomposedInOrder(text);
}

bool isNfc(const QString &text) {
    return nfc(text) == text;
}

bool sameText(const QString &a, const QString &b) {
    return a == b || nfc(a) == nfc(b);
}

} // namespace nubo::text
