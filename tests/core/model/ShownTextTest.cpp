#include "core/model/ShownText.h"

#include <gtest/gtest.h>

#include <random>

using namespace nubo;

namespace {

bool reorders(QChar c) {
    return (c >= u'\u202A' && c <= u'\u202E') || c == u'\u2067' || c == u'\u2068';
}

bool isMark(QChar c) {
    return c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing ||
           c.category() == QChar::Mark_SpacingCombining;
}

// Texts drawn from pieces that directional tricks and piled-up marks are made of.
QString generatedText(std::mt19937 &random) {
    static const char16_t pieces[] = {u'a',    u'Z',    u'.',    u' ',    u'7',    u'\n',   0x05D0, 0x0627,
                                      0x0301, 0x0316, 0x0489, 0x0903, 0x200E, 0x200F, 0x061C, 0x202A,
                                      0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    QString text;
    const int length = int(random() % 60);
    for (int i = 0; i < length; ++i) {
        const char16_t piece = pieces[random() % std::size(pieces)];
        // Marks come in runs, as they do where they pile up.
        const int repeat = piece >= 0x0300 && piece < 0x1000 ? 1 + int(random() % 20) : 1;
        for (int k = 0; k < repeat; ++k)
            text += QChar(piece);
    }
    return text;
}

} // namespace

TEST(ShownText, GeneratedTextsKeepTheirPlacesAndLoseWhatReorders) {
    std::mt19937 random(4102);
    for (int round = 0; round < 3000; ++round) {
        const QString text = generatedText(random);
        const QString shown = shownText(text);
        SCOPED_TRACE(text.toStdString());
        // One character for one, each one either kept or replaced.
        ASSERT_EQ(shown.size(), text.size());
        int marks = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            EXPECT_FALSE(reorders(shown.at(i)));
            if (shown.at(i) != text.at(i)) {
                EXPECT_TRUE(shown.at(i) == u'\uFFFD' ? reorders(text.at(i)) : isMark(text.at(i)) && shown.at(i) == u'\u2060');
            }
            marks = isMark(shown.at(i)) ? marks + 1 : 0;
            EXPECT_LE(marks, keptMarks);
        }
        EXPECT_EQ(shownText(shown), shown);

        // A name shown: isolated, on one line, what follows its last dot
        // right after a left-to-right mark, with no directional mark in it.
        const QString name = shownName(text);
        EXPECT_TRUE(name.startsWith(u'\u2066') && name.endsWith(u'\u2069'));
        const QString inner = name.mid(1, name.size() - 2);
        EXPECT_FALSE(std::any_of(inner.cbegin(), inner.cend(), [](QChar c) {
            return reorders(c) || c == u'\u2066' || c == u'\u2069' || c.category() == QChar::Other_Control;
        }));
        const qsizetype dot = inner.lastIndexOf(u'.');
        if (text.lastIndexOf(u'.') > 0) {
            ASSERT_GT(dot, 0);
            EXPECT_EQ(inner.at(dot - 1), QChar(u'\u200E'));
            const QString tail = inner.mid(dot);
            EXPECT_FALSE(tail.contains(u'\u200E') || tail.contains(u'\u200F') || tail.contains(u'\u061C'));
        }
    }
}

TEST(ShownText, OrdinaryTextsAndNamesStayAsTheyAre) {
    for (const QString &text : {QStringLiteral("Rapport 2024.pdf"), QStringLiteral("Café crème — « été »"),
                               QStringLiteral("שלום"), QStringLiteral("e\u0301\u0323")})
        EXPECT_EQ(shownText(text), text);
    EXPECT_EQ(readText(shownName(QStringLiteral("Rapport 2024.pdf"))), QStringLiteral("Rapport 2024.pdf"));
    EXPECT_EQ(readText(quotedName(QStringLiteral("a.txt"))), QStringLiteral("« a.txt »"));
    // A name of "a" and 400 marks keeps its first few, drawn over the "a".
    const QString piled = QStringLiteral("a") + QString(400, QChar(u'\u0301'));
    const QString shown = shownText(piled);
    EXPECT_EQ(shown.left(1 + keptMarks), piled.left(1 + keptMarks));
    EXPECT_EQ(shown.mid(1 + keptMarks), QString(400 - keptMarks, QChar(u'\u2060')));
}
