#include "app/model/AppSettings.h"
#include "app/model/SheetKind.h"
#include "app/shell/FileChooser.h"
#include "app/shell/ShellWidgets.h"
#include "app/transfers/MenuBarTexts.h"
#include "app/transfers/MenuBarView.h"
#include "app/transfers/TransferRow.h"
#include "app/transfers/TransferSummaryView.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/MainWindows.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "sync/SyncStatus.h"
#include "sync/TransferPolicy.h"
#include "tests/app/transfers/TransfersFixture.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

Transfer failedTransfer(const QString &id, std::optional<QString> error) {
    Transfer t = listed(id, TransferState::failed);
    t.error = std::move(error);
    return t;
}

SyncConflict openConflict(const QString &id, const QString &name) {
    SyncConflict c;
    c.id = id;
    c.itemName = name;
    return c;
}

// A signed-in model over a mirror, the panel built from it and shown, and
// the main-window hook counting its calls.
class MenuBarTest : public MirrorTest {
protected:
    MenuBarTest() {
        model.setPhase(AppModel::Phase::signedIn);
        model.setOnline(true);
        AppDelegate::openMainWindow = [this] { ++windowsOpened; };
        FileChooser::setShared(chooser);
    }
    ~MenuBarTest() override {
        AppDelegate::openMainWindow = nullptr;
        FileChooser::setShared(nullptr);
    }

    MenuBarView &view() {
        if (!m_view) {
            m_view = std::make_unique<MenuBarView>(&model, WindowActions{{}, [this] { ++settingsOpened; }});
            dismissals = std::make_unique<QSignalSpy>(m_view.get(), &MenuBarView::dismissed);
            // A panel, never a main window.
            MainWindows::setNeverMain(m_view.get());
            m_view->show();
        }
        settleEvents();
        return *m_view;
    }
    template <typename T = QWidget> T *find(const QString &name) { return view().findChild<T *>(name); }
    // The sections shown, top to bottom, by object name.
    QStringList sections() {
        QStringList names;
        QWidget *body = view().findChild<QWidget *>(QStringLiteral("menubar-header"))->parentWidget();
        for (QObject *child : body->children())
            if (auto *widget = qobject_cast<QWidget *>(child))
                names << (widget->objectName().isEmpty()
                              ? QString::fromUtf8(widget->metaObject()->className())
                              : widget->objectName());
        return names;
    }
    QString textOf(const QString &name) { return find<NBOText>(name)->text(); }
    void click(const QString &name) { find<QAbstractButton>(name)->click(); }

    void setStatus(SyncPhase phase, int running = 0, int queued = 0) {
        SyncStatus s;
        s.phase = std::move(phase);
        s.transfers.running = running;
        s.transfers.queued = queued;
        model.setStatus(s);
    }

    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    std::unique_ptr<QSignalSpy> dismissals;
    int windowsOpened = 0;
    int settingsOpened = 0;

private:
    std::unique_ptr<MenuBarView> m_view;
};

} // namespace

TEST(MenuBarTexts, WaitingTransfersAndTheirLink) {
    TransferSummary summary;
    struct Case {
        int queued;
        qint64 running;
        qint64 others;
        const char *text;
    };
    const Case cases[] = {
        {2, 6, 4, "4 autres en attente — ouvrir le centre de transferts"},
        {1, 2, 1, "1 autre en attente — ouvrir le centre de transferts"},
        {0, 4, 0, nullptr},
        {0, 5, 1, "1 autre en attente — ouvrir le centre de transferts"},
        // A confused engine's negative count is none.
        {-3, 1, 0, nullptr},
        {std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max(),
         std::numeric_limits<qint64>::max(), nullptr},
    };
    for (const Case &c : cases) {
        summary.queued = c.queued;
        EXPECT_EQ(menubar::othersWaiting(summary, c.running, 4), c.others) << c.queued << " " << c.running;
        if (c.text) {
            EXPECT_EQ(menubar::othersText(c.others), QString::fromUtf8(c.text));
        }
    }
}

