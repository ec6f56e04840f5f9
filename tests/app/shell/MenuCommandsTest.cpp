/*
 * Checks the menu bar that installAppCommands puts on a window: its titles and keys, when its
 * entries are enabled, and what they do. Enabled states come from a published focus, so a test
 * changes the navigator or the model, calls settle, and then reads or triggers the actions.
 * Triggered commands act on the active navigator, or on the primary one when none is active, and
 * their effects are read back from the navigator, the model and its settings. The last test sends
 * real key presses to check that two open windows don't both answer.
 */
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/SheetKind.h"
#include "app/shell/AppCommands.h"
#include "app/ui/AppDelegate.h"
#include "tests/app/shell/CommandsFixture.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

// Puts one set of commands on a window of its own. The model, store, navigator and file chooser
// come from CommandsTest.
class MenuCommandsTest : public CommandsTest {
protected:
    MenuCommandsTest() {
        // The first callback counts the windows asked for; the second is left empty because no
        // test here triggers "Paramètres…".
        commands = installAppCommands(window, model, {[this] { ++windowsOpened; }, {}});
        // Publishes once up front, so the actions have their states before the test body starts.
        model.publishFocus();
    }

    // Publishes the focus as the model does on its next turn.
    void settle() {
        model.publishFocus();
        // Delivers queued events, so that updates posted by the publication have arrived before
        // the caller looks.
        QCoreApplication::processEvents();
    }
    // Settles first, so the result reflects whatever the test has just changed. The titles come in
    // the order of actions().
    QStringList enabledTitles() {
        settle();
        QStringList out;
        for (QAction *action : commands->actions())
            if (action->isEnabled()) out.append(action->text());
        return out;
    }
    // QAction::trigger does nothing on a disabled action, so a test must settle first or enable
    // the action by hand. Actions are found by their current text, which changes for the pause
    // entry.
    void trigger(const QString &title) {
        QAction *action = commands->action(title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->trigger();
    }

    QMainWindow window;
    // Belongs to the window, where it can be found as a child, so the fixture doesn't delete it.
    AppCommands *commands = nullptr;
    int windowsOpened = 0;
};

// Separators become a dash, so the comparison also fixes where the groups of a menu begin and end.
QStringList menuTitles(QMenu *menu) {
    QStringList out;
    for (QAction *action : menu->actions()) out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

} // namespace

TEST_F(MenuCommandsTest, MenusListEveryCommandWithItsKeys) {
    const QList<QAction *> menus = window.menuBar()->actions();
    // The checks below index the list, so a wrong count has to stop the test here.
    ASSERT_EQ(menus.size(), 4);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("Fichier"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Édition"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Présentation"));
    EXPECT_EQ(menus[3]->text(), QStringLiteral("Synchronisation"));
    EXPECT_EQ(menuTitles(commands->fileMenu()),
              (QStringList{"Nouvelle fenêtre", "Nouveau dossier", "Téléverser…", "—", "Ouvrir", "Dossier parent",
                           "Précédent", "Suivant", "—", "Télécharger", "Afficher dans le gestionnaire de fichiers"}));
    EXPECT_EQ(menuTitles(commands->editMenu()),
              (QStringList{"—", "Renommer", "Déplacer…", "Dupliquer", "Ajouter aux favoris",
                           "Garder disponible hors ligne", "Partager…", "Supprimer du Drive", "—", "Rechercher",
                           "Palette de commandes…", "—", "Paramètres…"}));
    EXPECT_EQ(menuTitles(commands->viewMenu()),
              (QStringList{"En liste", "En grille", "Informations", "—", "Mon Drive", "Récents", "Favoris",
                           "Hors ligne", "Transferts", "Corbeille"}));
    EXPECT_EQ(menuTitles(commands->syncMenu()),
              (QStringList{"Synchroniser maintenant", "Mettre en pause", "Demander à mon Drive",
                           "Centre de transferts", "—", "Ouvrir Nubo dans le gestionnaire de fichiers"}));

