#include "core/model/NameRules.h"

#include "core/model/RecordSupport.h"
#include "platform/Text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <algorithm>
#include <array>
#include <optional>

namespace nubo {

namespace {

QRegularExpression unicodePattern(const QString &pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// An extension: "." and 1 to 10 ASCII letters or digits, optionally after ".tar".
const QRegularExpression &extensionPattern() {
    static const QRegularExpression pattern =
        unicodePattern(QStringLiteral("^(?:\\.tar)?\\.[A-Za-z0-9]{1,10}$"));
    return pattern;
}

bool isAsciiLetterOrDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// What extensionPattern() matches, spelled out for names of printable ASCII.
bool isExtension(QStringView text) {
    const auto plain = [](QStringView t) {
        return t.size() >= 2 && t.size() <= 11 && t.front() == u'.' &&
               std::all_of(t.begin() + 1, t.end(), isAsciiLetterOrDigit);
    };
    return plain(text) || (text.startsWith(u".tar") && plain(text.mid(4)));
}

bool isPrintableAscii(const QString &text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

const QRegularExpression &nameWithExtensionPattern() {
    static const QRegularExpression pattern =
        unicodePattern(QStringLiteral("^(.+?)((?:\\.tar)?\\.[A-Za-z0-9]{1,10})$"));
    return pattern;
}

bool isReplaced(char32_t c) {
    switch (c) {
    case u'/':
    case u'\\':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
               (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    }
}

bool isReservedStem(const QString &stem) {
    if (stem.size() > 4) return false; // the longest reserved stem has four letters
    static const QSet<QString> reserved = [] {
        QSet<QString> names{QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"),
                            QStringLiteral("nul")};
        for (int i = 1; i <= 9; ++i) {
            names.insert(QStringLiteral("com") + QString::number(i));
            names.insert(QStringLiteral("lpt") + QString::number(i));
        }
        return names;
    }();
    return reserved.contains(stem.toLower());
}

// The end of the first `count` grapheme clusters of `text` (its length when it
// has fewer).
qsizetype graphemesEnd(const QString &text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next <= 0) return text.size();
        end = next;
    }
    return end;
}

void appendScalar(QString &text, char32_t c) {
    if (QChar::requiresSurrogates(c))
        text.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
    else
        text.append(QChar(char16_t(c)));
}

// Dots and white space, which a name neither begins nor ends with.
bool isTrimmedAtEnds(QChar c) {
    return c == u'.' || c.isSpace();
}

// Steps 4 to 7 of the cleaning repeated until they change nothing: trimming
// white space and removing leading dots, then trailing dots and spaces, ends
// only once neither end holds a dot or white space. Done in one pass.
QString trimmedEnds(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedAtEnds(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmedAtEnds(text.at(end - 1)))
        --end;
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

// Replaces the scalars of the replacement set by "_", and a lone surrogate,
// which is no scalar, by U+FFFD. No scalar outside the Basic Multilingual
// Plane is replaced, so a surrogate pair stays as it is.
QString withoutReplacedScalars(QString text) {
    QChar *units = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = units[i];
        if (c.isHighSurrogate() && i + 1 < size && units[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            units[i] = QChar(QChar::ReplacementCharacter);
        else if (isReplaced(c.unicode()))
            units[i] = QChar(u'_');
    }
    return text;
}

// White space as "\\s" matches it in a Unicode regular expression: the
// space, line and paragraph separators and the blanks of \\h and \\v.
bool isBlank(QChar c) {
    if (c.unicode() < 0x80) return c == u' ' || (c >= u'\t' && c <= u'\r');
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return (c >= u'\t' && c <= u'\r') || c == u'\u0085' || c == u'\u180e';
    }
}

// Every run of white space replaced by one space, in one pass.
QString withBlanksMerged(QString text) {
    QChar *units = text.data();
    qsizetype kept = 0;
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = units[i];
        const bool blank = isBlank(c);
        if (!blank)
            units[kept++] = c;
        else if (!inRun)
            units[kept++] = QChar(u' ');
        inRun = blank;
    }
    text.truncate(kept);
    return text;
}

// `name`, longer than the largest name, with its stem cut so that it fits.
QString cutToLength(const QString &name) {
    const NameRules::Split split = NameRules::splitExtension(name);
    return NameRules::truncateToBytes(split.stem, NameRules::maxNameBytes - NameRules::utf8Length(split.ext)) +
           split.ext;
}

QString withReservedStemPrefixed(QString name) {
    if (isReservedStem(NameRules::splitExtension(name).stem)) name.prepend(u'_');
    return name;
}

QString uuidPrefix() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}

} // namespace

QString NameRules::nfc(const QString &text) {
    return text::nfc(text);
}

bool NameRules::sameText(const QString &a, const QString &b) {
    return text::sameText(a, b);
}

namespace {

// Folding by the rules, whatever the text.
QString foldAny(const QString &text) {
    // Width: full-width and half-width forms become their ordinary characters.
    QString narrow;
    narrow.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const QChar::Decomposition tag = QChar::decompositionTag(c);
        if (tag == QChar::Wide || tag == QChar::Narrow)
            narrow += QChar::decomposition(c);
        else
            appendScalar(narrow, c);
    }
    // Case, then diacritics, as a canonical caseless match does: folded once
    // decomposed (a mark that folds into a letter, such as U+0345, folds where
    // canonical order puts it), decomposed again, and the marks dropped from
    // that, so that no mark that folding brings or composition would take in
    // survives, and folding the result again changes nothing.
    const QString decomposed = text::nfd(text::nfd(narrow).toCaseFolded().toLower());
    QString bare;
    bare.reserve(decomposed.size());
    for (const char32_t c : decomposed.toUcs4()) {
        if (QChar::category(c) != QChar::Mark_NonSpacing) appendScalar(bare, c);
    }
    return text::nfc(bare);
}

// Below U+0100 no character is a mark or a width form, each decomposes into
// a letter and marks that folding drops, and nothing that folding one gives
// composes with what its neighbour's gives: a text of them folds character
// by character, each as it folds alone. French names are mostly that.
const std::array<QString, 256> &latin1Folds() {
    static const std::array<QString, 256> folds = [] {
        std::array<QString, 256> table;
        for (char16_t c = 0; c < 256; ++c)
            table[c] = foldAny(QString(QChar(c)));
        return table;
    }();
    return folds;
}

} // namespace

