/*
 * Checks the command palette in two layers. The first calls paletteCommands and paletteResults
 * directly: which commands exist for a given model and navigator, their wording, what running them
 * does, and how a query filters them and adds items from the mirror. The second puts a
 * CommandPalette in an active window and drives it with keys and clicks. A command list is a
 * snapshot of the moment it was built, so tests rebuild it after changing state, except where they
 * check that an older command keeps its folder.
 */
#include "app/model/AppSettings.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandKeys.h"
#include "app/shell/CommandPalette.h"
#include "app/shell/PaletteCommands.h"
#include "app/ui/Components.h"
#include "core/model/ShownText.h"
#include "sync/SyncConflict.h"
#include "sync/Transfer.h"
#include "tests/app/shell/CommandsFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

using namespace nubo;
using namespace nubo::test;

namespace {

// Works on the command lists without any widget. The lists come from the current navigator, so
// replacing current changes what build returns.
class PaletteTest : public CommandsTest {
protected:
    // Takes a new snapshot on each call; titles and targets follow the state at that moment.
    std::vector<PaletteCommand> build() { return paletteCommands(model, nav(), actions); }
    QStringList idsOf(const std::vector<PaletteCommand> &list) {
        QStringList out;
        for (const PaletteCommand &c : list) out.append(c.id);
        return out;
    }
    QStringList built() { return idsOf(build()); }
    // The pointer leads into the caller's list, so it ends with that list and must not be kept
    // across a reassignment. It is null when the id is missing.
    const PaletteCommand *find(const std::vector<PaletteCommand> &list, const QString &id) {
        const auto it = std::find_if(list.begin(), list.end(), [&id](const PaletteCommand &c) { return c.id == id; });
        return it == list.end() ? nullptr : &*it;
    }
    // Follows the palette's own route: build the commands, then filter them by the query and
    // search the store for items.
    std::vector<PaletteCommand> results(const QString &query) {
        return paletteResults(query, build(), model.store(), &nav());
    }
    // Keeps the list in a local variable while the command runs, because the command lives inside
    // it.
    void run(const QString &id) {
        const std::vector<PaletteCommand> list = build();
        const PaletteCommand *c = find(list, id);
        ASSERT_NE(c, nullptr) << id.toStdString();
        c->run();
    }

    int windowsOpened = 0;
    int settingsOpened = 0;
    // Counts requests for a window or the settings, so no real one has to open.
    WindowActions actions{[this] { ++windowsOpened; }, [this] { ++settingsOpened; }};
};

// The destinations present in each case of the catalogue test. Unlike its sidebar row,
// go.conflicts is listed even when no conflict is open.
const QStringList jumps = {"go.drive",    "go.recent",    "go.favorites", "go.offline", "go.shared",
                           "go.portals",  "go.transfers", "go.conflicts", "go.trash",   "go.storage"};
// The commands after the destinations, in order. Cases cut it by position: mid(4) starts at
// view.list, and mid(0, 10) ends with sync.pause.
const QStringList tail = {"file.newFolder", "file.upload", "file.portal", "file.window", "view.list",
                          "view.grid",      "view.inspector", "view.search", "sync.now",  "sync.pause",
                          "app.emptyTrash", "app.settings"};

} // namespace