    // An empty key means the entry shows no shortcut, as for "Renommer" and "Mettre en pause".
    const std::pair<const char *, const char *> keys[] = {
        {"Nouvelle fenêtre", "Ctrl+N"},       {"Nouveau dossier", "Ctrl+Shift+N"},
        {"Téléverser…", "Ctrl+U"},            {"Ouvrir", "Ctrl+Down"},
        {"Dossier parent", "Ctrl+Up"},        {"Précédent", "Ctrl+["},
        {"Suivant", "Ctrl+]"},                {"Télécharger", "Ctrl+Alt+D"},
        {"Afficher dans le gestionnaire de fichiers", "Ctrl+Shift+R"}, {"Renommer", ""},
        {"Déplacer…", "Ctrl+Shift+M"},        {"Dupliquer", "Ctrl+D"},
        {"Ajouter aux favoris", "Meta+Ctrl+F"}, {"Garder disponible hors ligne", "Ctrl+Shift+P"},
        {"Partager…", "Ctrl+Shift+L"},        {"Supprimer du Drive", "Ctrl+Backspace"},
        {"Rechercher", "Ctrl+F"},             {"Palette de commandes…", "Ctrl+K"},
        {"Paramètres…", "Ctrl+,"},
        {"En liste", "Ctrl+1"},               {"En grille", "Ctrl+2"},
        {"Informations", "Ctrl+I"},           {"Mon Drive", "Ctrl+Alt+3"},
        {"Récents", "Ctrl+Alt+4"},            {"Favoris", "Ctrl+Alt+5"},
        {"Hors ligne", "Ctrl+Alt+6"},         {"Transferts", "Ctrl+Alt+7"},
        {"Corbeille", "Ctrl+Alt+8"},          {"Synchroniser maintenant", "Ctrl+R"},
        {"Mettre en pause", ""},              {"Demander à mon Drive", "Ctrl+Alt+A"},
        {"Centre de transferts", "Ctrl+Alt+T"}, {"Ouvrir Nubo dans le gestionnaire de fichiers", "Ctrl+Shift+O"},
    };
    for (const auto &[title, key] : keys) {
        QAction *action = commands->action(QString::fromUtf8(title));
        ASSERT_NE(action, nullptr) << title;
        // The portable form doesn't depend on the platform or on the language of the interface.
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QString::fromUtf8(key)) << title;
        // With window scope, the same key can exist in several windows and fire in the active one.
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut) << title;
    }
}

TEST_F(MenuCommandsTest, EnabledStatesFollowTheKeyWindow) {
    // What a ready window always offers.
    const QStringList always = {"Nouvelle fenêtre", "Rechercher", "Palette de commandes…", "En liste", "En grille",
                                "Informations", "Mon Drive", "Récents", "Favoris", "Hors ligne", "Transferts",
                                "Corbeille", "Synchroniser maintenant", "Mettre en pause", "Centre de transferts",
                                "Paramètres…"};
    // These need a current folder whose id is known: they go in recent, in trash, and at the top
    // when the store has no root.
    const QStringList folder = {"Nouveau dossier", "Téléverser…"};
    // These work on one or more items, provided that none of the selected ones is in the trash.
    const QStringList several = {"Télécharger", "Déplacer…", "Dupliquer", "Ajouter aux favoris",
                                 "Garder disponible hors ligne", "Supprimer du Drive"};
    // These need exactly one live item.
    const QStringList one = {"Ouvrir", "Afficher dans le gestionnaire de fichiers", "Renommer", "Partager…"};
    struct Case {
        const char *name;
        // Runs after the loop has restored the common starting state, so it makes just the change
        // the case is about.
        std::function<void()> arrange;
        QStringList enabled;
    };
    // Expected lists are sums of the groups above. One live item gives always + folder + one +
    // several, and a second item takes the "one" group away. A trashed item, alone or beside a
    // live one, removes both item groups.
    const Case cases[] = {
        {"signed out", [&] { model.setPhase(AppModel::Phase::signedOut); }, {"Nouvelle fenêtre", "Paramètres…"}},
        {"locked", [&] { model.setLocked(true); }, {"Nouvelle fenêtre"}},
        {"locked with the file manager",
         [&] {
             // Opening the location in the file manager stays available while locked, once it is
             // registered and enabled.
             model.setLocked(true);
             model.setFinderRegistered(true);
             model.setFinderEnabled(true);
         },
         {"Nouvelle fenêtre", "Ouvrir Nubo dans le gestionnaire de fichiers"}},
        {"drive root", [] {}, always + folder},
        {"drive root without a known root",
         [&] { store->setMeta(QStringLiteral("root"), std::nullopt); model.bumpRevision(); }, always},
        {"recent", [&] { nav().setSection(SidebarItem::recent); }, always},
        {"a folder with history",
         [&] { nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper); },
         always + folder + QStringList{"Dossier parent", "Précédent"}},
        {"after going back",
         [&] {
             // Going back from docs leaves the top as the current folder, so "Suivant" is on while
             // "Précédent" and "Dossier parent" are off.
             nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
             nav().goBack();
         },
         always + folder + QStringList{"Suivant"}},
        {"one item", [&] { nav().setSelection(ids({"brassica"})); }, always + folder + one + several},
        {"two items", [&] { nav().setSelection(ids({"brassica", "docs"})); }, always + folder + several},
        {"one trashed item", [&] { nav().setSelection(ids({"old"})); }, always + folder},
        {"a live and a trashed item", [&] { nav().setSelection(ids({"brassica", "old"})); }, always + folder},
        {"trash section", [&] { nav().setSection(SidebarItem::trash); }, always},
        {"a server with questions", [&] { model.setMeta(metaWith({ServerMeta::Feature::ai})); },
         always + folder + QStringList{"Demander à mon Drive"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Model and store are shared by the cases, so whatever an earlier one may have changed is
        // put back, including the stored root that one case removes.
        model.setPhase(AppModel::Phase::signedIn);
        model.setLocked(false);
        model.setFinderRegistered(false);
        model.setFinderEnabled(false);
        model.setMeta(ServerMeta{});
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        // Each case in a window of its own, at the drive's top.
        current = new Navigator(&window);
        // Must come before arrange: the enabled states follow the active navigator, which has to
        // be the one the case changes.
        model.setActiveNav(current);
        c.arrange();
        QStringList expected = c.enabled;
        QStringList got = enabledTitles();
        // Both sides are sorted because this test is about which entries are on; their order is
        // checked in the menu test.
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected);
    }
}

