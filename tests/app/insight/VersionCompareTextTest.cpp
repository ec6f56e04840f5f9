/*
 * Pins the French wording and the decisions behind comparing two versions of a file. The cases
 * follow the route a comparison takes: the extension gives a kind, statementBeforeDownload either
 * settles the matter from digest, kind and size or lets both contents be fetched, and compareTexts
 * then gives line differences or a sentence saying why there are none. Those lines go on to the
 * summary and the row texts. Everything works on plain values, with no server or window.
 */
#include "app/insight/VersionCompareText.h"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::versioncompare;
using CompareKind = nubo::versioncompare::Kind;

namespace {

// The id follows from the number, so version(2, ...) has the id "v2". Fields not set here keep
// their defaults.
VersionInfo version(qint64 seq, qint64 size, const QString &sha) {
    VersionInfo v;
    v.id = u"v"_qs + QString::number(seq);
    v.seq = seq;
    v.size = size;
    v.sha256 = sha;
    return v;
}

// Twelve equal characters, then a different one: a fingerprint cut one character too late would
// show a 1 (or a 2) before the ellipsis, one cut too early would miss a letter.
const QString shaA = u"aaaaaaaaaaaa1111111111111111111111111111111111111111111111111111"_qs;
const QString shaB = u"bbbbbbbbbbbb2222222222222222222222222222222222222222222222222222"_qs;

LineDiff::Line line(LineDiff::Kind kind, const QString &text = QString()) {
    return LineDiff::Line{0, kind, text};
}

} // namespace

TEST(VersionCompareTextTest, KindByExtension) {
    // Case does not matter, and an extension that is not recognised falls to other. So does an
    // empty one, and so does "c", although "swift" counts as text.
    const std::vector<std::pair<QString, CompareKind>> cases = {
        {u"md"_qs, CompareKind::text},    {u"TXT"_qs, CompareKind::text},  {u"swift"_qs, CompareKind::text},
        {u"srt"_qs, CompareKind::text},   {u"png"_qs, CompareKind::image}, {u"JPEG"_qs, CompareKind::image},
        {u"webp"_qs, CompareKind::image}, {u"pdf"_qs, CompareKind::pdf},   {u"PDF"_qs, CompareKind::pdf},
        {u"docx"_qs, CompareKind::other}, {QString(), CompareKind::other}, {u"c"_qs, CompareKind::other},
    };
    for (const auto &[extension, kind] : cases) {
        SCOPED_TRACE(extension.toStdString());
        EXPECT_EQ(kindOf(extension), kind);
    }
}

TEST(VersionCompareTextTest, FingerprintsNameBothVersions) {
    // The first digest is cut to 12 characters. "abc" is shorter than the cut and stays whole, yet
    // it gets the same ellipsis.
    const QString text = fingerprints(version(2, 1500, shaA), version(5, 0, u"abc"_qs));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"Version 2 : "_qs)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(u", empreinte aaaaaaaaaaaa\u2026"_qs)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"Version 5 : "_qs));
    EXPECT_TRUE(lines[1].endsWith(u", empreinte abc\u2026"_qs)) << lines[1].toStdString();
}

