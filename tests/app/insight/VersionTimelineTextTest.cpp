/*
 * Checks the texts a version's row in the timeline is made of: the size change since the version
 * before, the note and the origin. sizeChangeText looks for its predecessor in the whole list,
 * while noteText and originText need just the version, originText joining the author and the note.
 * Overflow and odd notes are covered beside the usual cases.
 */
#include "app/insight/VersionTimelineText.h"

#include "app/ui/Formatting.h"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::versiontimeline;

namespace {

// The default digest is shared, so two versions built without one count as equal content when
// their sizes match too.
VersionInfo numbered(qint64 seq, qint64 size, const QString &sha = QStringLiteral("s")) {
    VersionInfo v;
    v.id = QStringLiteral("id%1").arg(seq);
    v.seq = seq;
    v.size = size;
    v.sha256 = sha;
    return v;
}

} // namespace

TEST(VersionTimelineTextTest, SizeChangeAgainstTheVersionNumberedBefore) {
    const qint64 big = std::numeric_limits<qint64>::max();
    struct Case {
        const char *name;
        std::vector<VersionInfo> versions; // the version told is the first
        QString expected;
    };
    // The predecessor is found by number, not by place: 4 is followed by 2 in its list, yet 800 is
    // set against the 2000 of number 3, giving 1200 less. In the last two rows the subtraction
    // itself would overflow: big - (-big) for the size, and the lowest number minus one, which
    // would wrap round to big, a number that is in the list.
    const std::vector<Case> cases = {
        {"first version", {numbered(1, 10)}, QString()},
        {"predecessor deleted, older ones kept", {numbered(5, 10), numbered(3, 10)}, QString()},
        {"same size, same content",
         {numbered(2, 10, u"x"_qs), numbered(1, 10, u"x"_qs)},
         u" · identique à la précédente"_qs},
        {"same size, other content",
         {numbered(2, 10, u"x"_qs), numbered(1, 10, u"y"_qs)},
         u" · même taille"_qs},
        {"smaller",
         {numbered(4, 800), numbered(2, 1), numbered(3, 2000)},
         u" · \u2212"_qs + formatByteCount(1200)},
        {"larger", {numbered(2, 3000), numbered(1, 1000)}, u" · +"_qs + formatByteCount(2000)},
        {"a difference beyond 64 bits", {numbered(2, big), numbered(1, -big)}, QString()},
        {"the lowest number", {numbered(std::numeric_limits<qint64>::min(), 1), numbered(big, 2)}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sizeChangeText(c.versions.front(), c.versions), c.expected);
    }
}

TEST(VersionTimelineTextTest, NotesAndOrigins) {
    // A restoration note is translated only when all that follows the prefix is a number fitting
    // 64 bits. The number is parsed and printed again, so "07" becomes 7; anything else comes back
    // unchanged.
    const std::vector<std::pair<std::optional<QString>, QString>> notes = {
        {u"restored from version 7"_qs, u"restauration de la version 7"_qs},
        {u"restored from version 07"_qs, u"restauration de la version 7"_qs},
        {u"restored from version -3"_qs, u"restauration de la version -3"_qs},
        {u"restored from version "_qs, u"restored from version "_qs},
        {u"restored from version sept"_qs, u"restored from version sept"_qs},
        {u"restored from version 7 bis"_qs, u"restored from version 7 bis"_qs},
        {u"restored from version 99999999999999999999"_qs, u"restored from version 99999999999999999999"_qs},
        {u"Relu par Camille"_qs, u"Relu par Camille"_qs},
        {std::nullopt, QString()},
    };
    for (const auto &[note, text] : notes) {
        VersionInfo v = numbered(1, 1);
        v.note = note;
        EXPECT_EQ(noteText(v), text);
    }

    // Without an author, the version is told as received by a deposit link.
    VersionInfo deposit = numbered(1, 1);
    EXPECT_EQ(originText(deposit), u"Reçue par un lien de dépôt"_qs);
    deposit.note = QString();
    EXPECT_EQ(originText(deposit), u"Reçue par un lien de dépôt"_qs); // an empty note adds nothing
    VersionInfo mine = numbered(2, 1);
    // The last field marks the user's own version and wins over the name.
    mine.createdBy = VersionInfo::Author{std::nullopt, u"Camille"_qs, true};
    mine.note = u"restored from version 1"_qs;
    EXPECT_EQ(originText(mine), u"Par vous · restauration de la version 1"_qs);
    EXPECT_EQ(authorText(VersionInfo::Author{std::nullopt, u"Camille"_qs, false}), u"Par Camille"_qs);
    // With neither a name nor that mark, a general wording is used.
    EXPECT_EQ(authorText(VersionInfo::Author{}), u"Par un membre"_qs);
}