TEST_F(MenuCommandsTest, PauseEntryNamesWhatItWillDo) {
    settle();
    // The entry is reached by position because its text is the very thing that changes.
    EXPECT_EQ(commands->syncMenu()->actions()[1]->text(), QStringLiteral("Mettre en pause"));
    model.settings()->setSyncPaused(true);
    settle();
    EXPECT_EQ(commands->syncMenu()->actions()[1]->text(), QStringLiteral("Reprendre la synchronisation"));
}

TEST_F(MenuCommandsTest, GoingUpOpensTheParentOrTheTop) {
    // An empty destination stands for the top of the drive.
    struct Case {
        const char *from;
        std::optional<QString> to;
    };
    const Case cases[] = {
        {"sous", QStringLiteral("docs")}, // a nested folder
        {"docs", std::nullopt},           // directly under the root: the top, not the root's id
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        nav().navigate(QString::fromUtf8(c.from), Navigator::Direction::deeper);
        settle();
        trigger(QStringLiteral("Dossier parent"));
        EXPECT_EQ(nav().folderID(), c.to);
        // Going up must also be recorded as a move to a shallower level.
        EXPECT_EQ(nav().direction(), Navigator::Direction::shallower);
    }
    // A folder the mirror lacks: nothing happens.
    nav().navigate(QStringLiteral("gone"), Navigator::Direction::deeper);
    settle();
    trigger(QStringLiteral("Dossier parent"));
    // Without a known parent the command leaves the folder as it was, rather than falling back to
    // the top.
    EXPECT_EQ(nav().folderID(), QStringLiteral("gone"));
}

TEST_F(MenuCommandsTest, CommandsActOnTheKeyWindowElseThePrimaryNavigator) {
    // A second navigator becomes the active one, so the share sheet must appear there and not on
    // the primary navigator.
    Navigator *other = model.claimNavigator(&window);
    model.setActiveNav(other);
    other->setSelection(ids({"brassica"}));
    settle();
    trigger(QStringLiteral("Partager…"));
    EXPECT_EQ(other->sheet(), SheetKind::share(*model.item(QStringLiteral("brassica"))));
    EXPECT_FALSE(nav().sheet().has_value());

    // With no active navigator, the commands fall back to the primary one.
    model.setActiveNav(nullptr);
    nav().setSelection(ids({"docs", "brassica"}));
    settle();
    trigger(QStringLiteral("Déplacer…"));
    ASSERT_TRUE(nav().sheet().has_value());
    // get_if gives null when the sheet is of another kind, so the pointer checks the kind before
    // the items are counted.
    const auto *move = std::get_if<SheetKind::Move>(&nav().sheet()->value);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->items.size(), 2u);
    // Cleared so that a later check can't be satisfied by this sheet.
    nav().setSheet(std::nullopt);

    nav().setSelection(ids({"docs"}));
    settle();
    trigger(QStringLiteral("Renommer"));
    EXPECT_EQ(nav().renamingID(), QStringLiteral("docs"));
    trigger(QStringLiteral("Ouvrir"));
    EXPECT_EQ(nav().folderID(), QStringLiteral("docs"));
    EXPECT_EQ(nav().direction(), Navigator::Direction::deeper);

    // Follows "Ouvrir" without settling in between, so the sheet has to name docs, the folder that
    // was just opened.
    trigger(QStringLiteral("Nouveau dossier"));
    EXPECT_EQ(nav().sheet(), SheetKind::newFolder(QStringLiteral("docs")));
    nav().setSheet(std::nullopt);
    nav().navigate(std::nullopt, Navigator::Direction::shallower);
    trigger(QStringLiteral("Nouveau dossier")); // at the top: the mirror's root
    EXPECT_EQ(nav().sheet(), SheetKind::newFolder(QStringLiteral("root")));

    trigger(QStringLiteral("Palette de commandes…"));
    EXPECT_TRUE(nav().showPalette());
    // The second trigger closes what the first one opened: the entry is a toggle.
    trigger(QStringLiteral("Palette de commandes…"));
    EXPECT_FALSE(nav().showPalette());
    trigger(QStringLiteral("Informations"));
    EXPECT_TRUE(nav().showInspector());
    trigger(QStringLiteral("En grille"));
    EXPECT_TRUE(model.settings()->gridView());
    trigger(QStringLiteral("En liste"));
    EXPECT_FALSE(model.settings()->gridView());
    trigger(QStringLiteral("Favoris"));
    EXPECT_EQ(nav().section(), SidebarItem::favorites);
    trigger(QStringLiteral("Centre de transferts"));
    EXPECT_EQ(nav().section(), SidebarItem::transfers);
    trigger(QStringLiteral("Nouvelle fenêtre"));
    EXPECT_EQ(windowsOpened, 1);
}