// Same content first, then a kind that does not compare, then the size limit.
TEST(VersionCompareTextTest, StatementsBeforeAnyDownloadInTheirOrder) {
    // One byte too many, so the size rule would speak in each row using it if no earlier rule did.
    const qint64 huge = maxBytes + 1;
    const QString same = u"Les deux versions ont exactement le même contenu (même empreinte SHA-256)."_qs;
    struct Case {
        const char *name;
        VersionInfo old;
        VersionInfo current;
        QString extension;
        std::optional<QString> startsWith; // nothing: both versions are fetched
    };
    // Rows that meet several rules at once prove the order. The limit is inclusive: maxBytes
    // passes, maxBytes + 1 does not, and one version over it is enough. Two empty digests are
    // equal as strings but prove nothing about the contents, so both versions are fetched.
    const std::vector<Case> cases = {
        {"same fingerprint wins over kind and size", version(1, huge, shaA), version(2, huge, shaA),
         u"docx"_qs, same},
        {"other kind wins over size", version(1, huge, shaA), version(2, huge, shaB), u"docx"_qs,
         u"Ce format ne se compare pas visuellement. Les contenus diffèrent :\nVersion 1"_qs},
        {"no extension is other", version(1, 10, shaA), version(2, 10, shaB), QString(),
         u"Ce format ne se compare pas"_qs},
        {"one byte over the limit", version(1, 10, shaA), version(2, maxBytes + 1, shaB), u"md"_qs,
         u"Versions trop volumineuses pour être comparées ici (plus de 40 Mo).\nVersion 1"_qs},
        {"exactly the limit goes on", version(1, maxBytes, shaA), version(2, 10, shaB), u"md"_qs,
         std::nullopt},
        {"empty fingerprints are not the same content", version(1, 10, QString()), version(2, 10, QString()),
         u"png"_qs, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> statement = statementBeforeDownload(c.old, c.current, c.extension);
        // An ASSERT, because the check below dereferences c.startsWith and relies on both being
        // set together.
        ASSERT_EQ(statement.has_value(), c.startsWith.has_value());
        if (statement) {
            EXPECT_TRUE(statement->startsWith(*c.startsWith)) << statement->toStdString();
        }
    }
    // The digests differ and "key" is no comparable kind, so there is a statement to dereference.
    // The advice comes after the second fingerprint line.
    const QString other = *statementBeforeDownload(version(1, 1, shaA), version(2, 1, shaB), u"key"_qs);
    EXPECT_TRUE(
        other.endsWith(u"…\nTéléchargez les deux versions pour les ouvrir dans leur application."_qs));
}

TEST(VersionCompareTextTest, TextsCompareOrGiveTheirStatement) {
    const QString prints = u"F"_qs;
    // The final newline opens an empty last line: "a", "b" against "a", "c", "" makes "c" and the
    // empty line added and "b" removed.
    const TextOutcome diff = compareTexts("a\nb", "a\nc\n", prints);
    const auto *lines = std::get_if<std::vector<LineDiff::Line>>(&diff);
    ASSERT_TRUE(lines);
    EXPECT_EQ(summary(*lines), u"2 lignes ajoutées, 1 retirée"_qs);

    // One unreadable side is enough, whichever it is: first the current version with bytes that
    // cannot occur in UTF-8, then the old one with a lead byte whose continuation is missing.
    for (const auto &[old, current] : std::vector<std::pair<QByteArray, QByteArray>>{
             {QByteArray("ok"), QByteArray("\xff\xfe binaire", 10)},
             {QByteArray("\xc3", 1), QByteArray("ok")}}) {
        const TextOutcome outcome = compareTexts(old, current, prints);
        ASSERT_TRUE(std::holds_alternative<QString>(outcome));
        EXPECT_EQ(std::get<QString>(outcome), u"Ces versions ne sont pas du texte UTF-8 lisible.\nF"_qs);
    }

    const QByteArray tooLong = QByteArray(LineDiff::maxLines, '\n'); // maxLines + 1 lines
    const TextOutcome outcome = compareTexts("x", tooLong, prints);
    ASSERT_TRUE(std::holds_alternative<QString>(outcome));
    EXPECT_EQ(std::get<QString>(outcome),
              u"Fichier trop long pour une comparaison ligne à ligne (plus de 4000 lignes).\nF"_qs);
}

TEST(VersionCompareTextTest, SummaryAndRows) {
    using K = LineDiff::Kind;
    // The plural starts at 2, so 0 takes the singular, as French does. Added and removed lines
    // agree with their own counts.
    const std::vector<std::pair<std::vector<LineDiff::Line>, QString>> summaries = {
        {{line(K::same), line(K::same)}, u"Aucune ligne ne diffère."_qs},
        {{line(K::same), line(K::added)}, u"1 ligne ajoutée, 0 retirée"_qs},
        {{line(K::added), line(K::added), line(K::added), line(K::removed)},
         u"3 lignes ajoutées, 1 retirée"_qs},
        {{line(K::removed), line(K::removed)}, u"0 ligne ajoutée, 2 retirées"_qs},
    };
    for (const auto &[lines, text] : summaries)
        EXPECT_EQ(summary(lines), text);

    // U+2212 is the minus sign, a different character from the ASCII hyphen.
    EXPECT_EQ(gutterSign(K::removed), QString(QChar(0x2212)));
    EXPECT_EQ(gutterSign(K::added), u"+"_qs);
    EXPECT_EQ(gutterSign(K::same), u" "_qs);
    // An empty line gives one space, not an empty string. The accessible text says the change in
    // words, and an unchanged line has no prefix.
    EXPECT_EQ(rowText(line(K::same)), u" "_qs);
    EXPECT_EQ(rowText(line(K::added, u"x"_qs)), u"x"_qs);
    EXPECT_EQ(rowAccessibleText(line(K::added, u"x"_qs)), u"Ajouté : x"_qs);
    EXPECT_EQ(rowAccessibleText(line(K::removed, u"y"_qs)), u"Retiré : y"_qs);
    EXPECT_EQ(rowAccessibleText(line(K::same, u"z"_qs)), u"z"_qs);
}
