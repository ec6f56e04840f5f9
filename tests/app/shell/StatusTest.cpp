/*
 * Checks how a sync status and a storage quota turn into texts, symbols, colours and bars. Tables
 * of inputs and expected results cover the text functions and the icon, including the order in
 * which competing states win. The footer tests send the same kind of values through the model, so
 * they also cover the way from setStatus() or setQuota() to the widget. Relative dates run on a
 * manual clock, and the motion test changes shared settings that it sets again at the end.
 */
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellWidgets.h"
#include "app/shell/SidebarFooter.h"
#include "app/shell/SyncStatusIcon.h"
#include "app/shell/SyncStatusText.h"
#include "app/ui/Appearance.h"
#include "app/ui/Formatting.h"
#include "app/ui/TextBlock.h"
#include "core/model/Listing.h"
#include "sync/SyncStatus.h"
#include "tests/app/support/AppTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

// The counts come in the order running, queued, pending, conflicts: status(phase, 0, 3, 4, 2) has
// 3 queued transfers, 4 pending operations and 2 open conflicts.
SyncStatus status(SyncPhase phase, int running = 0, int queued = 0, int pending = 0, int conflicts = 0) {
    SyncStatus s;
    s.phase = std::move(phase);
    s.transfers.running = running;
    s.transfers.queued = queued;
    s.pendingOperations = pending;
    s.openConflicts = conflicts;
    return s;
}

} // namespace

TEST(SyncStatusTexts, DetailTextPerPhaseAndCounts) {
    // When idle, transfers win over pending operations, and these over conflicts: 0, 3, 4, 2 reads
    // "3 transferts". Running and queued are added, so two values of 2147483647 must give
    // 4294967294, more than an int can hold. Outside idle the phase decides, and offline alone
    // adds the pending count.
    const struct {
        SyncStatus status;
        const char *text;
    } cases[] = {
        {status(SyncPhase::idle()), "À jour"},
        {status(SyncPhase::idle(), 1), "1 transfert en cours"},
        {status(SyncPhase::idle(), 0, 1), "1 transfert en cours"},
        {status(SyncPhase::idle(), 1, 1), "2 transferts en cours"},
        {status(SyncPhase::idle(), 0, 3, 4, 2), "3 transferts en cours"},
        {status(SyncPhase::idle(), 0, 0, 1), "1 opération(s) en attente"},
        {status(SyncPhase::idle(), 0, 0, 7, 2), "7 opération(s) en attente"},
        {status(SyncPhase::idle(), 0, 0, 0, 1), "1 conflit à régler"},
        {status(SyncPhase::idle(), 0, 0, 0, 2), "2 conflits à régler"},
        {status(SyncPhase::syncing(), 5, 5, 5, 5), "Synchronisation…"},
        {status(SyncPhase::offline()), "Hors ligne"},
        {status(SyncPhase::offline(), 0, 0, 3), "Hors ligne · 3 en attente"},
        {status(SyncPhase::paused()), "Synchronisation en pause"},
        {status(SyncPhase::needsLogin()), "Reconnexion requise"},
        {status(SyncPhase::error(QStringLiteral("disque plein"))), "Erreur de synchronisation"},
        // Counts at the top of their range add up without wrapping.
        {status(SyncPhase::idle(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()),
         "4294967294 transferts en cours"},
    };
    for (const auto &c : cases) EXPECT_EQ(syncStatusDetailText(c.status), QString::fromUtf8(c.text)) << c.text;
}

TEST(SyncStatusTexts, ShortTextPrefersTheErrorUnlessIdle) {
    // The manual clock has to be in place before the time is read, so that the date below and the
    // text's "now" come from the same source.
    ManualTime time;
    const Date now = Clock::shared()->now();
    SyncStatus s;
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("Jamais synchronisé"));
    // 300 seconds back gives the "5 minutes" of the next line.
    s.lastSync = Date::fromSeconds(now.secondsSince1970 - 300);
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("Dernière synchronisation il y a 5 minutes"));
    // An old error while idle is ignored; in any other phase it is the text, as sent.
    s.lastError = QStringLiteral("<b>Serveur</b> & co [*]");
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("Dernière synchronisation il y a 5 minutes"));
    s.phase = SyncPhase::offline();
    // The message is passed on unchanged, with its markup characters. Whoever displays it has to
    // treat it as plain text.
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("<b>Serveur</b> & co [*]"));
    s.phase = SyncPhase::syncing();
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("<b>Serveur</b> & co [*]"));
    // The relative date follows the kit's clock.
    s.lastError.reset();
    // The last sync is now 300 + 3600 = 3900 seconds ago. That is 65 minutes, shown as 1 hour.
    time->advance(3600);
    EXPECT_EQ(syncStatusShortText(s), QStringLiteral("Dernière synchronisation il y a 1 heure"));
}