TEST_F(MenuCommandsTest, CommandsFindingNothingDoNothing) {
    // The focus said one item; by the time the command runs it is gone.
    nav().setSelection(ids({"gone"}));
    settle();
    for (const char *title : {"Ouvrir", "Renommer", "Partager…", "Déplacer…"}) {
        // Enabled by hand, because a disabled action would ignore the trigger and the command
        // itself would never be reached.
        commands->action(QString::fromUtf8(title))->setEnabled(true);
        trigger(QString::fromUtf8(title));
    }
    EXPECT_FALSE(nav().sheet().has_value());
    EXPECT_FALSE(nav().renamingID().has_value());
    EXPECT_EQ(nav().folderID(), std::nullopt);

    // Outside the drive there is no current folder: no sheet, no chooser.
    nav().setSection(SidebarItem::recent);
    for (const char *title : {"Nouveau dossier", "Téléverser…"}) {
        commands->action(QString::fromUtf8(title))->setEnabled(true);
        trigger(QString::fromUtf8(title));
    }
    EXPECT_FALSE(nav().sheet().has_value());
    // The chooser must not even open, since there would be nowhere to put the files.
    EXPECT_TRUE(chooser->asked.empty());

    // A cancelled chooser uploads nothing.
    nav().setSection(SidebarItem::drive);
    // Publishes the real states again after the forced ones above.
    settle();
    trigger(QStringLiteral("Téléverser…"));
    // The chooser was asked this time, and gave back nothing to upload.
    EXPECT_EQ(chooser->asked.size(), 1u);
    EXPECT_FALSE(model.banner().has_value());
}

TEST_F(MenuCommandsTest, AskOpensTheQuestionWindowWhenAHookIsInstalled) {
    int asked = 0;
    // The hook is shared by the whole process and captures a local variable by reference, so it
    // has to be cleared before this test returns.
    AppDelegate::openAskWindow = [&asked] { ++asked; };
    model.setMeta(metaWith({ServerMeta::Feature::ai}));
    settle();
    trigger(QStringLiteral("Demander à mon Drive"));
    EXPECT_EQ(asked, 1);
    AppDelegate::openAskWindow = nullptr;
    trigger(QStringLiteral("Demander à mon Drive")); // no hook: nothing, no crash
    EXPECT_EQ(asked, 1);
}

TEST_F(MenuCommandsTest, AShortcutTriggersTheCommandOfTheActiveWindowOnce) {
    // Both windows carry the full set of commands on one model, so the same key exists twice.
    QMainWindow second;
    installAppCommands(second, model, {});
    window.show();
    second.show();
    settle();
    int fired = 0;
    // Counts "Favoris" in both windows: 1 means that a single window answered the key, while 2
    // would mean both did.
    for (QMainWindow *w : {&window, &second})
        for (QAction *a : w->findChildren<AppCommands *>().front()->actions())
            if (a->text() == QStringLiteral("Favoris")) QObject::connect(a, &QAction::triggered, [&fired] { ++fired; });
    second.activateWindow();
    // Window shortcuts depend on which window is active, so the key must wait until the activation
    // has taken effect.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    QTest::keyClick(&second, Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(nav().section(), SidebarItem::favorites);
    // A second key, the one for "Corbeille", shows that the first wasn't a lucky match.
    QTest::keyClick(&second, Qt::Key_8, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(nav().section(), SidebarItem::trash);
}
