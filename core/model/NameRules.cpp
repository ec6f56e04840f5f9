#include "core/model/NameRules.h"

#include "core/model/RecordSupport.h"
#include "platform/Text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUuid>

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

const QRegularExpression &nameWithExtensionPattern() {
    static const QRegularExpression pattern =
        unicodePattern(QStringLiteral("^(.+?)((?:\\.tar)?\\.[A-Za-z0-9]{1,10})$"));
    return pattern;
}

bool isReplaced(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           (c < 0x80 && QLatin1StringView("/\\:*?\"<>|").contains(QLatin1Char(char(c))));
}

bool isReservedStem(const QString &stem) {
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

// Grapheme boundaries of `text`, in order, starting at 0 and ending at its length.
QList<qsizetype> graphemeBoundaries(const QString &text) {
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        boundaries.append(finder.position());
    if (boundaries.last() != text.size()) boundaries.append(text.size());
    return boundaries;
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

QString NameRules::fold(const QString &text) {
    // Width: full-width and half-width forms become their ordinary characters.
    QString narrow;
    narrow.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const QChar::Decomposition tag = QChar::decompositionTag(c);
        if (tag == QChar::Wide || tag == QChar::Narrow)
            narrow += QChar::decomposition(c);
        else
            narrow += QString::fromUcs4(&c, 1);
    }
    // Diacritics: decompose and drop the non-spacing marks.
    const QString decomposed = narrow.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const char32_t c : decomposed.toUcs4()) {
        if (QChar::category(c) != QChar::Mark_NonSpacing) bare += QString::fromUcs4(&c, 1);
    }
    return nfc(bare.toCaseFolded().toLower());
}

qsizetype NameRules::utf8Length(QStringView text) {
    return text.toUtf8().size();
}

QString NameRules::truncateToBytes(const QString &text, qsizetype maxBytes) {
    if (utf8Length(text) <= maxBytes) return text;
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (qsizetype i = 1; i < boundaries.size(); ++i) {
        bytes += utf8Length(QStringView(text).mid(end, boundaries[i] - end));
        if (bytes > maxBytes) break;
        end = boundaries[i];
    }
    return text.left(end);
}

QString NameRules::prefixCharacters(const QString &text, qsizetype count) {
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    if (count + 1 >= boundaries.size()) return text;
    return text.left(boundaries.at(std::max<qsizetype>(count, 0)));
}

QString NameRules::key(const QString &name) {
    return nfc(name).toLower();
}

QString NameRules::searchKey(const QString &name) {
    return fold(name);
}

NameRules::Split NameRules::splitExtension(const QString &name) {
    if (!nameWithExtensionPattern().match(name).hasMatch()) return {name, QString()};
    // The earliest position wins, so ".tar" joins the extension that follows it.
    // Positions lie between whole characters: a dot that a prepended sign
    // (such as U+0600) draws into its own character starts no extension. Only
    // a character outside ASCII can do that, so the boundaries are looked up
    // only after one.
    std::optional<QTextBoundaryFinder> characters;
    for (qsizetype i = 1; i < name.size(); ++i) {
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
    static const QRegularExpression blanks = unicodePattern(QStringLiteral("\\s+"));
    static const QRegularExpression leadingDots = unicodePattern(QStringLiteral("^\\.+"));
    static const QRegularExpression trailingDotsAndSpaces = unicodePattern(QStringLiteral("[. ]+$"));

    QString result;
    for (const char32_t c : nfc(name).toUcs4()) {
        if (isReplaced(c))
            result += u'_';
        else
            result += QString::fromUcs4(&c, 1);
    }
    result.replace(blanks, QStringLiteral(" "));
    result = result.trimmed();
    result.remove(leadingDots);
    result.remove(trailingDotsAndSpaces);
    result = result.trimmed();
    if (result.isEmpty()) result = fallback;
    if (isReservedStem(splitExtension(result).stem)) result.prepend(u'_');
    if (utf8Length(result) > maxNameBytes) {
        const Split split = splitExtension(result);
        result = truncateToBytes(split.stem, maxNameBytes - utf8Length(split.ext)) + split.ext;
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