TEST(SyncStatusIconTest, SymbolColourAndPulsePerState) {
    // When idle, a running transfer wins over conflicts, and conflicts win over queued transfers
    // and pending operations. Queued transfers alone still show the check mark. The pulse is
    // decided apart from the symbol: offline with one running transfer shows the struck-out cloud
    // and pulses.
    const struct {
        SyncStatus status;
        const char *symbol;
        const ThemeColor *color;
        bool pulses;
    } cases[] = {
        {status(SyncPhase::idle(), 1), "arrow.triangle.2.circlepath", &NBOTheme::accent(), true},
        {status(SyncPhase::idle(), 1, 0, 0, 3), "arrow.triangle.2.circlepath", &NBOTheme::accent(), true},
        {status(SyncPhase::idle(), 0, 3, 0, 1), "exclamationmark.triangle", &NBOTheme::warning(), false},
        {status(SyncPhase::idle(), 0, 0, 2, 1), "exclamationmark.triangle", &NBOTheme::warning(), false},
        {status(SyncPhase::idle(), 0, 3), "checkmark.icloud", &NBOTheme::success(), false},
        {status(SyncPhase::syncing()), "arrow.triangle.2.circlepath", &NBOTheme::accent(), true},
        {status(SyncPhase::offline(), 1), "icloud.slash", &NBOTheme::textSecondary(), true},
        {status(SyncPhase::paused()), "pause.circle", &NBOTheme::textSecondary(), false},
        {status(SyncPhase::needsLogin()), "person.crop.circle.badge.exclamationmark", &NBOTheme::warning(), false},
        {status(SyncPhase::error(QStringLiteral("x"))), "exclamationmark.icloud", &NBOTheme::warning(), false},
    };
    for (const auto &c : cases) {
        SyncStatusIcon icon(c.status, 16);
        EXPECT_EQ(icon.symbol(), QString::fromUtf8(c.symbol)) << c.symbol;
        EXPECT_EQ(icon.color().resolved(), c.color->resolved()) << c.symbol;
        // Asked of the look, not of the icon: whether an icon really pulses also depends on the
        // motion settings, which the next test covers.
        EXPECT_EQ(syncStatusLook(c.status).pulses, c.pulses) << c.symbol;
        // Every symbol of the table draws something.
        EXPECT_FALSE(icon.grab().toImage().isNull());
        EXPECT_TRUE(icon.accessibleName().isEmpty());
    }
}

TEST(SyncStatusIconTest, NoPulseUnderReducedMotion) {
    // Both settings must allow motion before the icon can pulse, so the test sets them itself and
    // does not rely on what it finds.
    NBOTheme::Motion::setAnimationsEnabled(true);
    Appearance::shared()->setReduceMotionOverride(false);
    SyncStatusIcon icon(status(SyncPhase::syncing()), 16);
    icon.show();
    EXPECT_TRUE(icon.isPulsing());
    icon.setStatus(status(SyncPhase::idle()));
    EXPECT_FALSE(icon.isPulsing());
    Appearance::shared()->setReduceMotionOverride(true);
    // An idle status with running transfers has a pulsing look, as the table above shows, so only
    // the reduced motion setting can hold it still here.
    icon.setStatus(status(SyncPhase::idle(), 2));
    EXPECT_FALSE(icon.isPulsing());
    // These settings are shared by the whole process. The override is removed and animations are
    // switched off so that later tests do not inherit this one's values.
    Appearance::shared()->setReduceMotionOverride(std::nullopt);
    NBOTheme::Motion::setAnimationsEnabled(false);
}

