#include "app/model/SheetKind.h"
#include "app/shell/LockCover.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/transfers/TransferViews.h"
#include "core/api/APIClient.h"
#include "core/api/TokenStore.h"
#include "app/model/ThumbnailStore.h"
#include "app/transfers/ConflictSheet.h"
#include "app/transfers/ConflictsView.h"
#include "app/ui/Components.h"
#include "app/ui/KeyedTask.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "tests/app/transfers/TransfersFixture.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

SyncConflict conflictOn(const QString &id, const QString &itemID, std::optional<QString> copyID, double detected,
                        std::optional<QString> resolution = std::nullopt) {
    SyncConflict c;
    c.id = id;
    c.itemID = itemID;
    c.itemName = itemID + QStringLiteral(".md");
    c.copyID = std::move(copyID);
    c.detectedAt = Date::fromSeconds(detected);
    if (resolution) {
        c.resolvedAt = Date::fromSeconds(detected + 60);
        c.resolution = resolution;
    }
    return c;
}

class ConflictsTest : public MirrorTest {
protected:
    DriveItem file(const QString &id, const QString &parent, qint64 size, const QString &sha) {
        DriveItem item = driveItem(id, id + QStringLiteral(".md"), ItemKind::file, parent);
        item.size = size;
        item.sha256 = sha;
        item.versionID = id + QStringLiteral("-v");
        put(item);
        return item;
    }
    // Stores a row as the newest of its id.
    void put(DriveItem item) {
        item.rev = ++revs;
        store->upsert({item});
    }
    // A client whose server cannot be reached.
    void offline() {
        model.setApi(std::make_shared<APIClient>(QUrl(QStringLiteral("http://127.0.0.1:9/")),
                                                 std::make_shared<MemoryTokenStore>(QStringLiteral("t")),
                                                 QStringLiteral("NuboTests")));
    }
    // A sheet that has looked both sides up.
    std::unique_ptr<ConflictSheet> sheetFor(const SyncConflict &conflict) {
        auto sheet = std::make_unique<ConflictSheet>(&model, &nav(), conflict);
        sheet->show();
        EXPECT_TRUE(waitUntil([&] { return sheet->loaded(); }));
        settleEvents();
        return sheet;
    }
    static bool enabled(const ConflictSheet &sheet, AppModel::ConflictDecision decision) {
        return sheet.decisionButton(decision)->isEnabled() && sheet.decisionButton(decision)->isEnabledTo(&sheet);
    }
};

} // namespace

// Empty, only settled, open and settled: the empty state or the sections
// present, open conflicts newest first as the model lists them.
TEST_F(ConflictsTest, TheListShowsItsSectionsOrTheEmptyState) {
    ConflictsView view(&model, &nav());
    view.resize(800, 500);
    view.show();
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
    EXPECT_EQ(view.emptyState()->titleView()->text(), "Aucun conflit");
    nav().setSection(SidebarItem::conflicts);
    view.emptyState()->findChild<QPushButton *>(QStringLiteral("conflicts-open-drive"))->click();
    EXPECT_EQ(nav().section(), SidebarItem::drive);

    model.setConflicts({conflictOn("S", "s", std::nullopt, 100, QStringLiteral("keepEverything"))});
    EXPECT_FALSE(view.emptyState()->isVisibleTo(&view));
    EXPECT_EQ(view.sections(), QStringList{"Historique"});

    model.setConflicts({conflictOn("N", "n", QStringLiteral("nc"), 300), conflictOn("O", "o", std::nullopt, 200),
                        conflictOn("S", "s", std::nullopt, 100, QStringLiteral("keepMineVersion"))});
    EXPECT_EQ(view.sections(), (QStringList{"À régler", "Historique"}));
    EXPECT_EQ(view.openIDs(), (QStringList{"N", "O"}));
    EXPECT_EQ(view.settledIDs(), QStringList{"S"});
    settleEvents();
    QStringList details;
    for (NBOText *text : view.findChildren<NBOText *>(QStringLiteral("conflict-detail"))) details << text->text();
    EXPECT_TRUE(details.last().endsWith(" · version de cet ordinateur gardée (nouvelle version)"));

    // "Comparer et choisir…" presents the sheet of that very conflict.
    QList<QPushButton *> compare = view.findChildren<QPushButton *>(QStringLiteral("resolve-conflict"));
    ASSERT_EQ(compare.size(), 2);
    compare[1]->click();
    ASSERT_TRUE(nav().sheet());
    EXPECT_EQ(*nav().sheet(), SheetKind::conflict(model.conflicts()[1]));

    model.setConflicts({});
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
}

