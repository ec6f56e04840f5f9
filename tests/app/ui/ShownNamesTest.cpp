// Names that try to show another name: what is drawn of them, read back in
// the order a person reads it (left to right, from Qt's own layout).

#include "app/ui/Components.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace nubo;

namespace {

const QString rlo = QStringLiteral("\u202E");
const QString lro = QStringLiteral("\u202D");
const QString rle = QStringLiteral("\u202B");
const QString pdf = QStringLiteral("\u202C");
const QString rli = QStringLiteral("\u2067");
const QString fsi = QStringLiteral("\u2068");
const QString lri = QStringLiteral("\u2066");
const QString pdi = QStringLiteral("\u2069");
const QString rlm = QStringLiteral("\u200F");
const QString alef = QStringLiteral("\u05D0");
const QString bet = QStringLiteral("\u05D1");
const QString mark = QStringLiteral("\uFFFD");

struct Spoof {
    QString name;
    QString read; // what a person reads of the name drawn alone
};

// The table of names: the classic override spoof and its relatives, the
// marks before an extension, and right-to-left names that stay readable.
const std::vector<Spoof> &spoofs() {
    static const std::vector<Spoof> table{
        {"facture" + rlo + "gnp.exe", "facture" + mark + "gnp.exe"},
        {rlo + "fdp.scr", mark + "fdp.scr"},
        {"photo" + lro + rlo + "gpj.bat", "photo" + mark + mark + "gpj.bat"},
        {"rapport" + rle + "cod" + pdf + ".exe", "rapport" + mark + "cod" + mark + ".exe"},
        {"contrat" + rli + "fdp." + pdi + "exe", "contrat" + mark + "fdp." + mark + "exe"},
        {"x" + fsi + alef + "gnp." + pdi + "exe", "x" + mark + alef + "gnp." + mark + "exe"},
        {"x" + lri + alef + "txt." + pdi + "exe", "x" + mark + alef + "txt." + mark + "exe"},
        // Invisible marks that would pull a numeric extension, or the one
        // after them, into a right-to-left run.
        {"a" + rlm + ".001", "a.001"},
        {"photo" + rlm + "." + rlm + "001", "photo.001"},
        {rlm + "exe" + rlm + "." + rlm + "gnp", "exe.gnp"},
        {QStringLiteral("\u05E7\u05D5\u05D1\u05E5.\u05E9\u05DC\u05D5\u05DD"),
         QStringLiteral("\u05E5\u05D1\u05D5\u05E7.\u05DD\u05D5\u05DC\u05E9")},
        {alef + bet + ".001", bet + alef + ".001"},
        // Right-to-left names keep their own order, their extension at the end.
        {QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt"), QStringLiteral("\u05DD\u05D5\u05DC\u05E9.txt")},
        {QStringLiteral("تقرير 2024.pdf"), QStringLiteral("2024 ريرقت.pdf")},
        // Line breaks and other controls show as spaces, on one line.
        {QStringLiteral("deux\nlignes\tet\u0007plus.pdf"), QStringLiteral("deux lignes et plus.pdf")},
    };
    return table;
}

QString joined(const QStringList &lines) {
    return lines.join(u'\n');
}

// What Qt widgets that are no TextBlock (labels, item views' default
// delegates, window titles) make of a text: a layout in Qt's own direction
// rules, read back left to right.
QString readByQt(const QString &text) {
    QTextLayout layout(text, NBOTheme::body());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10'000);
    layout.endLayout();
    std::vector<std::pair<qreal, int>> placed;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).category() == QChar::Other_Format) continue;
        qreal x = 1e9;
        for (const QGlyphRun &run : layout.glyphRuns(i, 1))
            for (const QPointF &p : run.positions())
                x = std::min(x, p.x());
        if (x < 1e9) placed.emplace_back(x, i);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString out;
    for (const auto &[x, i] : placed)
        out += text.at(i);
    return out;
}

} // namespace

TEST(ShownNames, NoNameShowsAnotherOrMovesItsExtension) {
    const QFont font = NBOTheme::body();
    for (const Spoof &spoof : spoofs()) {
        SCOPED_TRACE(spoof.name.toStdString());
        // Drawn alone, as rows, tiles and crumbs draw it.
        TextBlock alone(shownName(spoof.name), font);
        alone.setMaxLines(1);
        EXPECT_EQ(joined(alone.visualLines(10'000)), spoof.read);
        // What follows the last dot is read last, as it is (left to right
        // when it is written so).
        const qsizetype dot = spoof.name.lastIndexOf(u'.');
        const QString after = spoof.name.mid(dot);
        const bool rightToLeft = std::any_of(after.cbegin(), after.cend(), [](QChar c) {
            return c.direction() == QChar::DirR || c.direction() == QChar::DirAL;
        });
        if (dot > 0 && !rightToLeft) {
            QString tail;
            for (const QChar c : after) {
                if ((c >= u'\u202A' && c <= u'\u202E') || (c >= u'\u2066' && c <= u'\u2069'))
                    tail += mark;
                else if (c.category() != QChar::Other_Format)
                    tail += c;
            }
            EXPECT_TRUE(spoof.read.endsWith(tail)) << tail.toStdString();
        }

        // Inside a sentence, the name stays whole and the sentence around it
        // in its order.
        TextBlock sentence(QStringLiteral("Renommer ") + quotedName(spoof.name) + QStringLiteral(" ?"), font);
        EXPECT_EQ(joined(sentence.visualLines(10'000)), QStringLiteral("Renommer « ") + spoof.read + QStringLiteral(" » ?"));
        // Laid out by Qt's widgets themselves, in their own direction rules.
        EXPECT_EQ(readByQt(shownText(QStringLiteral("Renommer ") + quotedName(spoof.name) + QStringLiteral(" ?"))),
                  QStringLiteral("Renommer « ") + spoof.read + QStringLiteral(" » ?"));
        EXPECT_EQ(readByQt(shownName(spoof.name)), spoof.read);
    }
}

TEST(ShownNames, TextsThatAreNoNamesLoseTheirOverridesToo) {
    // A server message, a snippet or a label drawn as given: an override in
    // it shows as a mark and reorders nothing.
    NBOText text(QStringLiteral("Échec : ") + rlo + QStringLiteral("gnp.exe"), NBOTheme::body(), NBOTheme::textPrimary());
    text.setMaxLines(1);
    text.resize(600, 40);
    EXPECT_EQ(joined(text.block().visualLines(600)), QStringLiteral("Échec : ") + mark + QStringLiteral("gnp.exe"));
    EXPECT_EQ(plainToolTip(rlo + QStringLiteral("gnp.exe")), QStringLiteral("<qt>") + mark + QStringLiteral("gnp.exe</qt>"));
    EXPECT_EQ(actionText(QStringLiteral("A & ") + rlo + QStringLiteral("b")), QStringLiteral("A && ") + mark + QStringLiteral("b"));
}
