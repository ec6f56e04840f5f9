#include "platform/Text.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace nubo;

namespace {

QString repeatedText(const char16_t *piece, int count) {
    QString result;
    for (int i = 0; i < count; ++i)
        result += QString::fromUtf16(piece);
    return result;
}

TEST(Text, NormalFormsAgreeWithTheUnicodeAlgorithm) {
    // Short enough for Qt's own normalization, which is the reference.
    const QString samples[] = {
        QString(),
        QStringLiteral("plain ASCII"),
        QStringLiteral("Caf\u00e9 d\u00e9j\u00e0"),
        QStringLiteral("CAFE\u0301"),
        QStringLiteral("e") + repeatedText(u"\u0301\u0316", 60),  // marks of two classes, alternating
        QStringLiteral("a") + repeatedText(u"\u0F72\u0F73", 40),  // a letter of class 0 that decomposes to marks
        QStringLiteral("x") + repeatedText(u"\u0344\u0316\u1EB9", 30),
        repeatedText(u"e\u0301", 50) + repeatedText(u"\u00e9", 50), // decomposed, then composed
        repeatedText(u"\uAC00\u1100\u1161\u11A8", 20),              // Hangul syllables and jamo
        repeatedText(u"\U0001D15E\U0001F600\u4e2d", 20),            // outside the BMP, emoji, CJK
        QStringLiteral("\u1E9B\u0323 \u212B \u2126"),               // singletons and a long s
    };
    for (const QString &text : samples) {
        SCOPED_TRACE(text.left(12).toStdString());
        EXPECT_EQ(text::nfc(text), text.normalized(QString::NormalizationForm_C));
        EXPECT_EQ(text::nfd(text), text.normalized(QString::NormalizationForm_D));
        EXPECT_TRUE(text::isNfc(text::nfc(text)));
    }
    EXPECT_TRUE(text::sameText(QStringLiteral("e\u0316\u0301"), QStringLiteral("e\u0301\u0316")));
    EXPECT_FALSE(text::sameText(QStringLiteral("e\u0301"), QStringLiteral("e")));
}

TEST(Text, LongRunsOfMarksTakeLinearTime) {
    // Forty thousand marks of alternating classes: the canonical ordering
    // that steps back over every mark takes seconds for them. The bound only
    // catches that, in a debug build under sanitizers on a busy machine.
    const struct {
        QString text;
        QChar low, high; // the classes of marks, in the order they must end up
    } cases[] = {
        {QStringLiteral("e") + repeatedText(u"\u0301\u0316", 20000), QChar(0x0316), QChar(0x0301)},
        {QStringLiteral("a") + repeatedText(u"\u0F72\u0F73", 20000), QChar(0x0F71), QChar(0x0F72)},
    };
    for (const auto &c : cases) {
        QElapsedTimer timer;
        timer.start();
        const QString composed = text::nfc(c.text);
        const QString decomposed = text::nfd(c.text);
        EXPECT_LT(timer.elapsed(), 1500);
        EXPECT_EQ(composed, text::nfc(decomposed));
        // Every mark of the lower class comes first.
        const qsizetype firstHigh = decomposed.indexOf(c.high);
        EXPECT_GT(firstHigh, 1);
        EXPECT_EQ(decomposed.mid(firstHigh).count(c.low), 0);
    }
}

} // namespace
