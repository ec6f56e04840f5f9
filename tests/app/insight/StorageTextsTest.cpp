/*
 * Checks the figures and French sentences of the storage screen by calling the helpers of the
 * storage namespace directly, with no server, model or widget. Small builders make the files,
 * kinds and days that the cases pass in. The tests pin the edges: totals that would overflow, zero
 * divisors, ties in a sorted list, and days that differ between UTC and local time. Expected sizes
 * go through formatByteCount, so the tests fix the sentence around a size and leave the format of
 * the number to that function.
 */
#include "app/insight/StorageTexts.h"

#include "app/ui/Formatting.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace nubo;

namespace {

NextFile file(const QString &name, qint64 size = 1) {
    NextFile f;
    f.id = name;
    f.name = name;
    f.size = size;
    return f;
}

StorageOverview::Kind kind(const char *key, qint64 bytes) {
    StorageOverview::Kind k;
    k.kind = QString::fromLatin1(key);
    k.bytes = bytes;
    return k;
}

StorageOverview::Day day(const QString &date, qint64 bytes, qint64 versions = 1) {
    StorageOverview::Day d;
    d.date = date;
    d.bytes = bytes;
    d.versions = versions;
    return d;
}

} // namespace

// The key comes from the last extension and ignores case: "a.PNG" is an image, and "a.tar.gz" is
// judged by "gz". A name without a dot, one ending in a dot and an unlisted extension all fall
// back to "other".
TEST(StorageTexts, KindByExtension) {
    const std::pair<const char *, const char *> cases[] = {
        {"a.PNG", "image"}, {"a.tif", "image"},    {"a.pdf", "pdf"},    {"a.key", "document"},
        {"a.tsv", "sheet"}, {"a.webm", "video"},   {"a.aiff", "audio"}, {"a.tar.gz", "archive"},
        {"a.yml", "text"},  {"Makefile", "other"}, {"a.", "other"},     {"a.exe", "other"},
    };
    for (const auto &[name, key] : cases)
        EXPECT_EQ(storage::kindKey(file(QString::fromUtf8(name))), QString::fromLatin1(key)) << name;
}