// ---- the sidebar footer ----

class FooterTest : public ::testing::Test {
protected:
    // The footer is given a size and shown because the tests click its buttons, which need a place
    // on screen.
    FooterTest()
        : model(env.environment)
        , footer(&model, model.nav()) {
        footer.resize(224, 80);
        footer.show();
    }

    // Each call starts from a new SyncStatus, so nothing is left over from the case before. The
    // values go through the model, as they do for a real sync.
    void setSpeed(double speed, qint64 bytesLeft, int running, int queued = 0) {
        SyncStatus s;
        s.transfers.speed = speed;
        s.transfers.bytesLeft = bytesLeft;
        s.transfers.running = running;
        s.transfers.queued = queued;
        model.setStatus(s);
    }

    TestEnvironment env;
    AppModel model;
    SidebarFooter footer;
};

TEST_F(FooterTest, SpeedLineAppearsAboveOneKibibytePerSecond) {
    // The limit itself does not count: 1024 shows nothing, 1025 shows the speed. The time is the
    // bytes left divided by the speed, 10,000,000 / 1025 or about 9756 seconds, and needs a
    // running transfer and bytes left. The largest byte count gives about 9e15 seconds, which must
    // still format without overflowing.
    const struct {
        double speed;
        qint64 bytesLeft;
        int running;
        int queued;
        QString text;
    } cases[] = {
        {1024, 10'000'000, 1, 0, {}},
        {1025, 0, 1, 0, formatSpeed(1025)},
        {1025, 10'000'000, 1, 0, formatSpeed(1025) + QStringLiteral(" · ") + formatDuration(10'000'000 / 1025.0)},
        // Queued only: the speed without a time.
        {2'000'000, 10'000'000, 0, 3, formatSpeed(2'000'000)},
        // A speed that is no number reads as none; a tiny one still gives a bounded time.
        {std::nan(""), 10, 1, 0, {}},
        {std::numeric_limits<double>::infinity(), 10, 1, 0, {}},
        {1025, std::numeric_limits<qint64>::max(), 1, 0,
         formatSpeed(1025) + QStringLiteral(" · ") + formatDuration(double(std::numeric_limits<qint64>::max()) / 1025)},
    };
    for (const auto &c : cases) {
        setSpeed(c.speed, c.bytesLeft, c.running, c.queued);
        EXPECT_EQ(footer.speedText(), c.text) << c.speed << " " << c.bytesLeft;
    }
}

TEST_F(FooterTest, StatusButtonShowsTheDetailAndOpensTransfers) {
    model.setStatus(status(SyncPhase::idle(), 2, 3));
    // Two running and three queued transfers are counted together.
    EXPECT_EQ(footer.detailText(), QStringLiteral("5 transferts en cours"));
    EXPECT_EQ(footer.statusIcon()->symbol(), QStringLiteral("arrow.triangle.2.circlepath"));
    EXPECT_EQ(footer.statusButton()->toolTip(), plainToolTip(QStringLiteral("Jamais synchronisé")));
    EXPECT_EQ(footer.statusButton()->objectName(), QStringLiteral("sync-status"));
    // Starts from another section, so that arriving at transfers can only come from the click.
    model.nav()->setSection(SidebarItem::drive);
    QTest::mouseClick(footer.statusButton(), Qt::LeftButton);
    EXPECT_EQ(model.nav()->section(), SidebarItem::transfers);
}