// "Afficher" opens the file's folder (the root for a file in it) and selects
// the file with its copy; a file the mirror lacks opens nothing.
TEST_F(ConflictsTest, RevealOpensTheFolderAndSelectsTheFileAndItsCopy) {
    ConflictsView view(&model, &nav());
    add(QStringLiteral("docs/2024"), QStringLiteral("Docs"));
    file(QStringLiteral("top"), QStringLiteral("root"), 1, {});
    file(QStringLiteral("deep"), QStringLiteral("docs/2024"), 1, {});

    view.reveal(conflictOn("A", "top", QStringLiteral("top-copy"), 1));
    EXPECT_EQ(nav().section(), SidebarItem::drive);
    EXPECT_FALSE(nav().folderID());
    EXPECT_EQ(nav().selection(), (QSet<QString>{"top", "top-copy"}));

    view.reveal(conflictOn("B", "deep", std::nullopt, 1));
    EXPECT_EQ(nav().folderID(), std::optional<QString>("docs/2024"));
    EXPECT_EQ(nav().selection(), QSet<QString>{"deep"});

    nav().setSection(SidebarItem::conflicts);
    view.reveal(conflictOn("C", "elsewhere", std::nullopt, 1));
    EXPECT_EQ(nav().section(), SidebarItem::conflicts);
}

// Without a client, both sides come from the mirror: what is there, what is
// trashed or missing, what compares; the decisions follow.
TEST_F(ConflictsTest, TheSheetComparesWhatTheMirrorHolds) {
    const DriveItem server = file(QStringLiteral("F"), QStringLiteral("root"), 1500, QStringLiteral("abcdef0123456789"));
    DriveItem copy = file(QStringLiteral("C"), QStringLiteral("root"), 1000, QStringLiteral("abcdef0123456789"));
    copy.contentAt = Date::fromSeconds(5000);
    put(copy);
    offline(); // the server cannot be asked: both sides come from the mirror

    auto sheet = sheetFor(conflictOn("X", "F", QStringLiteral("C"), 1));
    EXPECT_EQ(sheet->objectName(), "conflict-sheet");
    EXPECT_EQ(sheet->size(), QSize(720, 640));
    ASSERT_TRUE(sheet->mine() && sheet->server());
    EXPECT_EQ(sheet->mine()->id, "C");
    EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("conflict-same"))->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->card(true)->findChild<NBOPill *>(QStringLiteral("conflict-newer"))->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->card(false)->findChild<NBOPill *>(QStringLiteral("conflict-newer"))->isVisibleTo(sheet.get()));
    QStringList sizes;
    for (bool mine : {true, false}) {
        const QList<QLabel *> values = sheet->card(mine)->findChildren<QLabel *>(QStringLiteral("conflict-figure"));
        ASSERT_EQ(values.size(), 4);
        sizes << values[1]->text();
        EXPECT_EQ(values[3]->text(), QString::fromUtf8("abcdef012345…"));
        EXPECT_TRUE(values[1]->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_EQ(sizes, (QStringList{QString::fromUtf8("1\u00a0Ko (\u2212500\u00a0octets)"),
                                  QString::fromUtf8("2\u00a0Ko (+500\u00a0octets)")}));
    for (auto d : {AppModel::ConflictDecision::keepBoth, AppModel::ConflictDecision::mineAsVersion,
                   AppModel::ConflictDecision::server})
        EXPECT_TRUE(enabled(*sheet, d));
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) EXPECT_FALSE(button->autoDefault());

    // A trashed copy is missing; no copy at all, or a copy that is the file itself, too.
    copy.trashedAt = Date::fromSeconds(10);
    put(copy);
    for (const std::optional<QString> &copyID : {std::optional<QString>("C"), std::optional<QString>(),
                                                  std::optional<QString>("F")}) {
        sheet = sheetFor(conflictOn("X", "F", copyID, 1));
        EXPECT_FALSE(sheet->mine());
        EXPECT_TRUE(sheet->card(true)->findChild<QWidget *>(QStringLiteral("conflict-missing"))->isVisibleTo(sheet.get()));
        EXPECT_FALSE(enabled(*sheet, AppModel::ConflictDecision::mineAsVersion));
        EXPECT_TRUE(enabled(*sheet, AppModel::ConflictDecision::server));
        EXPECT_TRUE(enabled(*sheet, AppModel::ConflictDecision::keepBoth));
    }
    // Both missing: only keeping both.
    sheet = sheetFor(conflictOn("X", "gone", std::nullopt, 1));
    EXPECT_FALSE(enabled(*sheet, AppModel::ConflictDecision::server));
    EXPECT_TRUE(enabled(*sheet, AppModel::ConflictDecision::keepBoth));
    EXPECT_FALSE(sheet->findChild<QWidget *>(QStringLiteral("conflict-same"))->isVisibleTo(sheet.get()));
}

