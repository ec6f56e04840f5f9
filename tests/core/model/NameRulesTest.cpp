/*
 * Checks the rules that turn file names into comparison keys, search keys, split extensions,
 * cleaned names, numbered names and conflict-copy names. Exact tables pin down single cases, while
 * names generated from fixed seeds check wider properties: a function applied to its own result
 * changes nothing, and a short way gives the same answer as the general one. The cleaning rules
 * carry over to the derived names, so names built by nextFree and conflictCopyName are passed back
 * through sanitize. Lengths are measured in UTF-8 bytes with a limit of 255, and cuts must fall
 * between whole characters.
 */
#include "core/model/NameRules.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <random>

#include <set>

using namespace nubo;

namespace {

// The two spellings differ in case as well as in composition, so equal keys for them prove that
// both differences are folded away.
const QString cafeComposed = QStringLiteral("Caf\u00e9");
const QString cafeDecomposed = QStringLiteral("CAFE\u0301");

// A count of zero or less gives an empty string. The count is in copies, not bytes: 150 copies of
// a two-byte letter make 300 bytes.
QString repeated(const QString &text, int count) {
    QString result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A taken-name set keyed the way nextFree asks.
struct Taken {
    // Holds keys rather than names, because nextFree passes its predicate a key; a raw "Photo.JPG"
    // stored here would not match the key "photo.jpg".
    std::set<QString> keys;
    // Each key asked about, in call order and with repeats, so a test can check which candidates
    // were tried and not just the final answer.
    std::vector<QString> asked;
    explicit Taken(std::initializer_list<QString> names) {
        for (const QString &name : names)
            keys.insert(NameRules::key(name));
    }
    // The returned function captures this, so the Taken object must outlive it and must not be
    // moved while it is in use. Calls add to asked across every function obtained from the same
    // object.
    std::function<bool(const QString &)> fn() {
        return [this](const QString &key) {
            asked.push_back(key);
            return keys.count(key) > 0;
        };
    }
};

} // namespace

TEST(NameRules, KeysAndSearchKeys) {
    EXPECT_EQ(NameRules::key(cafeComposed), NameRules::key(cafeDecomposed));
    // An accent counts in a key, though it is dropped from a search key: "Café" and "Cafe" may
    // stand side by side as names, yet a search for either can find both.
    EXPECT_NE(NameRules::key(cafeComposed), NameRules::key(QStringLiteral("Cafe")));
    // The expected value is composed: the E and its separate accent become the single letter
    // U+00E9, in lower case.
    EXPECT_EQ(NameRules::key(cafeDecomposed), QStringLiteral("caf\u00e9"));

    // Each pair is a name and its search key. Accents go and width variants become the usual form,
    // but a Hangul syllable must not be left split into its letters, which is what a plain
    // decomposition would do.
    const std::pair<QString, QString> folds[] = {
        {cafeComposed, QStringLiteral("cafe")},
        {QStringLiteral("CAFE"), QStringLiteral("cafe")},
        {cafeDecomposed, QStringLiteral("cafe")},
        {QStringLiteral("\uff21\uff42\uff43\uff11"), QStringLiteral("abc1")}, // full-width
        {QStringLiteral("\uff76"), QStringLiteral("\u30ab")},                 // half-width katakana
        {QStringLiteral("\u00c5ngstr\u00f6m"), QStringLiteral("angstrom")},
        {QStringLiteral("\ud55c\uae00"), QStringLiteral("\ud55c\uae00")}, // Hangul stays composed
        {QStringLiteral("\u0130stanbul"), QStringLiteral("istanbul")},
        // ASCII only: lowered, punctuation and digits kept.
        {QStringLiteral("Rapport 2024 (Final)_v2.PDF"), QStringLiteral("rapport 2024 (final)_v2.pdf")},
        {QStringLiteral("@[`{ Z~"), QStringLiteral("@[`{ z~")},
        {QString(), QString()},
    };
    for (const auto &[name, folded] : folds)
        EXPECT_EQ(NameRules::searchKey(name), folded) << name.toStdString();
    EXPECT_TRUE(NameRules::sameText(cafeComposed, QStringLiteral("Cafe\u0301")));
    // Unlike a search, this comparison treats a missing accent as a different text.
    EXPECT_FALSE(NameRules::sameText(cafeComposed, QStringLiteral("Cafe")));
}

// A key is a fixed point of its function, and names that are the same name
// fold alike: the mirror's name_key decides collisions and sorting, and a key
// that moved when applied again would let two same names both pass. Checked
// on generated names made of the pieces that made keys move, and on the two
// names found by fuzzing.
TEST(NameRules, KeysAreFixedPointsOnGeneratedNames) {
    // Held as char32_t because U+1D165 does not fit in one 16-bit unit. The mix matters more than
    // the single entries: marks that reorder or join with a neighbour, letters whose lower case
    // composes differently, and characters with compatibility forms.
    static const char32_t pieces[] = {U'Y', U'y', U'A', U'i', U'I', U'k', U'S', U's', U'.', U' ',
                                      0x030A, 0x0301, 0x0307, 0x0345, 0x0308, 0x1D165, 0x0F71, 0x093C,
                                      0x212B, 0x00C5, 0x00E5, 0x212A, 0x0130, 0x0131, 0x00DF, 0x1E9E,
                                      0x03A3, 0x03C2, 0x0390, 0x1F88, 0xFB00, 0xFF21, 0xFF76, 0x1100,
                                      0x1161, 0x11A8, 0xAC00, 0xFEFF, 0x200D, 0x0041};
    // A fixed seed with plain remainders gives the same names on every platform; the standard
    // distributions may differ between libraries, so a failure seen on one machine might not recur
    // on another.
    std::mt19937 random(4112);
    // Capital Y with a ring has no composed form, but small y with a ring does (U+1E99). Composing
    // first and lowering afterwards would therefore leave two characters that a second pass joins
    // into one, so the key would move.
    std::vector<QString> names{QStringLiteral("Y\u030A"),
                               QStringLiteral("\uFEFF\uFEFF\uFEFF") + repeated(QStringLiteral("\U0001D165"), 40)};
    for (int n = 0; n < 20000; ++n) {
        QString name;
        // One to twelve pieces per name; a piece that is a mark may add a run of 40, so names can
        // be much longer than twelve characters.
        const int count = 1 + int(random() % 12);
        for (int i = 0; i < count; ++i) {
            const char32_t c = pieces[random() % std::size(pieces)];
            // Marks come in runs now and then, long enough for the slow path.
            const int repeat = QChar::combiningClass(c) != 0 && random() % 8 == 0 ? 40 : 1;
            for (int k = 0; k < repeat; ++k) {
                // Not QString::fromUcs4, which drops a byte order mark.
                if (QChar::requiresSurrogates(c))
                    name.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
                else
                    name.append(QChar(char16_t(c)));
            }
        }
        names.push_back(name);
    }
    for (const QString &name : names) {
        // The checks below are ASSERTs, so the first bad name ends the test instead of repeating
        // one failure across twenty thousand names.
        const QString key = NameRules::key(name);
        ASSERT_EQ(NameRules::key(key), key) << qPrintable(name);
        const QString folded = NameRules::searchKey(name);
        ASSERT_EQ(NameRules::searchKey(folded), folded) << qPrintable(name);
        // The search key can be worked out from the key as well as from the name: whatever key
        // folds away must not matter to searchKey.
        ASSERT_EQ(NameRules::searchKey(key), folded) << qPrintable(name);
        // A search key loses its leading byte order marks, including all three in the second fixed
        // name, while nfc is required below to keep one.
        ASSERT_FALSE(folded.startsWith(u'\uFEFF')) << qPrintable(name);
    }
    // A leading byte order mark is kept by every text helper.
    const QString marked = QStringLiteral("\uFEFF") + repeated(QStringLiteral("\u0301"), 40);
    EXPECT_TRUE(NameRules::nfc(marked).startsWith(u'\uFEFF'));
    EXPECT_TRUE(NameRules::sameText(marked, QStringLiteral("\uFEFF") + repeated(QStringLiteral("\u0301"), 40)));
}

// Texts below U+0100 fold character by character; with a character past it
// the whole text folds by the rules. Both ways agree on every pair of
// characters below U+0100 and on generated texts of them ("\u0100" folds
// to "a").
TEST(NameRules, TextsBelowU0100FoldAsTheyDoAmongOtherCharacters) {
    // One character at U+0100 is enough to send the whole text through the general rules, and its
    // own result is a known single "a" that is easy to account for.
    const QString past = QStringLiteral("\u0100");
    // Folds the text alone, then with the outside character on each side, since a fold could
    // depend on what comes before or after. The result is returned so that a caller can also
    // compare it with a literal; agreement alone would not show that the fold is right.
    const auto agrees = [&](const QString &text) {
        const QString folded = NameRules::fold(text);
        EXPECT_EQ(NameRules::fold(text + past), folded + u'a') << qPrintable(text);
        EXPECT_EQ(NameRules::fold(past + text), u'a' + folded) << qPrintable(text);
        return folded;
    };
    // A pair of two ASCII characters is skipped unless the second is zero, which still runs each
    // ASCII character once as the first. That leaves 65536 - 128 * 127 = 49280 pairs.
    for (char16_t first = 0; first < 0x100; ++first)
        for (char16_t second = 0; second < 0x100; ++second)
            if (second == 0 || second >= 0x80 || first >= 0x80) agrees(QString(QChar(first)) + QChar(second));
    std::mt19937 random(0x100);
    for (int n = 0; n < 5000; ++n) {
        QString text;
        // The length is drawn once, in the initializer, so each text has 1 to 16 characters.
        for (int i = 1 + int(random() % 16); i > 0; --i)
            text.append(QChar(char16_t(random() % 0x100)));
        agrees(text);
    }
    // Accents go and capitals are lowered, but æ, ø and ß are letters in their own right and stay.
    // ½ is not spelled out as digits, nor is the lone ¨ broken into a blank and a mark.
    EXPECT_EQ(agrees(QStringLiteral("Été à Noël, ÇA ß µ ÿ Æ Ø ½ ¨")),
              QStringLiteral("ete a noel, ca ß μ y æ ø ½ ¨"));
}

TEST(NameRules, SplitExtension) {
    // In each row stem and ext join up to the name again, so a split loses nothing. The double
    // extension is recognised in lower case and needs something before it: "x.TAR.GZ" gives up
    // just ".GZ", and ".tar.gz" keeps ".tar" as its stem.
    const struct {
        const char *name, *stem, *ext;
    } cases[] = {
        {"report.final.PDF", "report.final", ".PDF"},
        {"backup.tar.gz", "backup", ".tar.gz"},
        {"archive.tar.gz", "archive", ".tar.gz"},
        {"notes.2024.txt", "notes.2024", ".txt"},
        {"video.mkv2000extra", "video.mkv2000extra", ""},
        {"README", "README", ""},
        {".profile", ".profile", ""},
        {"x.TAR.GZ", "x.TAR", ".GZ"},
        {"a.tar", "a", ".tar"},
        {".tar.gz", ".tar", ".gz"},
        {"name.", "name.", ""},
        {"r\u00e9sum\u00e9.d\u00f6c", "r\u00e9sum\u00e9.d\u00f6c", ""}, // extensions are ASCII only
        {"photo (2).jpg", "photo (2)", ".jpg"},
        {"r\u00e9sum\u00e9.pdf", "r\u00e9sum\u00e9", ".pdf"},
        // A prepended sign draws the dot after it into one character: no extension there.
        {"\u0600.txt", "\u0600.txt", ""},
        {"a\u0600.b.txt", "a\u0600.b", ".txt"},
    };
    for (const auto &c : cases) {
        const NameRules::Split split = NameRules::splitExtension(QString::fromUtf8(c.name));
        EXPECT_EQ(split.stem, QString::fromUtf8(c.stem)) << c.name;
        EXPECT_EQ(split.ext, QString::fromUtf8(c.ext)) << c.name;
    }
}

// Names of printable ASCII take a shorter way than the others: both ways
// agree on every name, checked against the same name behind a non-ASCII
// prefix (no name here starts with a dot, which a prefix would turn into a
// possible extension).
TEST(NameRules, SplitExtensionTakesBothWaysAlike) {
    // The long pieces have nine and ten letters, so joining them with single characters gives runs
    // on both sides of the longest accepted extension; eleven letters are refused in the
    // FileExtension test.
    const char *const pieces[] = {".", ".tar", ".TAR", "a", "Z", "9", "-", " ", "~", "abcdefghi", "abcdefghij"};
    std::mt19937 random(20261217);
    const QString prefix = QStringLiteral("\u00e9_");
    for (int n = 0; n < 20000; ++n) {
        QString name;
        const int count = 1 + int(random() % 6);
        for (int i = 0; i < count; ++i)
            name += QLatin1String(pieces[random() % std::size(pieces)]);
        if (name.startsWith(u'.')) continue;
        const NameRules::Split plain = NameRules::splitExtension(name);
        const NameRules::Split other = NameRules::splitExtension(prefix + name);
        // The prefix must show up in the stem alone; an extension that differed would mean the two
        // ways disagree about where the last part begins.
        ASSERT_EQ(prefix + plain.stem, other.stem) << qPrintable(name);
        ASSERT_EQ(plain.ext, other.ext) << qPrintable(name);
    }
}

// The result is lowered, has no dot and covers just the last part: "archive.tar.gz" gives "gz"
// here, while splitExtension gives ".tar.gz".
TEST(NameRules, FileExtension) {
    const std::pair<const char *, const char *> cases[] = {
        {"Photo.JPEG", "jpeg"}, {"archive.tar.gz", "gz"}, {"x.TAR.GZ", "gz"}, {"README", ""},
        {".hidden", ""},        {"a.abcdefghijk", ""},    {"a.tar", "tar"},
    };
    for (const auto &[name, ext] : cases)
        EXPECT_EQ(NameRules::fileExtension(QString::fromUtf8(name)), QString::fromUtf8(ext)) << name;
}

TEST(NameRules, Sanitize) {
    const QString fallback = QStringLiteral("sans-nom");
    // A forbidden character is replaced one for one, so seven of them give seven underscores,
    // while a run of blanks of any width shrinks to one space. Reserved device names are matched
    // against the whole stem in any case: "CON.txt" and "lpt9" get an underscore, "lpt10" and
    // "console.txt" do not.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("\\*?\"<>|"), QStringLiteral("_______")},
        {QStringLiteral(" . .  .. "), fallback},
        {QString(), fallback},
        {QStringLiteral(".hidden"), QStringLiteral("hidden")},
        {QStringLiteral("...x..."), QStringLiteral("x")},
        {QStringLiteral("name.  "), QStringLiteral("name")},
        {QStringLiteral("CON.txt"), QStringLiteral("_CON.txt")},
        {QStringLiteral("lpt9"), QStringLiteral("_lpt9")},
        {QStringLiteral("lpt10"), QStringLiteral("lpt10")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral("a\tb"), QStringLiteral("a_b")}, // controls go before blanks merge
        {QStringLiteral("a\nb"), QStringLiteral("a_b")},
        {QStringLiteral("nul\u0000x"), QStringLiteral("nul_x")},
        {QStringLiteral("a \u00a0\u2003\u3000 b"), QStringLiteral("a b")},
        {QStringLiteral("\u2002 lead and trail \u2002"), QStringLiteral("lead and trail")},
        {QStringLiteral("zero\u200bwidth\u202eflip\ufeff"), QStringLiteral("zero_width_flip_")},
        {QStringLiteral("\u0085\u009f"), QStringLiteral("__")},
        {cafeDecomposed, QStringLiteral("CAF\u00c9")}, // composed
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(NameRules::sanitize(name, fallback), expected) << name.toStdString();
    // A fallback is taken as it is.
    EXPECT_EQ(NameRules::sanitize(QStringLiteral("..."), QStringLiteral(" x ")), QStringLiteral(" x "));
}

TEST(NameRules, SanitizeCutsLongNamesBetweenCharacters) {
    const QString fallback = QStringLiteral("sans-nom");
    // 296 ASCII bytes + ".pdf" = 300 bytes.
    const QString ascii =
        NameRules::sanitize(repeated(QStringLiteral("a"), 296) + QStringLiteral(".pdf"), fallback);
    // The extension is kept and the stem pays for the cut: 255 - 4 leaves 251 of the 296 letters.
    // With one-byte letters the limit is reached exactly.
    EXPECT_EQ(NameRules::utf8Length(ascii), 255);
    EXPECT_TRUE(ascii.endsWith(QStringLiteral(".pdf")));

    // Two-byte letters, four-byte emoji and a letter with two combining marks:
    // none may be split.
    const QString clusters[] = {QStringLiteral("\u00e9"), QStringLiteral("\U0001F600"),
                                QStringLiteral("e\u0301\u0323"), QStringLiteral("\U0001F1EB\U0001F1F7")};
    // With 4 bytes for ".pdf", 251 remain for the stem: 125 two-byte letters (250), 62 emoji (248)
    // or 31 flags of 8 bytes (248).
    for (const QString &cluster : clusters) {
        const QString name = repeated(cluster, 150) + QStringLiteral(".pdf");
        const QString cut = NameRules::sanitize(name, fallback);
        EXPECT_LE(NameRules::utf8Length(cut), 255) << cluster.toStdString();
        EXPECT_TRUE(cut.endsWith(QStringLiteral(".pdf")));
        const QString stem = cut.chopped(4);
        // Cleaning also composes, so the unit is measured after it. The letter with two marks goes
        // in as three UTF-16 units and comes out as two, and the stem must be a whole number of
        // the latter.
        const QString unit = NameRules::sanitize(cluster, fallback);
        EXPECT_EQ(stem.size() % unit.size(), 0) << cluster.toStdString();
        EXPECT_EQ(stem, repeated(unit, int(stem.size() / unit.size())));
        EXPECT_GT(NameRules::utf8Length(cut) + NameRules::utf8Length(unit), 255); // nothing more would fit
    }
}

TEST(NameRules, SanitizeIsStableAndNeverLeavesADotOrABlankAtAnEnd) {
    const QString fallback = QStringLiteral("sans-nom");
    // A single character larger than the whole limit: a cut cannot keep part of it, so it has to
    // go entirely.
    const QString bigCluster = QStringLiteral("e") + repeated(QStringLiteral("\u0301"), 200); // 401 bytes
    const struct {
        const char *what;
        QString name;
        QString expected; // empty: only the properties are checked
    } cases[] = {
        {"dots between blanks", QStringLiteral(". . x"), QStringLiteral("x")},
        {"dots and blanks at both ends", QStringLiteral(" . .hidden. . "), QStringLiteral("hidden")},
        {"a long name whose cut ends in a blank", repeated(QStringLiteral("a"), 254) + QStringLiteral(" b"),
         repeated(QStringLiteral("a"), 254)},
        {"a long name whose cut ends in a dot",
         repeated(QStringLiteral("a"), 254) + QStringLiteral(".") + repeated(QStringLiteral("b"), 20),
         repeated(QStringLiteral("a"), 254)},
        {"a cut that leaves only the extension", bigCluster + QStringLiteral(".pdf"), QStringLiteral("pdf")},
        {"a cut that leaves a reserved stem", QStringLiteral("con ") + bigCluster, QStringLiteral("_con")},
        {"a cut that leaves nothing", bigCluster, fallback},
        {"ten thousand dots and blanks", repeated(QStringLiteral(". "), 5000) + QStringLiteral("x"),
         QStringLiteral("x")},
        {"dots and blanks of every width", QStringLiteral("\u3000.\u2002.x.\u00a0."), QStringLiteral("x")},
        {"blanks before an extension", repeated(QStringLiteral("a "), 200) + QStringLiteral(".txt"), {}},
        {"emoji and blanks", repeated(QStringLiteral("\U0001F600 ."), 100), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString once = NameRules::sanitize(c.name, fallback);
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(once, c.expected);
        }
        // Cleaning a clean name must change nothing; otherwise a name would drift each time it
        // passed through.
        EXPECT_EQ(NameRules::sanitize(once, fallback), once);
        EXPECT_LE(NameRules::utf8Length(once), NameRules::maxNameBytes);
        // An ASSERT, because front() and back() below must not be called on an empty string.
        ASSERT_FALSE(once.isEmpty());
        EXPECT_NE(once.front(), u'.');
        EXPECT_FALSE(once.back() == u'.' || once.back().isSpace()) << once.toStdString();
        // Names made from it inherit the same ends.
        for (const QString &derived :
             {NameRules::nextFree(once, [&](const QString &key) { return key == NameRules::key(once); }),
              NameRules::conflictCopyName(once, QStringLiteral(" . Mac . "), Date::fromSeconds(0),
                                          QTimeZone::utc())}) {
            // Being unchanged by sanitize also proves that the derived name fits the limit. For
            // 254 letters, adding " (2)" would give 258 bytes, so the stem has to give way.
            EXPECT_EQ(NameRules::sanitize(derived, fallback), derived);
            EXPECT_NE(derived.front(), u'.');
            EXPECT_FALSE(derived.back() == u'.' || derived.back().isSpace()) << derived.toStdString();
        }
    }
}

TEST(NameRules, LongHostileNamesCostLinearTime) {
    // Ten thousand characters of the kinds that make naive cleaning slow:
    // runs of dots and blanks, many dots, one huge character, long combining
    // sequences and many numbering suffixes. A call takes well under a
    // millisecond in a release build (bench_names); the bound here only
    // catches work that grows with the square of the length, under the
    // sanitizers of a debug build on a busy machine.
    const QString names[] = {
        repeated(QStringLiteral(". "), 5000),
        repeated(QStringLiteral("a."), 5000),
        QStringLiteral("e") + repeated(QStringLiteral("\u0301\u0316"), 5000),
        repeated(QStringLiteral("\U0001F1EB\U0001F1F7"), 2500),
        repeated(QStringLiteral(" (1)"), 2500),
        repeated(QStringLiteral("\u200b\t \u00a0"), 2500),
    };
    // A fixed instant; only the cost of building the conflict name matters here, not the date in
    // it.
    const Date at = Date::fromSeconds(1'700'000'000);
    for (const QString &name : names) {
        // One timer covers all four calls on a name, with the hostile text also used as the device
        // name. The stability check comes after the reading so that it does not count.
        QElapsedTimer timer;
        timer.start();
        const QString clean = NameRules::sanitize(name, QStringLiteral("sans-nom"));
        const QString taken = NameRules::key(name);
        (void)NameRules::nextFree(name, [&](const QString &key) { return key == taken; });
        (void)NameRules::conflictCopyName(name, name, at, QTimeZone::utc());
        EXPECT_LT(timer.elapsed(), 250) << name.left(8).toStdString();
        EXPECT_EQ(NameRules::sanitize(clean, QStringLiteral("sans-nom")), clean);
    }
}

TEST(NameRules, NextFree) {
    {
        // A free name comes back untouched, even with a leading blank and a question mark that
        // sanitize would change: nextFree numbers names but does not clean them.
        Taken taken{};
        EXPECT_EQ(NameRules::nextFree(QStringLiteral(" as is?"), taken.fn()), QStringLiteral(" as is?"));
    }
    {
        Taken taken{QStringLiteral("photo.jpg")};
        EXPECT_EQ(NameRules::nextFree(QStringLiteral("photo.jpg"), taken.fn()),
                  QStringLiteral("photo (2).jpg"));
        // The bare name is asked about first, then the first number, which is 2 since the
        // unnumbered name counts as 1.
        EXPECT_EQ(taken.asked,
                  (std::vector<QString>{QStringLiteral("photo.jpg"), QStringLiteral("photo (2).jpg")}));
    }
    {
        // An existing number is continued rather than given a second suffix: 7 is taken, 8 is
        // taken, 9 is free.
        Taken taken{QStringLiteral("photo (7).jpg"), QStringLiteral("photo (8).jpg")};
        EXPECT_EQ(NameRules::nextFree(QStringLiteral("photo (7).jpg"), taken.fn()),
                  QStringLiteral("photo (9).jpg"));
    }
    {
        Taken taken{QStringLiteral("photo.jpg")}; // keys are compared: Photo.JPG is taken
        // The comparison ignores case, but the answer keeps the capitals of the name that was
        // passed in.
        EXPECT_EQ(NameRules::nextFree(QStringLiteral("Photo.JPG"), taken.fn()),
                  QStringLiteral("Photo (2).JPG"));
        EXPECT_EQ(taken.asked.front(), QStringLiteral("photo.jpg"));
    }
    {
        Taken taken{QStringLiteral("Dossier")};
        EXPECT_EQ(NameRules::nextFree(QStringLiteral("Dossier"), taken.fn()), QStringLiteral("Dossier (2)"));
    }
    {
        // Arabic-Indic digits match \d but are not ASCII: counted as 1.
        const QString name = QStringLiteral("doc (\u0663).txt");
        // The suffix is still recognised and replaced, so the result is "doc (2).txt" and not the
        // old name with another number behind it.
        Taken taken{name};
        EXPECT_EQ(NameRules::nextFree(name, taken.fn()), QStringLiteral("doc (2).txt"));
    }
    {
        const QString name = QStringLiteral("doc (99999999999999999999).txt"); // beyond 64 bits: counted as 1
        Taken taken{name};
        EXPECT_EQ(NameRules::nextFree(name, taken.fn()), QStringLiteral("doc (2).txt"));
    }
}

TEST(NameRules, NextFreeFallsBackToAUuidPrefix) {
    const QRegularExpression uuidForm(QStringLiteral("^photo [0-9A-F]{8}\\.jpg$"));
    int calls = 0;
    // A predicate that refuses everything drives the count to its end. The count checked below
    // leaves no call for the UUID name, so that name is returned without being asked about.
    const QString exhausted = NameRules::nextFree(QStringLiteral("photo.jpg"), [&](const QString &) {
        ++calls;
        return true;
    });
    EXPECT_TRUE(uuidForm.match(exhausted).hasMatch()) << exhausted.toStdString();
    EXPECT_EQ(calls, 1 + 99'998); // the name, then 2 to 99 999

    // Both numbers leave no room to count on, so just the name itself is asked about. The second
    // is the largest signed 64-bit value, where adding one would overflow.
    for (const char *name : {"photo (99999).jpg", "photo (9223372036854775807).jpg"}) {
        calls = 0;
        const QString atOnce = NameRules::nextFree(QString::fromUtf8(name), [&](const QString &) {
            ++calls;
            return true;
        });
        EXPECT_TRUE(uuidForm.match(atOnce).hasMatch()) << atOnce.toStdString();
        EXPECT_EQ(calls, 1);
    }
}

TEST(NameRules, NextFreeKeepsLongNamesWithinTheLimit) {
    // The suffix " (2)" would bring 254 bytes to 258, so letters must go: 124 of them would still
    // make 248 + 8 = 256, and 123 make 254.
    const QString name = repeated(QStringLiteral("\u00e9"), 125) + QStringLiteral(".txt"); // 254 bytes
    Taken taken{name};
    const QString next = NameRules::nextFree(name, taken.fn());
    EXPECT_LE(NameRules::utf8Length(next), 255);
    EXPECT_TRUE(next.endsWith(QStringLiteral(" (2).txt"))) << next.toStdString();
}

TEST(NameRules, ConflictCopyName) {
    const QTimeZone paris("Europe/Paris");
    // Second 59 is chosen for the rounding case below: 0.9996 more gives 13:07:59.9996, which
    // rounding to milliseconds would turn into 13:08. In March Paris is one hour ahead of UTC,
    // hence 14.07 in the names.
    const Date at = Date::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(13, 7, 59), QTimeZone::utc()));
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("notes.txt"), QStringLiteral("MacBook"), at, paris),
              QStringLiteral("notes (conflit MacBook 2024-03-05 14.07).txt"));
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("notes.txt"), QStringLiteral("MacBook"), at,
                                          QTimeZone::utc()),
              QStringLiteral("notes (conflit MacBook 2024-03-05 13.07).txt"));
    // The minute is the one the instant falls in, never rounded up to the next.
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("notes.txt"), QStringLiteral("MacBook"),
                                          at.addingSeconds(0.9996), paris),
              QStringLiteral("notes (conflit MacBook 2024-03-05 14.07).txt"));
    // An empty device name is replaced by "appareil", and the suffix goes before the whole double
    // extension.
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("archive.tar.gz"), QString(), at, paris),
              QStringLiteral("archive (conflit appareil 2024-03-05 14.07).tar.gz"));
    // The device name is cleaned as well, since a slash or colon in it would otherwise end up in
    // the file name.
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("a"), QStringLiteral("Mac/Book:1"), at, paris),
              QStringLiteral("a (conflit Mac_Book_1 2024-03-05 14.07)"));

    // The device name is cut to 40 characters, counted as characters and not bytes: the 40 letters
    // kept here take 80 bytes.
    const QString device = repeated(QStringLiteral("\u00e9"), 60);
    EXPECT_EQ(NameRules::conflictCopyName(QStringLiteral("n.txt"), device, at, paris),
              QStringLiteral("n (conflit ") + repeated(QStringLiteral("\u00e9"), 40) +
                  QStringLiteral(" 2024-03-05 14.07).txt"));

    // The suffix takes 30 bytes and ".txt" 4, so 221 of the 250 letters stay and the total is
    // exactly 255. The stem is shortened, not the suffix, which tells the copies apart.
    const QString longStem = repeated(QStringLiteral("s"), 250);
    const QString copy =
        NameRules::conflictCopyName(longStem + QStringLiteral(".txt"), QStringLiteral("PC"), at, paris);
    EXPECT_EQ(NameRules::utf8Length(copy), 255);
    EXPECT_TRUE(copy.endsWith(QStringLiteral(" (conflit PC 2024-03-05 14.07).txt"))) << copy.toStdString();
}

TEST(NameRules, TextHelpers) {
    // "abé" takes 4 bytes; a limit of 3 falls inside the last letter, so that letter is dropped
    // whole and 2 bytes remain.
    EXPECT_EQ(NameRules::truncateToBytes(QStringLiteral("ab\u00e9"), 3), QStringLiteral("ab"));
    EXPECT_EQ(NameRules::truncateToBytes(QStringLiteral("abc"), 0), QString());
    // A negative limit acts like zero, so a caller that subtracts a suffix longer than its budget
    // gets an empty text.
    EXPECT_EQ(NameRules::truncateToBytes(QStringLiteral("abc"), -5), QString());
    // One character here means a letter with its marks, so asking for 1 returns two UTF-16 units;
    // asking for more than there are returns the whole text.
    EXPECT_EQ(NameRules::prefixCharacters(QStringLiteral("e\u0301a"), 1), QStringLiteral("e\u0301"));
    EXPECT_EQ(NameRules::prefixCharacters(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    // The emoji is two UTF-16 units but one code point, encoded in 4 bytes; counting the two
    // surrogates separately would give 6.
    EXPECT_EQ(NameRules::utf8Length(QStringLiteral("\U0001F600")), 4);
}