TEST(MenuBarTexts, FailuresConflictsAndStorage) {
    const QString a = QStringLiteral("a.bin");
    EXPECT_EQ(menubar::failedMessage({failedTransfer(QStringLiteral("a"), std::nullopt)}),
              quotedName(a) + QStringLiteral(" : échec"));
    EXPECT_EQ(menubar::failedMessage({failedTransfer(QStringLiteral("a"), QStringLiteral("Quota dépassé"))}),
              quotedName(a) + QStringLiteral(" : Quota dépassé"));
    EXPECT_EQ(menubar::failedMessage({failedTransfer(QStringLiteral("a"), QStringLiteral("Disque plein")),
                                      failedTransfer(QStringLiteral("b"), QStringLiteral("Autre")),
                                      failedTransfer(QStringLiteral("c"), std::nullopt)}),
              QStringLiteral("3 transferts en échec — Disque plein"));
    EXPECT_EQ(menubar::failedMessage({failedTransfer(QStringLiteral("a"), std::nullopt),
                                      failedTransfer(QStringLiteral("b"), QStringLiteral("Autre"))}),
              QStringLiteral("2 transferts en échec — "));

    EXPECT_EQ(menubar::conflictsMessage({openConflict(QStringLiteral("1"), QStringLiteral("Plan.key"))}),
              QStringLiteral("Conflit sur ") + quotedName(QStringLiteral("Plan.key")));
    EXPECT_EQ(menubar::conflictsMessage({openConflict("1", "x"), openConflict("2", "y")}),
              QStringLiteral("2 conflits à régler"));

    struct Case {
        qint64 used;
        qint64 limit;
        qint64 free;
    };
    const Case quotas[] = {
        {250'000'000, 1'000'000'000, 750'000'000},
        {2'000, 1'000, 0},
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(),
         std::numeric_limits<qint64>::max()},
    };
    for (const Case &c : quotas)
        EXPECT_EQ(menubar::storageText(Quota{c.limit, c.used}),
                  formatByteCount(c.free) + QStringLiteral(" libres sur ") + formatByteCount(c.limit));
}

TEST(MenuBarTexts, LivePillByConnectionAndPhase) {
    struct Case {
        bool online;
        SyncPhase phase;
        EventListener::Channel events;
        const char *text;
        const ThemeColor *tint;
        const char *help;
    };
    const Case cases[] = {
        {false, SyncPhase::idle(), EventListener::Channel::stream, "Hors ligne", &NBOTheme::warning(), ""},
        {true, SyncPhase::offline(), EventListener::Channel::stream, "Hors ligne", &NBOTheme::warning(), ""},
        {true, SyncPhase::needsLogin(), EventListener::Channel::stream, "Session fermée", &NBOTheme::danger(),
         ""},
        {true, SyncPhase::idle(), EventListener::Channel::off, "Connecté", &NBOTheme::success(),
         "Écoute arrêtée"},
        {true, SyncPhase::syncing(), EventListener::Channel::polling, "Connecté", &NBOTheme::success(),
         "Vérification toutes les 30 s"},
        {true, SyncPhase::error("x"), EventListener::Channel::stream, "Connecté", &NBOTheme::success(),
         "Changements reçus en direct"},
    };
    for (const Case &c : cases) {
        SyncStatus status;
        status.phase = c.phase;
        status.events = c.events;
        const menubar::LivePill pill = menubar::livePill(c.online, status);
        EXPECT_EQ(pill.text, QString::fromUtf8(c.text));
        EXPECT_EQ(pill.tint, c.tint) << c.text;
        EXPECT_EQ(pill.help, QString::fromUtf8(c.help));
    }
}

TEST_F(MenuBarTest, SignedOutShowsTheInvitationAndLockedShowsOnlyTheLock) {
    model.setPhase(AppModel::Phase::signedOut);
    EXPECT_EQ(sections(), (QStringList{"menubar-header", "nubo::Hairline", "menubar-signed-out",
                                       "nubo::Hairline", "menubar-footer"}));
    EXPECT_EQ(textOf("menubar-account"), "Non connecté");
    EXPECT_EQ(find("menubar-pill"), nullptr);
    click("menubar-open-nubo");
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(dismissals->count(), 1);

    // Signed in under the lock: nothing of the account or the drive.
    model.setAccount(Account{"u1", "ada@nubo.test", "Ada", "user", "fr"});
    model.setPhase(AppModel::Phase::signedIn);
    model.setLocked(true);
    settleEvents();
    EXPECT_EQ(sections(), (QStringList{"menubar-header", "nubo::Hairline", "menubar-locked", "nubo::Hairline",
                                       "menubar-footer"}));
    EXPECT_EQ(find("menubar-account"), nullptr);
    EXPECT_EQ(find("menubar-pill"), nullptr);
    EXPECT_EQ(find("menubar-tiles"), nullptr);
    click("menubar-open-nubo");
    EXPECT_EQ(windowsOpened, 2);

    model.setLocked(false);
    settleEvents();
    EXPECT_EQ(textOf("menubar-account"), "ada@nubo.test");
    EXPECT_NE(find("menubar-tiles"), nullptr);
}