QString NameRules::fold(const QString &text) {
    // ASCII has no width forms and no marks and is already composed: folding
    // it is lowering it. Most names are ASCII, and browsing folds every name.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) return text.toLower();
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; })) {
        const std::array<QString, 256> &folds = latin1Folds();
        QString folded;
        folded.reserve(text.size() + 2);
        for (const QChar c : text)
            folded += folds[c.unicode()];
        return folded;
    }
    return foldAny(text);
}

qsizetype NameRules::utf8Length(QStringView text) {
    // Counted from the UTF-16 units, without encoding: a surrogate pair makes
    // four bytes and an unpaired surrogate, encoded as U+FFFD, three.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

QString NameRules::truncateToBytes(const QString &text, qsizetype maxBytes) {
    if (utf8Length(text) <= maxBytes) return text;
    // Each UTF-16 unit makes one UTF-8 byte at least, so the cut lies within
    // the first maxBytes units. A boundary depends only on the characters up
    // to the one after it: those of a prefix one unit longer are found as in
    // the whole text.
    // That character is whole: a prefix ending between the two halves of a
    // surrogate pair would put a boundary inside the pair.
    qsizetype length = std::max<qsizetype>(maxBytes, 0) + 1;
    if (length < text.size() && text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate()) ++length;
    const QString prefix = text.left(length);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, prefix);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype next; (next = finder.toNextBoundary()) > 0 && next < prefix.size();) {
        // Qt's finder may see a boundary between the halves of a pair among
        // lone surrogates: no cut goes there.
        if (prefix.at(next - 1).isHighSurrogate() && prefix.at(next).isLowSurrogate()) continue;
        bytes += utf8Length(QStringView(text).mid(end, next - end));
        if (bytes > maxBytes) break;
        end = next;
    }
    return text.left(end);
}

QString NameRules::prefixCharacters(const QString &text, qsizetype count) {
    return text.left(graphemesEnd(text, std::max<qsizetype>(count, 0)));
}

QString NameRules::key(const QString &name) {
    // Composed again after lowering: a capital and a mark that compose into
    // no character (Y and a ring above) compose once lowered (into U+1E99),
    // and the key of a key must be that key.
    return nfc(nfc(name).toLower());
}

QString NameRules::searchKey(const QString &name) {
    // Byte order marks at the start take no part in what a name is searched by.
    QString folded = fold(name);
    qsizetype marks = 0;
    while (marks < folded.size() && folded.at(marks) == u'\uFEFF')
        ++marks;
    return marks == 0 ? folded : folded.mid(marks);
}