TEST_F(FooterTest, StorageButtonFollowsTheQuota) {
    // No quota, or none with a limit: no storage button at all.
    EXPECT_TRUE(footer.storageButton()->isHidden());
    // Quota takes the limit first and the use second: this is a limit of 0 with 10 bytes used,
    // which leaves nothing to take a percentage of.
    model.setQuota(Quota{0, 10});
    EXPECT_TRUE(footer.storageButton()->isHidden());

    const qint64 giga = 1'000'000'000;
    // The use is kept between zero and the limit: -5 counts as 0, and 15 of 10 GB leaves 0 free at
    // 100 %. The warning starts above 90 %, measured before rounding: 9 of 10 GB gives none, while
    // 9.01 GB is 90.1 % and warns although the text still says 90 %.
    const struct {
        qint64 used;
        qint64 limit;
        bool warning;
        const char *percent;
        qint64 free;
    } cases[] = {
        {0, 10 * giga, false, "0 % utilisés", 10 * giga},
        {1, 10 * giga, false, "0 % utilisés", 10 * giga - 1},
        {9 * giga, 10 * giga, false, "90 % utilisés", giga},
        {9'010'000'000, 10 * giga, true, "90 % utilisés", 990'000'000},
        {15 * giga, 10 * giga, true, "100 % utilisés", 0},
        {-5, 10 * giga, false, "0 % utilisés", 10 * giga},
        {std::numeric_limits<qint64>::max(), 1, true, "100 % utilisés", 0},
    };
    for (const auto &c : cases) {
        // The table lists the use before the limit, the constructor wants them the other way
        // round.
        model.setQuota(Quota{c.limit, c.used});
        ASSERT_FALSE(footer.storageButton()->isHidden());
        EXPECT_EQ(footer.quotaBar()->isWarning(), c.warning) << c.used;
        EXPECT_EQ(footer.quotaBar()->accessibilityValue(), QString::fromUtf8(c.percent)) << c.used;
        EXPECT_EQ(footer.storageText(),
                  formatByteCount(c.free) + QStringLiteral(" libres sur ") + formatByteCount(c.limit));
    }
    // The last case left a quota with a limit, so the button is visible and can be clicked.
    QTest::mouseClick(footer.storageButton(), Qt::LeftButton);
    EXPECT_EQ(model.nav()->section(), SidebarItem::storage);
}

TEST(QuotaBarTest, FillKeepsItsMinimumAndNeverPassesTheTrack) {
    // The fraction stays between 0 and 1, and a limit of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(QuotaBar::fraction(0, 100), 0);
    EXPECT_EQ(QuotaBar::fraction(50, 0), 0);
    EXPECT_EQ(QuotaBar::fraction(150, 100), 1);
    EXPECT_EQ(QuotaBar::fillWidth(200, 0), 0);
    // Any use above zero gets at least 4 pixels so that it can be seen. The track's width is the
    // upper bound even for that minimum: on a track of 3 pixels the fill is 3, not 4.
    EXPECT_EQ(QuotaBar::fillWidth(200, 1e-9), 4);
    EXPECT_EQ(QuotaBar::fillWidth(200, 0.5), 100);
    EXPECT_EQ(QuotaBar::fillWidth(200, 1), 200);
    EXPECT_EQ(QuotaBar::fillWidth(3, 0.1), 3);

    // Drawn: a tiny use still shows 4 pixels of the accent; none shows only the track.
    QuotaBar bar(1, 1'000'000'000'000);
    bar.resize(200, QuotaBar::barHeight);
    const QImage tiny = bar.grab().toImage();
    EXPECT_EQ(bar.height(), 4);
    const QColor accent = NBOTheme::accent().resolved();
    // The fill covers the columns 0 to 3, so column 2 lies in it and column 8 is already track.
    // Row 2 is inside the bar's height of 4.
    EXPECT_EQ(tiny.pixelColor(2, 2).rgb(), accent.rgb());
    EXPECT_NE(tiny.pixelColor(8, 2).rgb(), accent.rgb());
    bar.setQuota(0, 1'000'000'000'000);
    EXPECT_NE(bar.grab().toImage().pixelColor(2, 2).rgb(), accent.rgb());
    bar.setQuota(95, 100);
    // 95 % of 200 pixels is 190, so column 150 is well inside the fill. The share is above 90 %,
    // so the fill has the warning colour.
    EXPECT_EQ(bar.grab().toImage().pixelColor(150, 2).rgb(), NBOTheme::warning().resolved().rgb());
}
