#include "core/model/ShownText.h"

namespace nubo {

namespace {

constexpr char16_t leftToRightIsolate = 0x2066;
constexpr char16_t popDirectionalIsolate = 0x2069;
constexpr char16_t leftToRightMark = 0x200E;
constexpr char16_t visibleMark = 0xFFFD;
constexpr char16_t drawnAsNothing = 0x2060; // word joiner: no width, no break

// The embeddings, overrides and isolates with their pops.
bool isExplicitDirectional(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Those that can turn text right to left or reorder it: all but the
// left-to-right isolate and the pop of an isolate. In lines laid out left to
// right, a left-to-right isolate, closed or not, keeps its text in order,
// and a pop without its isolate does nothing.
bool isReordering(char16_t c) {
    return isExplicitDirectional(c) && c != leftToRightIsolate && c != popDirectionalIsolate;
}

// The left-to-right, right-to-left and Arabic letter marks.
bool isDirectionalMark(char16_t c) {
    return c == 0x200E || c == 0x200F || c == 0x061C;
}

bool isLetterOrDigit(QChar c) {
    return c.isLetterOrNumber() || c.isMark();
}

bool isCombiningMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Mark_SpacingCombining;
}

// The marks past the first `keptMarks` of each character drawn as nothing.
void shortenMarkRuns(QString &text) {
    QChar *units = text.data();
    const qsizetype size = text.size();
    int run = 0;
    for (qsizetype i = 0; i < size;) {
        const bool pair = units[i].isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(units[i], units[i + 1]) : char32_t(units[i].unicode());
        const qsizetype width = pair ? 2 : 1;
        if (!isCombiningMark(c)) {
            run = 0;
        } else if (++run > keptMarks) {
            for (qsizetype k = 0; k < width; ++k)
                units[i + k] = QChar(drawnAsNothing);
        }
        i += width;
    }
}

bool mayNeedShowing(const QString &text) {
    // Below U+0300 no character is a mark or a directional control.
    for (const QChar c : text)
        if (c.unicode() >= 0x300) return true;
    return false;
}

} // namespace

QString shownText(const QString &text) {
    if (!mayNeedShowing(text)) return text;
    QString out = text;
    for (QChar &c : out)
        if (isReordering(c.unicode())) c = QChar(visibleMark);
    shortenMarkRuns(out);
    return out;
}

QString shownName(const QString &name) {
    QString shown = name;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
        else if (isExplicitDirectional(c.unicode()))
            c = QChar(visibleMark);
    }
    // What follows the last dot (the extension, when the name has one) stays
    // at the end, in its order: a left-to-right mark before the dot keeps
    // what precedes from drawing it into a right-to-left run, and the
    // directional marks between the last letter before the dot and the end,
    // which could move the dot or what follows, take no part.
    const qsizetype dot = shown.lastIndexOf(u'.');
    if (dot > 0) {
        qsizetype from = dot;
        while (from > 0 && !isLetterOrDigit(shown.at(from - 1)))
            --from;
        for (qsizetype i = from; i < shown.size(); ++i)
            if (isDirectionalMark(shown.at(i).unicode())) shown[i] = QChar(drawnAsNothing);
    }
    QString out;
    out.reserve(shown.size() + 3);
    out += QChar(leftToRightIsolate);
    if (dot > 0) out += shownText(shown.left(dot)) + QChar(leftToRightMark) + shownText(shown.mid(dot));
    else out += shownText(shown);
    out += QChar(popDirectionalIsolate);
    return out;
}

QString quotedName(const QString &name) {
    return QStringLiteral("« ") + shownName(name) + QStringLiteral(" »");
}

QString readText(const QString &shown) {
    QString out = shown;
    out.removeIf([](QChar c) { return c == QChar(leftToRightMark) || (c >= u'\u2066' && c <= u'\u2069'); });
    return out;
}

} // namespace nubo
