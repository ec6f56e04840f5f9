/*
 * Checks the filter bar against the navigator that holds the filter. Data goes both ways: a
 * control writes its own criterion into the navigator's filter, and a filter set elsewhere is
 * shown by the controls without being written back, which the tests prove by counting signals. The
 * last tests cover the date arithmetic behind the date box, from a preset to a stored cut-off and
 * from a cut-off back to the nearest preset. The clock is set by hand, so cut-offs can be compared
 * exactly and made to age.
 */
#include "app/browser/BrowserWidgets.h"
#include "app/browser/FilterBar.h"
#include "core/store/LocalSearch.h"
#include "platform/Clock.h"
#include "tests/app/browser/MirrorFixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

// A fixed length holds only where clocks do not change, as in UTC; the Paris tests compare
// calendar times instead.
constexpr double day = 86400;

const QTimeZone paris(QByteArrayLiteral("Europe/Paris"));

// The offset is that of the given day, so the same clock time is one hour ahead of UTC in winter
// and two in summer.
Date parisTime(int y, int m, int d, int h, int min) {
    return Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min), paris));
}

class FilterBarTest : public MirrorTest {
protected:
    FilterBarTest() {
        nav().setSection(SidebarItem::drive);
        nav().setSearchText(QStringLiteral("rapport"));
        bar = std::make_unique<FilterBar>(&model, &nav());
        // In UTC a preset of 7 days is exactly 7 times 86400 seconds, whatever the zone of the
        // machine.
        bar->setTimeZone(QTimeZone::utc());
        bar->resize(1200, bar->height());
        bar->show();
    }

    // Picks an entry of a pop-up the way a person does: open it, click the row.
    static void choose(QComboBox *box, const QString &entry) {
        const int index = box->findText(entry);
        // findText gives -1 for an unknown entry. The assertion leaves only this helper, so the
        // calling test goes on after it.
        ASSERT_GE(index, 0) << entry.toStdString();
        box->showPopup();
        QAbstractItemView *view = box->view();
        const QModelIndex row = view->model()->index(index, 0);
        // A row outside the pop-up's viewport has no clickable place there, so it is brought into
        // view before its rectangle is read.
        view->scrollTo(row);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(row).center());
        // The pop-up must be gone before the next click, which it could otherwise take.
        QTRY_VERIFY(!view->isVisible());
    }
    const LocalSearch &filter() { return nav().filter(); }

    // Declared before the bar and so destroyed after it, since members go in reverse order.
    ManualTime time;
    std::unique_ptr<FilterBar> bar;
};

} // namespace

