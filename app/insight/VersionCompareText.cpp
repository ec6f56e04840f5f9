/*
 * Decides how two versions of a file can be compared and words the outcome, without fetching,
 * opening or drawing anything itself. statementBeforeDownload() settles from metadata the cases
 * that need no file contents; for text files, compareTexts() then turns the two contents into
 * difference lines or a statement. The other functions phrase those lines for the list, its
 * summary and screen readers. Nothing is kept between calls but the fixed sets of extensions.
 */
#include "app/insight/VersionCompareText.h"

#include "app/ui/Formatting.h"

#include <QSet>
#include <QStringDecoder>

namespace nubo::versioncompare {

namespace {

// Built on the first call and then shared. Entries are lower case and have no dot, because
// kindOf() looks up a lowered extension.
const QSet<QString> &textExtensions() {
    static const QSet<QString> set = {
        u"txt"_qs,  u"md"_qs,  u"markdown"_qs, u"json"_qs, u"csv"_qs,  u"tsv"_qs, u"xml"_qs,
        u"yaml"_qs, u"yml"_qs, u"html"_qs,     u"css"_qs,  u"js"_qs,   u"ts"_qs,  u"swift"_qs,
        u"py"_qs,   u"sh"_qs,  u"log"_qs,      u"ini"_qs,  u"toml"_qs, u"tex"_qs, u"srt"_qs};
    return set;
}

const QSet<QString> &imageExtensions() {
    static const QSet<QString> set = {u"png"_qs,  u"jpg"_qs, u"jpeg"_qs, u"gif"_qs, u"heic"_qs,
                                      u"tiff"_qs, u"tif"_qs, u"bmp"_qs,  u"webp"_qs};
    return set;
}

// Shows the first 12 characters of the hash and an ellipsis, enough to tell two versions apart by
// eye.
QString fingerprintLine(const VersionInfo &version) {
    return u"Version "_qs + QString::number(version.seq) + u" : "_qs + formatByteCount(version.size) +
           u", empreinte "_qs + version.sha256.left(12) + QChar(0x2026);
}

// The text when every byte is UTF-8, nothing otherwise.
std::optional<QString> utf8(const QByteArray &bytes) {
    // Stateless, so a character cut off at the end of the bytes is an error instead of waiting for
    // a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion happens on assignment to a QString, so hasError() means something only after
    // this line; with `auto` it would be asked too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

// Goes by the extension alone, in any case: "PNG" is an image. An empty or unlisted one is
// `other`.
Kind kindOf(const QString &extension) {
    const QString lower = extension.toLower();
    if (textExtensions().contains(lower)) return Kind::text;
    if (imageExtensions().contains(lower)) return Kind::image;
    if (lower == u"pdf") return Kind::pdf;
    return Kind::other;
}

QString fingerprints(const VersionInfo &old, const VersionInfo &current) {
    return fingerprintLine(old) + u'\n' + fingerprintLine(current);
}

// Nothing means that the contents are needed. The order counts: equal fingerprints come first, so
// identical files get that answer whatever their format or size.
std::optional<QString> statementBeforeDownload(const VersionInfo &old, const VersionInfo &current,
                                               const QString &extension) {
    // A version without a fingerprint proves nothing about its content.
    if (!old.sha256.isEmpty() && old.sha256 == current.sha256)
        return u"Les deux versions ont exactement le même contenu (même empreinte SHA-256)."_qs;
    if (kindOf(extension) == Kind::other)
        return u"Ce format ne se compare pas visuellement. Les contenus diffèrent :\n"_qs +
               fingerprints(old, current) +
               u"\nTéléchargez les deux versions pour les ouvrir dans leur application."_qs;
    // The larger version decides, and one of exactly maxBytes is still compared.
    if (std::max(old.size, current.size) > maxBytes)
        return u"Versions trop volumineuses pour être comparées ici (plus de 40 Mo).\n"_qs +
               fingerprints(old, current);
    return std::nullopt;
}

TextOutcome compareTexts(const QByteArray &old, const QByteArray &current, const QString &fingerprints) {
    const std::optional<QString> oldText = utf8(old);
    // The current version isn't decoded when the old one has already failed.
    const std::optional<QString> currentText = oldText ? utf8(current) : std::nullopt;
    if (!oldText || !currentText)
        return u"Ces versions ne sont pas du texte UTF-8 lisible.\n"_qs + fingerprints;
    // Gives nothing when the texts exceed the line limit, which the statement below names.
    std::optional<std::vector<LineDiff::Line>> lines = LineDiff::diff(*oldText, *currentText);
    if (!lines)
        return u"Fichier trop long pour une comparaison ligne à ligne (plus de "_qs +
               QString::number(LineDiff::maxLines) + u" lignes).\n"_qs + fingerprints;
    return std::move(*lines);
}

// Counts in one pass: 3 added and 1 removed give "3 lignes ajoutées, 1 retirée".
QString summary(const std::vector<LineDiff::Line> &lines) {
    qint64 added = 0;
    qint64 removed = 0;
    for (const LineDiff::Line &line : lines) {
        if (line.kind == LineDiff::Kind::added) ++added;
        if (line.kind == LineDiff::Kind::removed) ++removed;
    }
    if (added == 0 && removed == 0) return u"Aucune ligne ne diffère."_qs;
    // French takes the plural from 2 on, so 0 and 1 both stay singular: "0 ligne ajoutée".
    const auto plural = [](qint64 count) { return count >= 2 ? u"s"_qs : QString(); };
    return QString::number(added) + u" ligne"_qs + plural(added) + u" ajoutée"_qs + plural(added) + u", "_qs +
           QString::number(removed) + u" retirée"_qs + plural(removed);
}

QString gutterSign(LineDiff::Kind kind) {
    switch (kind) {
    case LineDiff::Kind::removed:
        // The true minus sign, not the hyphen.
        return QString(QChar(0x2212));
    case LineDiff::Kind::added:
        return u"+"_qs;
    case LineDiff::Kind::same:
        break;
    }
    return u" "_qs;
}

// An empty line becomes one space, so that its row still has text to show and measure.
QString rowText(const LineDiff::Line &line) {
    return line.text.isEmpty() ? u" "_qs : line.text;
}

// Says the kind in words, as the tint and the gutter sign are only drawn. Unchanged lines are read
// without a prefix.
QString rowAccessibleText(const LineDiff::Line &line) {
    switch (line.kind) {
    case LineDiff::Kind::added:
        return u"Ajouté : "_qs + line.text;
    case LineDiff::Kind::removed:
        return u"Retiré : "_qs + line.text;
    case LineDiff::Kind::same:
        break;
    }
    return line.text;
}

} // namespace nubo::versioncompare