TEST_F(MenuBarTest, ActivityShowsFourRowsAndTheRest) {
    std::vector<Transfer> transfers;
    for (int i = 0; i < 6; ++i)
        transfers.push_back(listed(QStringLiteral("r%1").arg(i), TransferState::running));
    transfers.push_back(listed(QStringLiteral("q"), TransferState::queued));
    model.setTransfers(transfers);
    setStatus(SyncPhase::syncing(), 6, 2);
    EXPECT_EQ(view().findChildren<TransferRow *>().size(), 4);
    for (TransferRow *row : view().findChildren<TransferRow *>())
        EXPECT_TRUE(row->isCompact());
    auto *summary = view().findChild<TransferSummaryView *>();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isCompact());
    auto *link = find<QAbstractButton>("menubar-others");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), "4 autres en attente — ouvrir le centre de transferts");
    link->click();
    EXPECT_EQ(nav().section(), SidebarItem::transfers);
    EXPECT_EQ(dismissals->count(), 1);

    // Nothing moving: the summary only while background work is deferred.
    model.setTransfers({});
    setStatus(SyncPhase::idle());
    settleEvents();
    EXPECT_EQ(view().findChild<TransferSummaryView *>(), nullptr);
    EXPECT_EQ(find("menubar-others"), nullptr);
    TransferPolicy deferring;
    deferring.deferringBackground = true;
    model.setPolicy(deferring);
    settleEvents();
    EXPECT_NE(view().findChild<TransferSummaryView *>(), nullptr);
    EXPECT_TRUE(view().findChildren<TransferRow *>().isEmpty());
}

TEST_F(MenuBarTest, FailureRowsAndWhichActionsClose) {
    SyncStatus status;
    status.phase = SyncPhase::error(QStringLiteral("Le serveur ne répond pas"));
    status.lastError = QStringLiteral("<b>Le serveur</b> ne répond pas");
    model.setStatus(status);
    model.setTransfers({failedTransfer("f1", QStringLiteral("Disque plein")),
                        failedTransfer("f2", std::nullopt), listed("r", TransferState::running)});
    SyncConflict settled = openConflict("c0", "old.txt");
    settled.resolvedAt = Date::fromSeconds(1'700'000'000);
    model.setConflicts({settled, openConflict("c1", "Plan.key"), openConflict("c2", "Budget.xlsx")});

    EXPECT_EQ(textOf("menubar-failure-sync-message"), "<b>Le serveur</b> ne répond pas");
    EXPECT_EQ(textOf("menubar-failure-transfers-message"), "2 transferts en échec — Disque plein");
    EXPECT_EQ(textOf("menubar-failure-conflicts-message"), "2 conflits à régler");

    // "Réessayer" keeps the panel open.
    click("menubar-failure-sync-button");
    click("menubar-failure-transfers-button");
    EXPECT_EQ(dismissals->count(), 0);
    // "Régler…" takes the first open conflict to the main window's sheet.
    click("menubar-failure-conflicts-button");
    ASSERT_TRUE(nav().sheet());
    const SheetKind::Conflict *sheet = nav().sheet()->as<SheetKind::Conflict>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->conflict.id, "c1");
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(dismissals->count(), 1);

    // An error without its text: the section with no row.
    status.lastError.reset();
    model.setStatus(status);
    model.setTransfers({});
    model.setConflicts({settled});
    settleEvents();
    ASSERT_NE(find("menubar-failures"), nullptr);
    EXPECT_TRUE(find("menubar-failures")->findChildren<QPushButton *>().isEmpty());
    setStatus(SyncPhase::idle());
    settleEvents();
    EXPECT_EQ(find("menubar-failures"), nullptr);
}