TEST(StorageTexts, FiguresSaturateAndNeverDivideByZero) {
    // Use beyond the quota gives 0, not -20. With a negative use, a plain subtraction from the
    // largest qint64 would overflow, so the result stays at that maximum.
    EXPECT_EQ(storage::available(120, 100), 0);
    EXPECT_EQ(storage::available(40, 100), 60);
    EXPECT_EQ(storage::available(-5, std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
    // The total of no kinds is 1, so it can serve as a divisor. The next case adds 10 to the
    // largest value and must saturate instead of wrapping to a negative total.
    EXPECT_EQ(storage::kindTotal({}), 1);
    EXPECT_EQ(storage::kindTotal({kind("a", std::numeric_limits<qint64>::max()), kind("b", 10)}),
              std::numeric_limits<qint64>::max());
    // A tiny kind still gets 3; widths share what the gaps leave.
    const auto widths = storage::segmentWidths({kind("image", 998), kind("pdf", 2)}, 104);
    ASSERT_EQ(widths.size(), 2u);
    // One gap takes 4 of the 104, which leaves 100 to share: 998/1000 gives 99.8. The other share
    // would be 0.2 and is raised to 3; the wide segment does not shrink to make up for it.
    EXPECT_DOUBLE_EQ(widths[0], 99.8);
    EXPECT_DOUBLE_EQ(widths[1], 3);
    EXPECT_TRUE(storage::segmentWidths({}, 100).empty());
    // A zero whole gives 0 rather than infinity, and 50 of 10 is capped at 1.
    EXPECT_DOUBLE_EQ(storage::fraction(5, 0), 0);
    EXPECT_DOUBLE_EQ(storage::fraction(50, 10), 1);
}

TEST(StorageTexts, FolderOrderIsStableAndCut) {
    std::vector<StorageFolder::Child> children;
    for (const auto &[id, bytes] :
         std::vector<std::pair<QString, qint64>>{{"a", 5}, {"b", 9}, {"c", 5}, {"d", 1}}) {
        StorageFolder::Child child;
        child.folder.id = id;
        child.bytes = bytes;
        children.push_back(child);
    }
    QStringList order;
    for (const auto &child : storage::largestChildren(children, 3))
        order << child.folder.id;
    // "a" and "c" tie at 5 bytes and keep their input order; the limit of 3 then drops "d".
    EXPECT_EQ(order, (QStringList{"b", "a", "c"}));
    StorageFolder folder;
    folder.children = children;
    folder.direct.bytes = 20;
    // The scale is the largest single figure: the folder's own 20 bytes beat the biggest child's
    // 9. An empty folder gives 1, again usable as a divisor.
    EXPECT_EQ(storage::folderScale(folder), 20);
    EXPECT_EQ(storage::folderScale(StorageFolder{}), 1);
}

TEST(StorageTexts, GrowthSlotsFollowTheLocalCalendar) {
    // The C library rereads TZ only through tzset, so both calls are needed for the local calendar
    // to change.
    qputenv("TZ", "America/New_York");
    tzset();
    // 01:30 UTC on 10 March is still 9 March in New York.
    const Date now = Date::fromQDateTime(QDateTime(QDate(2026, 3, 10), QTime(1, 30), QTimeZone::utc()));
    const auto growth =
        storage::growthSlots({day("2026-03-09", 100), day("2026-03-09T23:00:00Z", 5),
                              day("2026-03-10T02:00:00Z", 7), day("hier", 3), day("2025-01-01", 1000)},
                             now);
    // The zone is set to UTC before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would otherwise leave New York time to the tests that follow.
    qputenv("TZ", "UTC");
    tzset();
    // Today and the 90 days before it make 91 slots: 9 March 2026 less 90 days is 9 December 2025.
    ASSERT_EQ(growth.days.size(), 91);
    EXPECT_EQ(growth.days.front(), QDate(2025, 12, 9));
    EXPECT_EQ(growth.days.back(), QDate(2026, 3, 9));
    // The plain day, the evening moment, the unreadable date (now), and the
    // next UTC day's early hours that are still 9 March here all add up.
    EXPECT_EQ(growth.bytes.back(), 100 + 5 + 7 + 3);
    // Summing every slot shows that the 1000 bytes of 2025 were dropped, not pushed into the first
    // slot.
    qint64 sum = 0;
    for (qint64 b : growth.bytes)
        sum += b;
    EXPECT_EQ(sum, 115); // the day outside the domain is not drawn
}

TEST(StorageTexts, GrowthSummaryAndDuplicateTexts) {
    EXPECT_EQ(storage::growthSummary({day("2026-03-01", 1000, 3)}),
              formatByteCount(1000) +
                  " ajoutés en 1 jour d’activité (3 versions). Seuls les jours avec des ajouts "
                  "ont une barre.");
    // Each entry counts as one day even if its date cannot be read, and the versions add up: 1 + 1
    // = 2.
    EXPECT_TRUE(
        storage::growthSummary({day("a", 1), day("b", 1)}).contains(" en 2 jours d’activité (2 versions)"));

    StorageOverview::Duplicates summary;
    // In French, zero takes the singular, so the plural starts at 2.
    for (const auto &[groups, text] : std::vector<std::pair<qint64, QString>>{
             {0, "0 groupe · "}, {1, "1 groupe · "}, {2, "2 groupes · "}}) {
        summary.groups = groups;
        EXPECT_EQ(storage::duplicatesHeader(false, summary), text + formatByteCount(0) + " en copies");
    }
    EXPECT_EQ(storage::duplicatesHeader(true, summary), "Images redimensionnées, réencodées ou converties.");

    DuplicateGroup group;
    EXPECT_EQ(storage::duplicateGroupTitle(false, group), "0 copies de " + formatByteCount(0));
    group.files = {file("a", 40), file("b", 40)};
    // The group's own size is still unset here, so the text takes the 40 bytes from its files.
    // Once size is 2000, as below, it wins over the files.
    EXPECT_EQ(storage::duplicateGroupTitle(false, group), "2 copies de " + formatByteCount(40));
    group.size = 2000;
    group.distinctNames = true;
    EXPECT_EQ(storage::duplicateGroupTitle(false, group),
              "2 copies de " + formatByteCount(2000) + " sous des noms différents");
    // For similar images only the count is told; the size and the differing names set above are
    // ignored.
    EXPECT_EQ(storage::duplicateGroupTitle(true, group), "2 images proches");
    // Eight groups count as shown, so the sentence starts with the ninth: 20 - 8 = 12.
    EXPECT_EQ(storage::remainingGroups(8), "");
    EXPECT_EQ(storage::remainingGroups(9), "1 autres groupes.");
    EXPECT_EQ(storage::remainingGroups(20), "12 autres groupes.");
}

TEST(StorageTexts, Banners) {
    // The part about kept copies appears only when its count is not zero.
    EXPECT_EQ(storage::freedBanner({0, 0}),
              "0 copie(s) locale(s) retirée(s). Rien n’a été supprimé de Nubo.");
    EXPECT_EQ(storage::freedBanner({3, 2}),
              "3 copie(s) locale(s) retirée(s), 2 conservée(s). Rien n’a été supprimé de Nubo.");
    EXPECT_TRUE(
        storage::trashedBanner("x.png").endsWith(" est dans la corbeille : vous pouvez l’en ressortir."));
    // 1000.5 is not a whole number of bytes and gets an empty label. 1001 reads the same as 1000,
    // so a zero-width space makes the two strings differ without any visible change.
    const QStringList labels = storage::byteAxisLabels({0, 1000, 1000.5, 1001});
    EXPECT_EQ(labels[0], formatByteCount(0));
    EXPECT_EQ(labels[2], "");
    EXPECT_EQ(labels[3], formatByteCount(1001) + QChar(0x200B)); // "1 Ko" twice
}