TEST_F(FilterBarTest, EveryControlWritesItsOwnFieldAndNothingElse) {
    // Each write to the filter emits once, so the count shows a control that writes twice or
    // writes for another.
    QSignalSpy writes(&nav(), &Navigator::filterChanged);

    choose(bar->typeBox(), QStringLiteral("PDF"));
    EXPECT_EQ(filter().category, FileCategory::pdf);
    EXPECT_EQ(writes.count(), 1);

    // Typed text is stored as typed; an emptied field stores nothing.
    QTest::keyClicks(bar->extensionField(), QStringLiteral(".PDF"));
    EXPECT_EQ(filter().fileExtension, QStringLiteral(".PDF"));
    bar->extensionField()->selectAll();
    QTest::keyClick(bar->extensionField(), Qt::Key_Backspace);
    // An empty string would be a criterion of its own; null means no criterion.
    EXPECT_EQ(filter().fileExtension, std::nullopt);

    writes.clear();
    choose(bar->dateBox(), QStringLiteral("7 derniers jours"));
    ASSERT_TRUE(filter().modifiedAfter);
    // The manual clock has not moved since the choice, so the cut-off can be checked to the
    // second.
    EXPECT_DOUBLE_EQ(filter().modifiedAfter->secondsSince1970, time->now().secondsSince1970 - 7 * day);
    choose(bar->dateBox(), QStringLiteral("À toute date"));
    EXPECT_EQ(filter().modifiedAfter, std::nullopt);

    // Sizes are decimal; "Toute taille" stores nothing, and the bar never sets a maximum.
    choose(bar->sizeBox(), QStringLiteral("Plus de 1 Mo"));
    EXPECT_EQ(filter().minSize, 1'000'000);
    choose(bar->sizeBox(), QStringLiteral("Plus de 1 Go"));
    EXPECT_EQ(filter().minSize, 1'000'000'000);
    choose(bar->sizeBox(), QStringLiteral("Toute taille"));
    EXPECT_EQ(filter().minSize, std::nullopt);
    EXPECT_EQ(filter().maxSize, std::nullopt);
    // Two choices of date and three of size since the spy was cleared.
    EXPECT_EQ(writes.count(), 5);

    QTest::mouseClick(bar->starredButton(), Qt::LeftButton);
    EXPECT_TRUE(filter().starredOnly);

    // Nothing else moved meanwhile.
    EXPECT_EQ(filter().category, FileCategory::pdf);
    // The searched text is kept by the navigator beside the filter, so the filter's own text stays
    // empty.
    EXPECT_EQ(filter().text, QString());
    EXPECT_EQ(nav().searchText(), QStringLiteral("rapport"));
}

TEST_F(FilterBarTest, SharedTakesASnapshotOfTheSharedItems) {
    model.setSharedIDs({QStringLiteral("a"), QStringLiteral("b")});
    QTest::mouseClick(bar->sharedButton(), Qt::LeftButton);
    EXPECT_EQ(filter().onlyIDs, (QSet<QString>{"a", "b"}));
    EXPECT_TRUE(bar->sharedButton()->isChecked());

    // A link made afterwards does not join until the toggle is switched off and on.
    model.setSharedIDs({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(filter().onlyIDs, (QSet<QString>{"a", "b"}));
    QTest::mouseClick(bar->sharedButton(), Qt::LeftButton);
    // Off is the absence of a set, which differs from the empty set further down, where the toggle
    // is on.
    EXPECT_EQ(filter().onlyIDs, std::nullopt);
    QTest::mouseClick(bar->sharedButton(), Qt::LeftButton);
    EXPECT_EQ(filter().onlyIDs, (QSet<QString>{"a", "b", "c"}));

    // No active link: an empty set, still shown as on.
    model.setSharedIDs({});
    // The toggle is on at this point: the first click switches it off, the second switches it on
    // and takes the new, empty snapshot.
    QTest::mouseClick(bar->sharedButton(), Qt::LeftButton);
    QTest::mouseClick(bar->sharedButton(), Qt::LeftButton);
    EXPECT_EQ(filter().onlyIDs, QSet<QString>());
    EXPECT_TRUE(bar->sharedButton()->isChecked());
}

TEST_F(FilterBarTest, WholeDriveOnlyInsideAFolderOfTheDriveAndClearKeepsIt) {
    struct Case {
        SidebarItem section;
        std::optional<QString> folder;
        bool shown;
    };
    const QString folder = add(QStringLiteral("f"), QStringLiteral("Photos")).id;
    const Case cases[] = {
        {SidebarItem::drive, std::nullopt, false},
        {SidebarItem::drive, folder, true},
        {SidebarItem::recent, std::nullopt, false},
        {SidebarItem::favorites, std::nullopt, false},
        {SidebarItem::trash, std::nullopt, false},
    };
    for (const Case &c : cases) {
        nav().setSection(c.section);
        if (c.folder) nav().navigate(c.folder, Navigator::Direction::deeper);
        // isVisible is true only if the parents are shown as well, which is why the fixture shows
        // the bar.
        EXPECT_EQ(bar->everywhereButton()->isVisible(), c.shown) << int(c.section);
    }

    nav().navigate(folder, Navigator::Direction::deeper);
    // Nothing has touched this setting so far, so it is on from the start and the click below
    // switches it off.
    ASSERT_TRUE(nav().searchEverywhere());
    EXPECT_TRUE(bar->everywhereButton()->isChecked());
    QTest::mouseClick(bar->everywhereButton(), Qt::LeftButton);
    EXPECT_FALSE(nav().searchEverywhere());

    // "Effacer": every criterion and the search text go; the whole-drive toggle stays as it is.
    nav().setSearchText(QStringLiteral("rapport"));
    // The filter gets a text of its own, so that clearing is seen to empty both this one and the
    // navigator's search text.
    LocalSearch set(QStringLiteral("mot"));
    set.category = FileCategory::image;
    set.starredOnly = true;
    set.minSize = 5;
    nav().setFilter(set);
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(filter().isEmpty());
    EXPECT_EQ(filter().text, QString());
    EXPECT_EQ(nav().searchText(), QString());
    EXPECT_FALSE(nav().isSearching());
    // Still off from the click above: clearing did not put it back to its initial value.
    EXPECT_FALSE(nav().searchEverywhere());
}

TEST_F(FilterBarTest, ShowingAFilterSetElsewhereWritesNothing) {
    LocalSearch set(QStringLiteral("mot"));
    set.category = FileCategory::sheet;
    set.fileExtension = QStringLiteral("xlsx");
    // Exactly 30 days back, and below exactly 100 MB, so both boxes have a preset that matches.
    set.modifiedAfter = time->now().addingSeconds(-30 * day);
    set.minSize = 100'000'000;
    set.starredOnly = true;
    // An empty set, not null: it must show the shared toggle as on.
    set.onlyIDs = QSet<QString>{};
    // The spies are in place before the filter is set, so the count includes that one write.
    QSignalSpy writes(&nav(), &Navigator::filterChanged);
    QSignalSpy everywhere(&nav(), &Navigator::searchEverywhereChanged);
    QSignalSpy text(&nav(), &Navigator::searchTextChanged);
    nav().setFilter(set);

    EXPECT_EQ(bar->typeBox()->currentText(), QStringLiteral("Feuilles de calcul"));
    EXPECT_EQ(bar->extensionField()->text(), QStringLiteral("xlsx"));
    EXPECT_EQ(bar->dateBox()->currentText(), QStringLiteral("30 derniers jours"));
    EXPECT_EQ(bar->sizeBox()->currentText(), QStringLiteral("Plus de 100 Mo"));
    EXPECT_TRUE(bar->starredButton()->isChecked());
    EXPECT_TRUE(bar->sharedButton()->isChecked());
    EXPECT_EQ(writes.count(), 1); // the write above, none from the bar
    EXPECT_EQ(everywhere.count(), 0);
    EXPECT_EQ(text.count(), 0);
    EXPECT_EQ(filter().fileExtension, QStringLiteral("xlsx"));

    // The section change that clears the filter clears what the bar shows.
    nav().setSection(SidebarItem::recent);
    EXPECT_EQ(bar->typeBox()->currentText(), QStringLiteral("Tous les types"));
    EXPECT_EQ(bar->extensionField()->text(), QString());
    EXPECT_EQ(bar->dateBox()->currentText(), QStringLiteral("À toute date"));
    EXPECT_FALSE(bar->starredButton()->isChecked());
}

TEST_F(FilterBarTest, StoredCutOffShowsTheNearestPresetAsItAges) {
    choose(bar->dateBox(), QStringLiteral("7 derniers jours"));
    const std::optional<Date> stored = filter().modifiedAfter;
    // Twelve days later the same cut-off lies 19 days back: "30 derniers jours".
    time->advance(12 * day);
    // Only the clock has changed, not the filter, so no signal reaches the bar. Being shown again
    // makes it choose its preset anew.
    bar->hide();
    bar->show();
    // 19 days are 12 away from 7 but 11 away from 30.
    EXPECT_EQ(bar->dateBox()->currentText(), QStringLiteral("30 derniers jours"));
    // Showing another preset must not rewrite the cut-off, or the filter would widen by itself as
    // time goes by.
    EXPECT_EQ(filter().modifiedAfter, stored);

    struct Case {
        std::optional<double> daysBack;
        // In days, with 0 for no cut-off.
        int preset;
    };
    // The nearest preset wins, and the smaller one on a tie: 4 is 3 away from both 1 and 7 and
    // gives 1. The switches lie at 18 and 19 (11 against 12, then 12 against 11) and at 197 and
    // 198. A cut-off of now or in the future gives 1, never 0. 4.99 counts as 4 whole days;
    // unrounded it would be nearer to 7.
    const Case cases[] = {
        {std::nullopt, 0}, {0, 1},   {-3, 1},    {-4000, 1}, {1, 1},     {4, 1},   {5, 7},
        {18, 7},           {19, 30}, {197, 30},  {198, 365}, {365, 365}, {4000, 365},
        {4.99, 1}, // 4 whole days and most of a fifth
    };
    const Date now = time->now();
    for (const Case &c : cases) {
        const std::optional<Date> after =
            c.daysBack ? std::optional<Date>(now.addingSeconds(-*c.daysBack * day)) : std::nullopt;
        EXPECT_EQ(FilterBar::datePreset(after, now, QTimeZone::utc()), c.preset) << c.daysBack.value_or(-1);
    }
}

TEST_F(FilterBarTest, CalendarDaysAbsorbDaylightSavingAndCountWholeDays) {
    // Without time zone data on the system the zone would be invalid and the times below
    // meaningless.
    ASSERT_TRUE(paris.isValid());
    // Spring forward in Paris on 31 March 2024: "Aujourd’hui" is the same clock time yesterday, 23 hours back.
    const Date sunday = parisTime(2024, 3, 31, 12, 0);
    EXPECT_EQ(FilterBar::presetCutoff(1, sunday, paris), parisTime(2024, 3, 30, 12, 0));
    // Noon on Saturday is 11:00 UTC and noon on Sunday 10:00 UTC, as the offset grew by an hour in
    // between.
    EXPECT_DOUBLE_EQ(sunday.secondsSince(*FilterBar::presetCutoff(1, sunday, paris)), 23 * 3600);
    EXPECT_EQ(FilterBar::presetCutoff(7, sunday, paris), parisTime(2024, 3, 24, 12, 0));
    EXPECT_EQ(FilterBar::presetCutoff(0, sunday, paris), std::nullopt);

    // Whole days, not midnights: 23:30 to 00:30 the next night is no day.
    struct Case {
        Date stored;
        Date now;
        qint64 days;
    };
    // Days are counted on the local clock and rounded down. Noon to noon across the change is 1
    // day although only 23 hours pass, and one minute less is 0. Rounding also goes down for a
    // cut-off in the future: one day and one minute ahead gives -2, not -1.
    const Case cases[] = {
        {parisTime(2024, 3, 30, 23, 30), parisTime(2024, 3, 31, 0, 30), 0},
        {parisTime(2024, 3, 30, 12, 0), parisTime(2024, 3, 31, 11, 59), 0},
        {parisTime(2024, 3, 30, 12, 0), parisTime(2024, 3, 31, 12, 0), 1},
        {parisTime(2024, 3, 24, 12, 0), parisTime(2024, 3, 31, 12, 0), 7},
        {parisTime(2024, 4, 2, 12, 0), parisTime(2024, 3, 31, 12, 0), -2},
        {parisTime(2024, 4, 1, 12, 1), parisTime(2024, 3, 31, 12, 0), -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FilterBar::wholeDays(c.stored, c.now, paris), c.days)
            << c.stored.secondsSince1970 << " → " << c.now.secondsSince1970;

    // A clock that gives no date: nothing is stored and nothing is counted.
    const Date nowhere = Date::fromSeconds(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(FilterBar::presetCutoff(1, nowhere, paris), std::nullopt);
    EXPECT_EQ(FilterBar::wholeDays(sunday, nowhere, paris), 0);
    // The bar reads the clock when the entry is chosen, so the choice below has no date to start
    // from and the cut-off stays null.
    time->setNow(nowhere);
    choose(bar->dateBox(), QStringLiteral("Aujourd’hui"));
    EXPECT_EQ(filter().modifiedAfter, std::nullopt);
}
