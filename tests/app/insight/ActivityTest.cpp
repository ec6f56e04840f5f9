/*
 * Checks the activity journal from its text helpers up to its widgets. The first test feeds
 * hand-built events and a fixed current time to the helpers and needs no server. The others run on
 * a session fixture, seed events or install faults on the test server, build a widget on the
 * shared model and wait for its asynchronous page state before reading rows, buttons or messages.
 * Seeding has to come first, because the widgets start loading by themselves.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/ActivityTexts.h"
#include "app/insight/ActivityViews.h"
#include "app/insight/InsightWidgets.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/model/ShownText.h"

#include <QJsonArray>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

ActivityEvent event(const QString &id, Date at, std::optional<ActivityEvent::Target> target = std::nullopt) {
    ActivityEvent e;
    e.id = id;
    e.at = at;
    e.action = QStringLiteral("file.uploaded");
    e.actor.kind = QStringLiteral("user");
    e.actor.me = true;
    e.target = std::move(target);
    return e;
}

Date at(int year, int month, int day, int hour) {
    return Date::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc()));
}

class ActivityTest : public SessionTest {
protected:
    void SetUp() override {
        // The answer has to be in place before the session starts asking the server. It announces
        // the events and activity features, and refreshMeta() runs to its end before a test body
        // builds a widget.
        server.next.setMeta(
            200, QJsonObject{{"api", 2}, {"version", "t"}, {"features", QJsonArray{"events", "activity"}}});
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
    }
    void TearDown() override { server.server.setFaultPlan({}); }
    void seed(int count) {
        // Spreads the events one minute apart from 10:00 and carries into the hour by rewriting
        // T10: i = 65 gives minute 05, then T11, so 2026-01-01T11:05:00Z. The single digit after
        // T1 keeps the time valid up to i = 599, which lands on 19:59.
        for (int i = 0; i < count; ++i)
            server.endpoints.seedEvent(
                QStringLiteral("2026-01-01T10:%1:00Z")
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .replace(QStringLiteral("T10"), QStringLiteral("T1%1").arg(i / 60)),
                QStringLiteral("file.uploaded"), accountID(), QStringLiteral("file"),
                QStringLiteral("f%1").arg(i), QStringLiteral("Fichier %1").arg(i), QStringLiteral("root"));
    }
};

} // namespace

TEST(ActivityTexts, DayGroupsRowsAndRevealIds) {
    const Date now = at(2026, 3, 10, 12);
    const auto groups = activity::dayGroups({event("a", at(2026, 3, 10, 9)), event("b", at(2026, 3, 10, 1)),
                                             event("c", at(2026, 3, 9, 22)), event("d", at(2026, 3, 3, 8)),
                                             event("e", at(2026, 3, 10, 0))},
                                            now);
    // Five events make four groups: a and b share one, while c and d stand between them and e, so
    // e opens a second group for 10 March although it falls on the same day.
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].first, "Aujourd’hui");
    EXPECT_EQ(groups[0].second.size(), 2u);
    EXPECT_EQ(groups[1].first, "Hier");
    EXPECT_EQ(groups[2].first, "mardi 3 mars 2026");
    EXPECT_EQ(groups[3].first, "Aujourd’hui"); // only neighbours merge

    ActivityEvent named = event("x", now, ActivityEvent::Target{"file", QString("f1"), QString("a.txt")});
    const QString sentence = activityPresentation(named).text;
    EXPECT_EQ(activity::mainLine(named, true), quotedName("a.txt") + " — " + sentence);
    EXPECT_EQ(activity::mainLine(named, false), sentence);
    named.meta = NextJSON::Object{{"via", "grant"}};
    EXPECT_EQ(activity::detailLine(named, false, now),
              actorLabel(named) + " · par le partage · " + formatAbbreviatedDateTime(now));

    EXPECT_EQ(activity::revealID(named), "f1");
    ActivityEvent other = event("y", now, ActivityEvent::Target{"link", QString("l1"), std::nullopt});
    EXPECT_FALSE(activity::revealID(other));
    // The first id list holds a number instead of a string, so it yields nothing and the folder
    // list supplies d1. With two strings in fileIds, as in the next case, the first one wins.
    other.meta = NextJSON::Object{{"fileIds", NextJSON::Array{3.0}}, {"folderIds", NextJSON::Array{"d1"}}};
    EXPECT_EQ(activity::revealID(other), "d1");
    other.meta = NextJSON::Object{{"fileIds", NextJSON::Array{"f9", "f8"}}};
    EXPECT_EQ(activity::revealID(other), "f9");
    ActivityEvent folderWithoutId =
        event("z", now, ActivityEvent::Target{"folder", std::nullopt, QString("P")});
    // A folder target without an id reveals nothing even though the metadata offers f9, unlike the
    // link target above, which does fall back to its metadata.
    folderWithoutId.meta = NextJSON::Object{{"fileIds", NextJSON::Array{"f9"}}};
    EXPECT_FALSE(activity::revealID(folderWithoutId));
}

TEST_F(ActivityTest, JournalPagesAndAReloadReplacesOlderPages) {
    seed(100);
    ActivityView view(model.get());
    EXPECT_EQ(view.objectName(), "activity-view");
    ASSERT_TRUE(waitUntil([&] { return view.state().isReady(); }));
    EXPECT_EQ(view.events().size(), 80u);
    EXPECT_TRUE(view.more());
    ASSERT_TRUE(view.olderButton());
    EXPECT_EQ(view.olderButton()->text(), "Afficher les événements plus anciens");
    // The click changes the state at once, before the event loop runs again, so the loading label
    // and the disabled button can be checked without a wait.
    view.olderButton()->click();
    EXPECT_TRUE(view.loadingMore());
    EXPECT_EQ(view.olderButton()->text(), "Chargement…");
    EXPECT_FALSE(view.olderButton()->isEnabled());
    view.loadOlder(); // one at a time
    ASSERT_TRUE(waitUntil([&] { return !view.loadingMore(); }));
    EXPECT_GE(view.events().size(), 100u);
    EXPECT_FALSE(view.more());
    EXPECT_FALSE(view.olderButton());
    // A new revision makes the view load from the start again, so the count falls from 100 or more
    // to the first page of 80.
    model->bumpRevision();
    ASSERT_TRUE(waitUntil([&] { return view.events().size() == 80u; }));
}

TEST_F(ActivityTest, EmptyAndFailedJournal) {
    server.server.setFaultPlan([](const httplib::Request &request) {
        if (request.path == "/api/v1/activity")
            return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, 500,
                                                  QJsonObject{{"error", QJsonObject{{"code", "internal"}}}}};
        return testserver::DriveServer::Fault{};
    });
    ActivityView view(model.get());
    ASSERT_TRUE(waitUntil([&] { return view.state().isFailed(); }));
    EXPECT_EQ(view.pages()->currentWidget(), view.failedState());
    EXPECT_EQ(view.failedState()->titleView()->text(), "Activité indisponible");
    server.server.setFaultPlan({});
    view.reload();
    ASSERT_TRUE(waitUntil([&] { return view.state().isReady(); }));
    if (view.events().empty()) {
        EXPECT_EQ(view.pages()->currentWidget(), view.emptyState());
    }
}

TEST_F(ActivityTest, SectionShowsSixAndItsNoteOnlineAndOffline) {
    seed(7);
    const QString file = server.endpoints.addFile(QStringLiteral("x.txt"), "x");
    // Seven renames of one file, dated a day after the seeded uploads: one more than the six rows
    // the section shows, which is what brings up the note about older events.
    for (int i = 0; i < 7; ++i)
        server.endpoints.seedEvent(QStringLiteral("2026-01-02T10:0%1:00Z").arg(i),
                                   QStringLiteral("file.renamed"), accountID(), QStringLiteral("file"), file,
                                   QStringLiteral("x.txt"), QStringLiteral("root"));
    DriveItem item;
    item.id = file;
    item.name = QStringLiteral("x.txt");
    FileActivitySection section(model.get(), item);
    ASSERT_TRUE(waitUntil([&] { return section.page().isReady(); }));
    EXPECT_EQ(section.findChildren<ActivityRow *>().size(), 6);
    QStringList texts;
    for (const NBOText *text : section.findChildren<NBOText *>())
        texts << text->text();
    EXPECT_TRUE(texts.contains("Les événements plus anciens sont dans Activité."));

    // Offline: the section says so, and loads by itself when the network returns.
    server.server.setFaultPlan([](const httplib::Request &request) {
        if (request.path.find("/activity") != std::string::npos)
            return testserver::DriveServer::Fault{
                testserver::DriveServer::Fault::Kind::dropBeforeApply, 0, {}};
        return testserver::DriveServer::Fault{};
    });
    model->setOnline(false);
    ASSERT_TRUE(waitUntil([&] { return section.page().isFailed(); }));
    EXPECT_EQ(*section.page().failure(), "Disponible une fois en ligne.");
    // The plan has to go before the network returns, since the section reloads by itself once the
    // model is online and would meet the dropped request again.
    server.server.setFaultPlan({});
    model->setOnline(true);
    ASSERT_TRUE(waitUntil([&] { return section.page().isReady(); }));

    // A journal-local item asks nothing.
    DriveItem local;
    local.id = QStringLiteral("local-1");
    FileActivitySection none(model.get(), local);
    // There is no state change to wait for, so a fixed delay gives an unwanted request time to
    // show; the page must still be loading after it.
    QTest::qWait(150);
    EXPECT_TRUE(none.page().isLoading());
}