TEST_F(PaletteTest, CatalogueOrderFollowsTheSelectionAndTheServer) {
    struct Case {
        const char *name;
        // Changes the state that the loop has just restored.
        std::function<void()> arrange;
        QStringList expected;
    };
    // Commands on the selection come first, then the destinations, then the rest. Features insert
    // their commands at fixed places, which is why some lists are written out in full instead of
    // being joined from jumps and tail.
    const Case cases[] = {
        {"nothing selected", [] {}, jumps + tail},
        {"one folder",
         [&] { nav().setSelection(ids({"docs"})); },
         QStringList{"sel.open", "sel.share", "sel.rename", "sel.reveal", "sel.download", "sel.move", "sel.duplicate",
                     "sel.star", "sel.pin", "sel.info", "sel.trash"} +
             jumps + tail},
        {"one file with every feature",
         [&] {
             // With each of these features on, a file gains questions and suggestions, and new
             // destinations appear among the old ones.
             model.setMeta(metaWith({ServerMeta::Feature::ai, ServerMeta::Feature::collab,
                                     ServerMeta::Feature::collections, ServerMeta::Feature::activity}));
             nav().setSelection(ids({"brassica"}));
         },
         QStringList{"sel.open", "sel.share", "sel.ask", "sel.rename", "sel.versions", "sel.reveal", "sel.download",
                     "sel.suggest", "sel.move", "sel.duplicate", "sel.star", "sel.pin", "sel.info", "sel.trash",
                     "go.drive", "go.recent", "go.favorites", "go.offline", "go.shared", "go.sharedWithMe",
                     "go.portals", "go.collections", "go.transfers", "go.conflicts", "go.activity", "go.trash",
                     "go.storage", "file.newFolder", "file.upload", "file.portal", "ai.ask", "file.collection",
                     "file.window", "view.list", "view.grid", "view.inspector", "view.search", "sync.now",
                     "sync.pause", "app.emptyTrash", "app.settings"}},
        {"one folder with the collaboration feature",
         [&] {
             // A single folder gains sel.members from this feature; it has no sel.versions, which
             // belongs to files.
             model.setMeta(metaWith({ServerMeta::Feature::collab}));
             nav().setSelection(ids({"docs"}));
         },
         QStringList{"sel.open", "sel.share", "sel.members", "sel.rename", "sel.reveal", "sel.download", "sel.move",
                     "sel.duplicate", "sel.star", "sel.pin", "sel.info", "sel.trash", "go.drive", "go.recent",
                     "go.favorites", "go.offline", "go.shared", "go.sharedWithMe", "go.portals", "go.transfers",
                     "go.conflicts", "go.trash", "go.storage"} +
             tail},
        {"two folders with questions: no suggestions",
         [&] {
             // Opening, sharing, renaming and revealing need a single item, so two folders leave
             // the commands that work on several. The general ai.ask stays, as it doesn't depend
             // on the selection.
             model.setMeta(metaWith({ServerMeta::Feature::ai}));
             nav().setSelection(ids({"docs", "elements"}));
         },
         QStringList{"sel.download", "sel.move", "sel.duplicate", "sel.star", "sel.pin", "sel.info", "sel.trash"} +
             jumps + QStringList{"file.newFolder", "file.upload", "file.portal", "ai.ask", "file.window"} +
             tail.mid(4)},
        {"a trashed item beside a live one", [&] { nav().setSelection(ids({"old", "brassica"})); }, jumps + tail},
        {"ids the mirror lacks", [&] { nav().setSelection(ids({"gone"})); }, jumps + tail},
        {"an administrator on an old server",
         [&] {
             // The role alone isn't enough: on API 1 go.admin stays out, and the same role on API
             // 2 in the next case brings it in.
             Account account;
             account.role = QStringLiteral("admin");
             model.setAccount(account);
             model.setMeta(metaWith({}, 1));
         },
         jumps + tail},
        {"an administrator",
         [&] {
             Account account;
             account.role = QStringLiteral("admin");
             model.setAccount(account);
             model.setMeta(metaWith({}, 2));
         },
         jumps + QStringList{"go.admin"} + tail},
        {"a folder with history",
         [&] { nav().navigate(QStringLiteral("sous"), Navigator::Direction::deeper); },
         jumps + QStringList{"go.parent", "go.back"} + tail},
        {"a folder the mirror lacks",
         [&] { nav().navigate(QStringLiteral("gone"), Navigator::Direction::deeper); },
         jumps + QStringList{"go.back", "file.newFolder", "file.upload", "file.window"} + tail.mid(4)},
        {"recent: the top folder, no parent",
         [&] {
             // The visit to sous must not show through once recent is open: no go.parent and no
             // go.back.
             nav().navigate(QStringLiteral("sous"), Navigator::Direction::deeper);
             nav().setSection(SidebarItem::recent);
         },
         jumps + tail},
        {"no mirror", [&] { model.setStore(nullptr); },
         jumps + QStringList{"file.window", "view.list", "view.grid", "view.inspector", "view.search", "sync.now",
                             "sync.pause", "app.settings"}},
        {"sync states",
         [&] {
             // One failed and one cancelled transfer bring in sync.retry and sync.clear.
             Transfer failed;
             failed.state = TransferState::failed;
             Transfer done;
             done.state = TransferState::cancelled;
             model.setTransfers({failed, done});
             // The resolved conflict comes first in the list, so the command has to skip it and
             // rest on the open one.
             SyncConflict closed;
             closed.id = QStringLiteral("c0");
             closed.resolvedAt = Date::fromSeconds(1);
             SyncConflict open;
             open.id = QStringLiteral("c1");
             open.itemName = QStringLiteral("<b>plan</b>");
             model.setConflicts({closed, open});
             // Both flags together bring in app.finder.
             model.setFinderRegistered(true);
             model.setFinderEnabled(true);
         },
         jumps + tail.mid(0, 10) +
             QStringList{"sync.retry", "sync.clear", "sync.conflict", "app.finder", "app.emptyTrash", "app.settings"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the shared model before each case; one of them even takes the store away.
        model.setStore(store);
        model.setMeta(ServerMeta{});
        model.setAccount(std::nullopt);
        model.setTransfers({});
        model.setConflicts({});
        model.setFinderRegistered(false);
        model.setFinderEnabled(false);
        // A new navigator starts without selection or history, at the top of the drive.
        current = new Navigator(&model);
        c.arrange();
        EXPECT_EQ(built(), c.expected);
    }
    // Running transfers only, no open conflict, an empty trash: none of those commands.
    Transfer running;
    running.state = TransferState::running;
    model.setTransfers({running});
    model.setConflicts({});
    // The store knows "old" as a trashed item. Writing it again as a live one with rev 2 empties
    // the trash, so app.emptyTrash has to go.
    DriveItem restored = file("old", "root", "old.txt");
    restored.rev = 2;
    store->upsert({restored});
    const QStringList plain = built();
    for (const char *id : {"sync.retry", "sync.clear", "sync.conflict", "app.emptyTrash"})
        EXPECT_FALSE(plain.contains(QString::fromUtf8(id))) << id;
}

TEST_F(PaletteTest, TitlesSymbolsAndShortcuts) {
    // This feature is needed for sel.ask, sel.suggest and ai.ask, which the table below looks up.
    model.setMeta(metaWith({ServerMeta::Feature::ai}));
    nav().setSelection(ids({"rapport"}));
    std::vector<PaletteCommand> list = build();
    struct Row {
        const char *id, *title, *symbol, *shortcut, *keywords;
        PaletteCommand::Group group;
    };
    using G = PaletteCommand::Group;
    // A selection of the catalogue, looked up by id, so the order here doesn't matter. Shortcuts
    // are written as the reader sees them, with French key names. sel.rename shows "Retour"
    // although the menu entry has no shortcut.
    const Row rows[] = {
        {"sel.open", "Ouvrir « Rapport.pdf »", "arrow.up.forward.app", "Ctrl+Bas", "", G::selection},
        {"sel.share", "Partager « Rapport.pdf » par lien…", "link", "Ctrl+Maj+L", "lien", G::selection},
        {"sel.ask", "Demander à « Rapport.pdf »…", "sparkles", "", "question ia", G::selection},
        {"sel.rename", "Renommer « Rapport.pdf »", "pencil", "Retour", "", G::selection},
        {"sel.versions", "Historique des versions de « Rapport.pdf »…", "clock.arrow.circlepath", "", "", G::selection},
        {"sel.reveal", "Afficher « Rapport.pdf » dans le gestionnaire de fichiers", "macwindow", "Ctrl+Maj+R", "", G::selection},
        {"sel.download", "Télécharger « Rapport.pdf »", "arrow.down.circle", "Ctrl+Alt+D", "", G::selection},
        {"sel.suggest", "Suggestions de rangement pour « Rapport.pdf »…", "sparkles", "",
         "ia ranger renommer classer organiser", G::selection},
        {"sel.move", "Déplacer « Rapport.pdf »…", "folder.badge.gearshape", "Ctrl+Maj+M", "", G::selection},
        {"sel.duplicate", "Dupliquer « Rapport.pdf »", "plus.square.on.square", "Ctrl+D", "", G::selection},
        {"sel.star", "Ajouter « Rapport.pdf » aux favoris", "star", "Méta+Ctrl+F", "étoile favori", G::selection},
        {"sel.pin", "Garder « Rapport.pdf » disponible hors ligne", "pin", "Ctrl+Maj+P", "épingler offline", G::selection},
        {"sel.info", "Lire les informations", "info.circle", "Ctrl+I", "", G::selection},
        {"sel.trash", "Supprimer « Rapport.pdf » du Drive", "trash", "Ctrl+Effacement", "corbeille effacer", G::selection},
        {"go.drive", "Mon Drive", "externaldrive", "", "aller ouvrir section", G::go},
        {"go.offline", "Hors ligne", "arrow.down.circle", "", "aller ouvrir section", G::go},
        {"go.portals", "Portails", "tray.and.arrow.down", "", "aller ouvrir section", G::go},
        {"file.newFolder", "Nouveau dossier", "folder.badge.plus", "Ctrl+Maj+N", "créer", G::file},
        {"file.upload", "Téléverser des fichiers ou des dossiers…", "arrow.up.doc", "Ctrl+U",
         "envoyer ajouter importer upload", G::file},
        {"file.portal", "Créer un lien de dépôt…", "tray.and.arrow.down", "", "portail recevoir", G::file},
        {"ai.ask", "Demander à mon Drive…", "sparkles", "Ctrl+Alt+A", "question ia ai intelligence modèle", G::file},
        {"file.window", "Nouvelle fenêtre", "macwindow.badge.plus", "Ctrl+N", "", G::file},
        {"view.list", "Afficher en liste", "list.bullet", "Ctrl+1", "", G::view},
        {"view.grid", "Afficher en grille", "square.grid.2x2", "Ctrl+2", "vignettes icônes", G::view},
        {"view.inspector", "Afficher les informations", "sidebar.trailing", "Ctrl+I", "inspecteur", G::view},
        {"view.search", "Rechercher dans le Drive", "magnifyingglass", "Ctrl+F", "", G::view},
        {"sync.now", "Synchroniser maintenant", "arrow.clockwise", "Ctrl+R", "", G::sync},
        {"sync.pause", "Mettre la synchronisation en pause", "pause.fill", "", "pause reprendre transferts", G::sync},
        {"app.emptyTrash", "Vider la corbeille…", "trash.slash", "", "", G::app},
        {"app.settings", "Paramètres…", "gearshape", "Ctrl+,", "réglages préférences", G::app},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const PaletteCommand *c = find(list, QString::fromUtf8(r.id));
        ASSERT_NE(c, nullptr);
        // Titles that contain a file name are compared through readText, while the titles with a
        // count further down are compared as they are.
        EXPECT_EQ(readText(c->title), QString::fromUtf8(r.title));
        EXPECT_EQ(c->symbol, QString::fromUtf8(r.symbol));
        EXPECT_EQ(shortcutText(c->keys), QString::fromUtf8(r.shortcut));
        EXPECT_EQ(c->keywords, QString::fromUtf8(r.keywords));
        EXPECT_EQ(c->group, r.group);
        // Plain commands have no second line; the items found by a search use it for their path.
        EXPECT_TRUE(c->subtitle.isEmpty());
    }

    // Toggles take the form of what they will do.
    nav().setSelection(ids({"brassica", "rapport"}));
    nav().setShowInspector(true);
    model.settings()->setSyncPaused(true);
    // Pins one of the two selected items, so the selection is mixed.
    store->setPinned(QStringLiteral("brassica"), true);
    // Titles are fixed when a command is built, so the list must be rebuilt to show the new state.
    list = build();
    EXPECT_EQ(find(list, QStringLiteral("sel.download"))->title, QStringLiteral("Télécharger 2 éléments"));
    // Brassica.txt is already a favourite and Rapport.pdf is not. A mixed selection still offers
    // to add, and pinning follows the same rule.
    EXPECT_EQ(find(list, QStringLiteral("sel.star"))->title, QStringLiteral("Ajouter 2 éléments aux favoris"));
    EXPECT_EQ(find(list, QStringLiteral("sel.pin"))->title, QStringLiteral("Garder 2 éléments disponible hors ligne"));
    EXPECT_EQ(find(list, QStringLiteral("view.inspector"))->title, QStringLiteral("Masquer les informations"));
    EXPECT_EQ(find(list, QStringLiteral("sync.pause"))->title, QStringLiteral("Reprendre la synchronisation"));
    EXPECT_EQ(find(list, QStringLiteral("sync.pause"))->symbol, QStringLiteral("play.fill"));
    // Alone, this item is both a favourite and pinned, so the two commands turn into their
    // opposites, in title and in symbol.
    nav().setSelection(ids({"brassica"}));
    list = build();
    EXPECT_EQ(readText(find(list, QStringLiteral("sel.star"))->title), QStringLiteral("Retirer « Brassica.txt » des favoris"));
    EXPECT_EQ(find(list, QStringLiteral("sel.star"))->symbol, QStringLiteral("star.slash"));
    EXPECT_EQ(readText(find(list, QStringLiteral("sel.pin"))->title), QStringLiteral("Ne plus garder « Brassica.txt » hors ligne"));
    EXPECT_EQ(find(list, QStringLiteral("sel.pin"))->symbol, QStringLiteral("pin.slash"));
    EXPECT_EQ(find(list, QStringLiteral("sel.open"))->symbol, QStringLiteral("arrow.up.forward.app"));
}

TEST_F(PaletteTest, CommandsActOnWhatTheyWereBuiltWith) {
    // From the recent section a new folder goes to the top, in the drive.
    nav().setSection(SidebarItem::recent);
    // The new folder needs a visible place, so the command moves to the drive before it opens its
    // sheet.
    run(QStringLiteral("file.newFolder"));
    EXPECT_EQ(nav().section(), SidebarItem::drive);
    EXPECT_EQ(nav().sheet(), SheetKind::newFolder(QStringLiteral("root")));
    nav().setSheet(std::nullopt);

    // Up from a folder under the root: the top; from deeper: the parent.
    nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
    run(QStringLiteral("go.parent"));
    EXPECT_EQ(nav().folderID(), std::nullopt);
    EXPECT_EQ(nav().direction(), Navigator::Direction::shallower);
    nav().navigate(QStringLiteral("sous"), Navigator::Direction::deeper);
    run(QStringLiteral("go.parent"));
    EXPECT_EQ(nav().folderID(), QStringLiteral("docs"));
    // Going up to docs was itself recorded as a step, so going back returns to sous.
    run(QStringLiteral("go.back"));
    EXPECT_EQ(nav().folderID(), QStringLiteral("sous"));

    // The folder a command was built for stays its folder.
    const std::vector<PaletteCommand> list = build();
    nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
    // Built in sous and run in docs: the sheet names sous, because the command kept the folder it
    // was built with.
    find(list, QStringLiteral("file.portal"))->run();
    EXPECT_EQ(nav().sheet(), SheetKind::portal(*model.item(QStringLiteral("sous"))));

    nav().setSelection(ids({"docs"}));
    run(QStringLiteral("sel.open"));
    EXPECT_EQ(nav().folderID(), QStringLiteral("docs"));
    nav().setSelection(ids({"docs"}));
    run(QStringLiteral("sel.rename"));
    EXPECT_EQ(nav().renamingID(), QStringLiteral("docs"));
    run(QStringLiteral("sel.info"));
    // Run twice to show that sel.info opens the inspector and leaves it open, whereas
    // view.inspector below switches it.
    run(QStringLiteral("sel.info"));
    EXPECT_TRUE(nav().showInspector());
    run(QStringLiteral("view.inspector"));
    EXPECT_FALSE(nav().showInspector());
    run(QStringLiteral("view.grid"));
    EXPECT_TRUE(model.settings()->gridView());
    run(QStringLiteral("go.favorites"));
    EXPECT_EQ(nav().section(), SidebarItem::favorites);
    // Changing section drops the selection made in the drive.
    EXPECT_TRUE(nav().selection().isEmpty());
    run(QStringLiteral("app.emptyTrash"));
    EXPECT_EQ(nav().section(), SidebarItem::trash);
    // The command goes to the trash and raises the question; nothing is deleted at this point.
    EXPECT_TRUE(nav().confirmEmptyTrash());
    run(QStringLiteral("file.window"));
    run(QStringLiteral("app.settings"));
    EXPECT_EQ(windowsOpened, 1);
    EXPECT_EQ(settingsOpened, 1);
    run(QStringLiteral("file.upload")); // a cancelled chooser does nothing
    EXPECT_EQ(chooser->asked.size(), 1u);
    EXPECT_FALSE(model.banner().has_value());
}

TEST_F(PaletteTest, ResultsMatchFoldedWordsAndPutPrefixesFirst) {
    // A selected file makes the sel commands part of the list, which the searches for "déplacer"
    // need.
    nav().setSelection(ids({"rapport"}));
    struct Case {
        const char *query;
        QStringList first; // the first ids, in order
        bool contains;     // the first ids are there (else: the list starts with them)
    };
    const auto has = [&](const QString &query, const QString &id) {
        const QStringList got = idsOf(results(query));
        return got.contains(id);
    };
    // Capitals, a missing accent and full-width letters must lead to the same command, so the
    // query and the titles are compared in a folded form.
    EXPECT_TRUE(has(QStringLiteral("DÉPLACER"), QStringLiteral("sel.move")));
    EXPECT_TRUE(has(QStringLiteral("deplacer"), QStringLiteral("sel.move")));
    EXPECT_TRUE(has(QStringLiteral("ｄｅｐｌａｃｅｒ"), QStringLiteral("sel.move"))); // full width
    // Every command of "Aller à" matches "aller", through its keywords or its header.
    const QStringList aller = idsOf(results(QStringLiteral("aller")));
    // The titles themselves don't contain this word, so a match shows that more than the title is
    // searched.
    for (const QString &id : jumps) EXPECT_TRUE(aller.contains(id)) << id.toStdString();
    // go.back is in the list just when there is history, so its absence is accepted otherwise.
    EXPECT_TRUE(aller.contains(QStringLiteral("go.back")) || !nav().canGoBack());

    // Both words anywhere; the title that begins with the first word first.
    QStringList got = idsOf(results(QStringLiteral("nouveau dos")));
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got.front(), QStringLiteral("file.newFolder"));
    // The words in the other order still match: each is looked for on its own, not as one phrase.
    got = idsOf(results(QStringLiteral("dos nouveau")));
    EXPECT_TRUE(got.contains(QStringLiteral("file.newFolder")));
    EXPECT_EQ(got, QStringList{"file.newFolder"});

    // A prefix can split a group: "Nouvelle fenêtre" and "Nouveau dossier" lead, the
    // other file commands matching through "nouv" elsewhere... use a word that begins one title.
    nav().setSelection({});
    // With the selection gone, the commands named "Télécharger" are gone as well, so "Téléverser…"
    // is the title that begins with this text.
    const std::vector<PaletteCommand> split = results(QStringLiteral("télé"));
    QStringList order = idsOf(split);
    EXPECT_EQ(order.mid(0, 1), QStringList{"file.upload"});

    // Spaces alone list everything in build order; one letter searches no item.
    EXPECT_EQ(idsOf(results(QStringLiteral("   "))), built());
    EXPECT_EQ(idsOf(results(QString())), built());
    // A single letter is below the minimum for items, so the results hold commands alone.
    for (const PaletteCommand &c : results(QStringLiteral("r")))
        EXPECT_NE(c.group, PaletteCommand::Group::item) << c.id.toStdString();
    // Tabs and spaces around the letter don't count towards the minimum of two characters.
    for (const PaletteCommand &c : results(QStringLiteral(" \tr\t ")))
        EXPECT_NE(c.group, PaletteCommand::Group::item) << c.id.toStdString();
}

TEST_F(PaletteTest, SearchesItemsFromTwoCharacters) {
    // The spaces around the word are dropped before the search.
    const std::vector<PaletteCommand> found = results(QStringLiteral("  rapport "));
    ASSERT_FALSE(found.empty());
    // Items come after the commands, so the last result is the one found in the mirror. This
    // reference needs found to stay alive until it is run further down.
    const PaletteCommand &last = found.back();
    EXPECT_EQ(last.id, QStringLiteral("item.rapport"));
    EXPECT_EQ(last.title, QStringLiteral("Rapport.pdf"));
    EXPECT_EQ(readText(last.subtitle), QStringLiteral("Mon Drive › Docs"));
    EXPECT_EQ(last.symbol, QStringLiteral("doc"));
    EXPECT_EQ(last.group, PaletteCommand::Group::item);
    EXPECT_TRUE(last.keys.isEmpty());

    // A file two folders deep shows the whole path, from the drive down to its parent.
    const std::vector<PaletteCommand> deep = results(QStringLiteral("deep"));
    ASSERT_FALSE(deep.empty());
    EXPECT_EQ(readText(deep.back().subtitle), QStringLiteral("Mon Drive › Docs › Sous"));
    const std::vector<PaletteCommand> top = results(QStringLiteral("brassica"));
    EXPECT_EQ(top.back().subtitle, QStringLiteral("Mon Drive"));

    // A file opens its folder (the top for a file of the root) and is selected.
    top.back().run();
    EXPECT_EQ(nav().folderID(), std::nullopt);
    EXPECT_EQ(nav().selection(), ids({"brassica"}));
    // The navigator must end up in docs even though the previous command left it at the top: an
    // item carries its own folder.
    last.run();
    EXPECT_EQ(nav().folderID(), QStringLiteral("docs"));
    EXPECT_EQ(nav().selection(), ids({"rapport"}));
    // A folder opens itself.
    const std::vector<PaletteCommand> folders = results(QStringLiteral("sous"));
    folders.back().run();
    EXPECT_EQ(nav().folderID(), QStringLiteral("sous"));
    // The symbol tells folders from files, here "folder" against "doc" above.
    EXPECT_EQ(folders.back().symbol, QStringLiteral("folder"));

    // Trashed items are not found; a query that finds nothing and no item.
    for (const PaletteCommand &c : results(QStringLiteral("old.txt"))) EXPECT_NE(c.id, QStringLiteral("item.old"));
    // An unmatched query gives an empty list, with no placeholder command in it.
    EXPECT_TRUE(results(QStringLiteral("zzzz")).empty());
    EXPECT_TRUE(results(QStringLiteral("<b>x</b>")).empty());
    // A query of 5000 letters must be handled like any other, without an exception from the
    // search.
    EXPECT_NO_THROW(results(QString(5000, u'a')));

    // At most eight items.
    std::vector<DriveItem> many;
    // Twelve files, m0 to m11, share one title, so there are more matches than the limit lets
    // through. The title has an accent and the query has none.
    for (int i = 0; i < 12; ++i) many.push_back(file(QStringLiteral("m%1").arg(i).toUtf8().constData(), "root", "mémo"));
    store->upsert(many);
    const std::vector<PaletteCommand> memos = results(QStringLiteral("memo"));
    // Counts the item group alone, since commands that match the word don't use up the limit.
    EXPECT_EQ(std::count_if(memos.begin(), memos.end(),
                            [](const PaletteCommand &c) { return c.group == PaletteCommand::Group::item; }),
              paletteItemLimit);

    // Without a mirror: commands only.
    model.setStore(nullptr);
    // The store is passed as null here, and build also works from a model that has none.
    for (const PaletteCommand &c : paletteResults(QStringLiteral("rapport"), build(), nullptr, &nav()))
        EXPECT_NE(c.group, PaletteCommand::Group::item);
}

TEST_F(PaletteTest, GroupsReadTheirHeaders) {
    using G = PaletteCommand::Group;
    // Each name is checked in both directions, from group to text and back, so the two conversions
    // can't drift apart.
    const std::pair<G, const char *> groups[] = {{G::go, "Aller à"},           {G::selection, "Sélection"},
                                                 {G::file, "Fichier"},         {G::view, "Présentation"},
                                                 {G::sync, "Synchronisation"}, {G::app, "Application"},
                                                 {G::item, "Dans votre Drive"}};
    for (const auto &[group, name] : groups) {
        EXPECT_EQ(PaletteCommand::rawValue(group), QString::fromUtf8(name));
        EXPECT_EQ(PaletteCommand::groupFromRawValue(QString::fromUtf8(name)), group);
    }
    // Reading a name back is exact: a small first letter is enough to find no group.
    EXPECT_EQ(PaletteCommand::groupFromRawValue(QStringLiteral("aller à")), std::nullopt);
    EXPECT_EQ(PaletteCommand::groupFromRawValue(QString()), std::nullopt);
}

// ---- the palette in a window ----

class PaletteViewTest : public PaletteTest {
protected:
    // Key presses go to the focused widget, so the window has to be active and the field focused
    // before a test begins. The palette takes its navigator here, so the tests that use it must
    // not replace current afterwards.
    PaletteViewTest() {
        window.resize(800, 600);
        auto *layout = new QVBoxLayout(&window);
        palette = new CommandPalette(&model, &nav(), actions, &window);
        layout->addWidget(palette);
        nav().setShowPalette(true);
        window.show();
        window.activateWindow();
        // EXPECT and not ASSERT, because ASSERT returns from the function, which a constructor
        // doesn't allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        palette->field()->setFocus();
    }
    // Sends the key to whatever has the focus, as a real key press would, so the way from the
    // field to the palette is tested too.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, k, modifiers);
    }
    // Needs a focused widget; the constructor and the tests that reopen the palette see to that.
    void type(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    QWidget window;
    CommandPalette *palette = nullptr;
};

TEST_F(PaletteViewTest, KeysMoveRunAndClose) {
    EXPECT_EQ(palette->index(), 0);
    ASSERT_FALSE(palette->rows().isEmpty());
    EXPECT_TRUE(palette->rows()[0]->isSelected());
    key(Qt::Key_Up); // the first row stays
    EXPECT_EQ(palette->index(), 0);
    key(Qt::Key_Down);
    // Arrow keys may arrive with the keypad modifier, which must not stop them from working.
    key(Qt::Key_Down, Qt::KeypadModifier);
    EXPECT_EQ(palette->index(), 2);
    EXPECT_TRUE(palette->rows()[2]->isSelected());
    EXPECT_FALSE(palette->rows()[0]->isSelected());
    const int count = int(palette->results().size());
    // Starts at index 2 and presses three times more than there are rows, so the index has to stop
    // at the last row instead of wrapping round.
    for (int i = 0; i < count + 3; ++i) key(Qt::Key_Down);
    EXPECT_EQ(palette->index(), count - 1);

    // Letters, Left, Right and Tab go to the field; typing starts from the first row.
    type(QStringLiteral("grille"));
    EXPECT_EQ(palette->query(), QStringLiteral("grille"));
    // The index was on the last row; changing the query puts it back on the first.
    EXPECT_EQ(palette->index(), 0);
    key(Qt::Key_Left);
    // "grille" has six letters, so one step to the left of its end is position 5. The key moved
    // the cursor and not the chosen row.
    EXPECT_EQ(palette->field()->cursorPosition(), 5);
    ASSERT_EQ(palette->results().size(), 1u);
    EXPECT_EQ(palette->results()[0].id, QStringLiteral("view.grid"));

    // Return runs it once, after closing.
    int inspectorsDuringRun = 0;
    // Adds 1 if the palette is already closed when the setting changes and 100 if it is still
    // open. A total of exactly 1 therefore proves both a single run and the right order.
    QObject::connect(model.settings(), &AppSettings::gridViewChanged, [&] {
        inspectorsDuringRun += nav().showPalette() ? 100 : 1;
    });
    key(Qt::Key_Return);
    EXPECT_EQ(inspectorsDuringRun, 1);
    EXPECT_FALSE(nav().showPalette());
    EXPECT_TRUE(model.settings()->gridView());

    // Opening again starts afresh; Escape closes; keys go nowhere while closed.
    nav().setShowPalette(true);
    // Neither the old text nor the old position survives a reopening.
    EXPECT_EQ(palette->query(), QString());
    EXPECT_EQ(palette->index(), 0);
    palette->field()->setFocus();
    key(Qt::Key_Escape);
    EXPECT_FALSE(nav().showPalette());
    // Handed directly to handleKey, since a closed palette has no focused field to pass it on. The
    // false result means that the key wasn't taken.
    const QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(palette->handleKey(&enter));
}

TEST_F(PaletteViewTest, EnterRunsAndANoResultListKeepsThePaletteOpen) {
    type(QStringLiteral("<b>zzz</b>"));
    EXPECT_TRUE(palette->results().empty());
    // The text must exist before its visibility and wording are read.
    ASSERT_NE(palette->emptyText(), nullptr);
    EXPECT_TRUE(palette->emptyText()->isVisible());
    // The query is quoted back with its tags as typed, not turned into bold text.
    EXPECT_EQ(readText(palette->emptyText()->text()), QStringLiteral("Aucune commande ni aucun élément pour « <b>zzz</b> »."));
    key(Qt::Key_Down);
    // With no rows there is nowhere to move, so the index stays at 0 rather than going negative.
    EXPECT_EQ(palette->index(), 0);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    // With nothing to run, Enter leaves the palette open, so the query can be corrected.
    EXPECT_TRUE(nav().showPalette());

    palette->field()->clear();
    type(QStringLiteral("liste"));
    // The Enter key of the keypad must run a command just as Return does.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(nav().showPalette());
}

TEST_F(PaletteViewTest, AnIndexLeftBehindByAShrinkingListRunsNothing) {
    nav().setSelection(ids({"rapport"}));
    const int last = int(palette->results().size()) - 1;
    // Walks down to the last row of the long list, so that the index lies past the end once the
    // list gets shorter.
    for (int i = 0; i < last; ++i) key(Qt::Key_Down);
    EXPECT_EQ(palette->index(), last);
    nav().setSelection({}); // the selection's commands go
    // The index is left as it was and not pulled back to the new last row.
    EXPECT_GT(palette->index(), int(palette->results().size()) - 1);
    const bool inspector = nav().showInspector();
    key(Qt::Key_Return);
    // An index past the end runs nothing and doesn't close the palette either.
    EXPECT_TRUE(nav().showPalette());
    EXPECT_EQ(nav().showInspector(), inspector);
    key(Qt::Key_Up); // back into the list
    // Up takes one step from the index that was kept; it doesn't jump to the end of the shorter
    // list.
    EXPECT_EQ(palette->index(), last - 1);
}

TEST_F(PaletteViewTest, LockedApplicationKeysReachTheField) {
    // While the application is locked the palette leaves keys alone: Down doesn't move the choice
    // and Escape doesn't close it.
    model.setLocked(true);
    key(Qt::Key_Down);
    EXPECT_EQ(palette->index(), 0);
    key(Qt::Key_Escape);
    EXPECT_TRUE(nav().showPalette());
}

TEST_F(PaletteViewTest, AClickRunsItsRow) {
    type(QStringLiteral("afficher"));
    // The next line takes the second row, so there must be at least two.
    ASSERT_GE(palette->rows().size(), 2);
    PaletteRow *row = palette->rows()[1];
    const QString id = row->command().id;
    // Nothing is selected, so sel.reveal, whose title also begins with "Afficher", isn't there.
    // The list view comes first and the grid second.
    EXPECT_EQ(id, QStringLiteral("view.grid"));
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_FALSE(nav().showPalette());
    // The clicked row runs even though the chosen row was still the first.
    EXPECT_TRUE(model.settings()->gridView());
}

TEST_F(PaletteViewTest, HeadersSplitAndItemsShowTheirPaths) {
    // Two letters are the shortest query that searches items.
    type(QStringLiteral("ra"));
    const QList<QWidget *> headers = palette->findChildren<QWidget *>(QStringLiteral("palette-header"));
    QStringList shown;
    // Headers that aren't visible are passed over, so the list holds what the user would see.
    for (QWidget *h : headers)
        if (h->isVisible()) shown.append(h->findChild<NBOText *>()->text());
    // The header is shown in capitals, while the group's own name is "Dans votre Drive".
    EXPECT_TRUE(shown.contains(QStringLiteral("DANS VOTRE DRIVE"))) << shown.join(u',').toStdString();
    const PaletteRow *item = palette->rows().back();
    EXPECT_EQ(item->command().id, QStringLiteral("item.rapport"));
    // The subtitle view can be missing, so it is checked before its text is read.
    ASSERT_NE(item->subtitleView(), nullptr);
    EXPECT_EQ(readText(item->subtitleView()->text()), QStringLiteral("Mon Drive › Docs"));
    // The list stays within its maximum height, however many results there are.
    EXPECT_LE(palette->list()->height(), CommandPalette::listMaxHeight);
    EXPECT_EQ(palette->field()->objectName(), QStringLiteral("palette-field"));
    EXPECT_EQ(palette->accessibleName(), QStringLiteral("Palette de commandes"));
}