TEST_F(MenuBarTest, StorageAppearsOnlyWithALimit) {
    for (const std::optional<Quota> &quota : {std::optional<Quota>(), std::optional<Quota>(Quota{0, 10})}) {
        model.setQuota(quota);
        settleEvents();
        EXPECT_EQ(find("menubar-storage"), nullptr);
    }
    model.setQuota(Quota{1'000, 5'000});
    settleEvents();
    EXPECT_EQ(textOf("menubar-storage-text"), formatByteCount(0) + " libres sur " + formatByteCount(1'000));
}

TEST_F(MenuBarTest, RecentFilesAndWhereTheyOpen) {
    add("docs", "Docs");
    for (int i = 0; i < 6; ++i)
        add(QStringLiteral("r%1").arg(i), QStringLiteral("<i>r%1</i>.txt").arg(i), ItemKind::file);
    const DriveItem deep = add("deep", "deep.txt", ItemKind::file, "docs");
    EXPECT_EQ(view().recentItems().size(), 5u);
    EXPECT_EQ(view().findChildren<QAbstractButton *>("menubar-recent").size(), 5);

    // A file in the root opens the top of the drive; a deeper one its folder.
    view().openRecent(view().recentItems().back());
    EXPECT_EQ(nav().folderID(), std::nullopt);
    EXPECT_EQ(nav().selection(), QSet<QString>{view().recentItems().back().id});
    view().openRecent(deep);
    EXPECT_EQ(nav().folderID(), QStringLiteral("docs"));
    EXPECT_EQ(nav().selection(), QSet<QString>{"deep"});
    EXPECT_EQ(windowsOpened, 2);
    EXPECT_EQ(dismissals->count(), 2);

    // Without the mirror: no section, and nothing to upload into.
    model.setStore(nullptr);
    settleEvents();
    EXPECT_EQ(find("menubar-recents"), nullptr);
    click("menubar-tile-upload");
    EXPECT_TRUE(chooser->asked.empty());
    EXPECT_EQ(dismissals->count(), 2);
}

TEST_F(MenuBarTest, TilesAndTheirActions) {
    model.setFinderRegistered(true);
    model.setFinderEnabled(false);
    EXPECT_EQ(view().findChildren<QAbstractButton *>(QRegularExpression("^menubar-tile-")).size(), 3);
    model.setFinderEnabled(true);
    settleEvents();
    const QList<QAbstractButton *> tiles =
        view().findChildren<QAbstractButton *>(QRegularExpression("^menubar-tile-"));
    QStringList names;
    for (QAbstractButton *tile : tiles)
        names << tile->accessibleName();
    EXPECT_EQ(names, (QStringList{"Pause", "Téléverser", "Ouvrir", "Fichiers"}));
    // The shown tiles share the row.
    view().adjustSize();
    EXPECT_LE(std::abs(tiles[0]->width() - tiles[3]->width()), 1);

    model.settings()->setSyncPaused(true);
    settleEvents();
    EXPECT_EQ(find<QAbstractButton>("menubar-tile-pause")->accessibleName(), "Reprendre");
    EXPECT_EQ(find<QAbstractButton>("menubar-tile-pause")->property("symbol").toString(), "play.fill");
    click("menubar-tile-pause");
    EXPECT_EQ(dismissals->count(), 0);

    // Upload: the panel closes before the chooser; cancelled, nothing starts.
    const int tasks = model.backgroundTaskCount();
    click("menubar-tile-upload");
    EXPECT_EQ(dismissals->count(), 1);
    ASSERT_EQ(chooser->asked.size(), 1u);
    EXPECT_EQ(model.backgroundTaskCount(), tasks);

    click("menubar-tile-open");
    EXPECT_EQ(windowsOpened, 1);
    click("menubar-settings");
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(dismissals->count(), 3);
}

TEST_F(MenuBarTest, ThePolicyRefreshFollowsTheRevisionWhileShown) {
    MenuBarView &panel = view();
    ASSERT_TRUE(panel.policyRefresh()->key());
    EXPECT_EQ(*panel.policyRefresh()->key(), QString::number(model.revision()));
    model.bumpRevision();
    settleEvents();
    EXPECT_EQ(*panel.policyRefresh()->key(), QString::number(model.revision()));
    panel.hide();
    EXPECT_FALSE(panel.policyRefresh()->key());
    model.bumpRevision();
    EXPECT_FALSE(panel.policyRefresh()->key());
}