// A decision that fails (no engine here) leaves the sheet open with the
// note and looks both sides up again; "Plus tard" closes it.
TEST_F(ConflictsTest, AFailedDecisionShowsTheNoteAndLooksAgain) {
    file(QStringLiteral("F"), QStringLiteral("root"), 1, {});
    auto sheet = sheetFor(conflictOn("X", "F", std::nullopt, 1));
    const quint64 loads = sheet->loader()->generation();
    sheet->decisionButton(AppModel::ConflictDecision::keepBoth)->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->note().has_value(); }));
    EXPECT_EQ(*sheet->note(), "Le choix n’a pas pu être appliqué. Les deux versions sont toujours là.");
    EXPECT_FALSE(sheet->busy());
    EXPECT_GT(sheet->loader()->generation(), loads);
    ASSERT_TRUE(waitUntil([&] { return !sheet->loader()->isRunning(); }));
    settleEvents();
    EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("conflict-note"))->isVisibleTo(sheet.get()));
    EXPECT_TRUE(sheet->isVisible());
    sheet->findChild<QPushButton *>(QStringLiteral("conflict-later"))->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
}

// "Coup d’œil" shows the version's local copy in the preview panel, with the
// browser's key handler cleared; the preview renders a local copy of a file
// up to 30 MiB and keeps the icon above.
TEST_F(ConflictsTest, APeekAndThePreviewUseTheLocalCopy) {
    DriveItem small = file(QStringLiteral("P"), QStringLiteral("root"), 31'457'280, QStringLiteral("aa"));
    small.name = QStringLiteral("photo.png");
    put(small);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    writeFile(*model.cacheFile(small), png);
    DriveItem large = small;
    large.id = QStringLiteral("L");
    large.size = 31'457'281;
    put(large);
    writeFile(*model.cacheFile(large), png);
    offline();

    QuickLookCoordinator *coordinator = QuickLookCoordinator::shared();
    bool handled = false;
    coordinator->onKey = [&handled](QKeyEvent *) { return handled = true; };
    auto sheet = sheetFor(conflictOn("X", "L", QStringLiteral("P"), 1));
    ASSERT_TRUE(sheet->mine() && sheet->server());
    auto *mine = sheet->card(true)->findChild<ConflictPreview *>();
    auto *server = sheet->card(false)->findChild<ConflictPreview *>();
    ASSERT_TRUE(mine && server);
    ASSERT_TRUE(waitUntil([&] { return mine->image().has_value(); }));
    EXPECT_FALSE(mine->image()->isNull());
    ASSERT_TRUE(waitUntil([&] { return !server->loader()->isRunning(); }));
    EXPECT_FALSE(server->image());

    sheet->card(true)->findChild<QPushButton *>(QStringLiteral("conflict-look"))->click();
    ASSERT_TRUE(waitUntil([&] { return coordinator->itemID() == std::optional<QString>("conflict-P"); }));
    EXPECT_EQ(coordinator->url(), QUrl::fromLocalFile(*model.cacheFile(small)));
    EXPECT_FALSE(coordinator->onKey);
    ASSERT_TRUE(coordinator->panel());
    EXPECT_TRUE(coordinator->panel()->isVisible());
    coordinator->close();

    // The peek outlives its sheet: closed at once, the panel still shows the version.
    sheet->card(false)->findChild<QPushButton *>(QStringLiteral("conflict-look"))->click();
    sheet.reset();
    ASSERT_TRUE(waitUntil([&] { return coordinator->itemID() == std::optional<QString>("conflict-L"); }));
    EXPECT_EQ(coordinator->url(), QUrl::fromLocalFile(*model.cacheFile(large)));
    coordinator->close();
}

// Under the lock the routed sheet, which shows names and previews, is out of
// sight; it comes back as it was left.
TEST_F(ConflictsTest, TheLockHidesTheSheetAndGivesItBackAsItWas) {
    file(QStringLiteral("F"), QStringLiteral("root"), 1, {});
    ShellViews views;
    registerTransferViews(views);
    QWidget window;
    window.resize(900, 700);
    LockCover cover(&window);
    window.show();
    SheetRouter router(&model, &nav(), &views, &window);
    nav().setSheet(SheetKind::conflict(conflictOn("X", "F", std::nullopt, 1)));
    auto *sheet = qobject_cast<ConflictSheet *>(router.sheet());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->loaded(); }));
    EXPECT_TRUE(sheet->isVisible());
    sheet->choose(AppModel::ConflictDecision::keepBoth); // fails without an engine: the note shows
    ASSERT_TRUE(sheet->note());

    cover.setCovered(true);
    EXPECT_FALSE(sheet->isVisible());
    settleEvents();
    EXPECT_FALSE(sheet->isVisible());
    cover.setCovered(false);
    settleEvents();
    EXPECT_EQ(router.sheet(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->note());
    EXPECT_TRUE(sheet->findChild<QWidget *>(QStringLiteral("conflict-note"))->isVisible());
    EXPECT_TRUE(sheet->server());
}