NameRules::Split NameRules::splitExtension(const QString &name) {
    // The earliest position wins, so ".tar" joins the extension that follows it.
    // An extension has at most 15 characters, so only the end of the name can
    // hold one, and never its first character.
    constexpr qsizetype longestExtension = 15; // ".tar." and ten letters or digits
    const qsizetype first = std::max<qsizetype>(1, name.size() - longestExtension);
    // Most names are printable ASCII: the patterns' work is then a few
    // comparisons at the end of the name, done here without them (every
    // mirror write derives the extension of the name it stores).
    if (isPrintableAscii(name)) {
        for (qsizetype i = first; i < name.size(); ++i)
            if (name.at(i) == u'.' && isExtension(QStringView(name).mid(i))) return {name.left(i), name.mid(i)};
        return {name, QString()};
    }
    if (!nameWithExtensionPattern().match(name).hasMatch()) return {name, QString()};
    // Positions lie between whole characters: a dot that a prepended sign
    // (such as U+0600) draws into its own character starts no extension. Only
    // a character outside ASCII can do that, so the boundaries are looked up
    // only after one.
    std::optional<QTextBoundaryFinder> characters;
    for (qsizetype i = first; i < name.size(); ++i) {
        if (name.at(i) != u'.') continue; // every extension starts with a dot
        if (name.at(i - 1).unicode() >= 0x80) {
            if (!characters) characters.emplace(QTextBoundaryFinder::Grapheme, name);
            characters->setPosition(i);
            if (!characters->isAtBoundary()) continue;
        }
        if (extensionPattern().match(QStringView(name).mid(i)).hasMatch()) return {name.left(i), name.mid(i)};
    }
    return {name, QString()};
}

QString NameRules::fileExtension(const QString &name) {
    const QString ext = splitExtension(name).ext;
    if (ext.isEmpty()) return QString();
    return ext.mid(ext.lastIndexOf(u'.') + 1).toLower();
}

QString NameRules::sanitize(const QString &name, const QString &fallback) {
    QString result = withBlanksMerged(withoutReplacedScalars(nfc(name)));
    // Trimming and dot removal go on until neither end has a dot or white
    // space: removing "." from ". . x" once would leave the hidden name ". x",
    // which a second cleaning would change again.
    result = trimmedEnds(result);
    if (result.isEmpty()) result = fallback;
    result = withReservedStemPrefixed(std::move(result));
    if (utf8Length(result) > maxNameBytes) {
        // The cut may end the name in a dot or a blank, or leave only the
        // extension: the ends are cleaned again, and the stem checked again.
        result = withReservedStemPrefixed(trimmedEnds(cutToLength(result)));
    }
    if (result.isEmpty()) result = fallback;
    return result;
}

QString NameRules::nextFree(const QString &name, const std::function<bool(const QString &key)> &taken) {
    static const QRegularExpression numbering = unicodePattern(QStringLiteral(" \\((\\d+)\\)$"));
    constexpr qint64 lastNumber = 99'999;
    const QString fallback = QStringLiteral("sans-nom");

    if (!taken(key(name))) return name;
    const Split split = splitExtension(name);
    QString base = split.stem;
    qint64 first = 2;
    if (const QRegularExpressionMatch match = numbering.match(split.stem); match.hasMatch()) {
        base = split.stem.left(match.capturedStart());
        bool ascii = true;
        for (QChar c : match.capturedView(1))
            ascii = ascii && c >= u'0' && c <= u'9';
        bool fits = false;
        const qint64 number = ascii ? match.captured(1).toLongLong(&fits) : 0;
        first = !fits ? 2 : number >= lastNumber ? lastNumber + 1 : number + 1;
    }
    const QString cutBase = truncateToBytes(base, maxNameBytes - utf8Length(split.ext) - 12);
    for (qint64 n = first; n <= lastNumber; ++n) {
        const QString candidate =
            sanitize(cutBase + QStringLiteral(" (") + QString::number(n) + u')' + split.ext, fallback);
        if (!taken(key(candidate))) return candidate;
    }
    return sanitize(base + u' ' + uuidPrefix() + split.ext, fallback);
}

QString NameRules::conflictCopyName(const QString &name, const QString &device, Date at,
                                    const QTimeZone &timeZone) {
    const QString when = QLocale::c().toString(record::wallClockTime(at).toTimeZone(timeZone),
                                               QStringLiteral("yyyy-MM-dd HH.mm"));
    const Split split = splitExtension(name);
    const QString deviceText = prefixCharacters(sanitize(device, QStringLiteral("appareil")), 40);
    const QString suffix = QStringLiteral(" (conflit ") + deviceText + u' ' + when + u')';
    const QString stem =
        truncateToBytes(split.stem, maxNameBytes - utf8Length(split.ext) - utf8Length(suffix));
    return sanitize(stem + suffix + split.ext, QStringLiteral("sans-nom"));
}

} // namespace nubo
