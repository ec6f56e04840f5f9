/*
 * Checks which entries the item menu offers and what each one does. Tests build a menu from copied
 * items and a folder, compare the titles of its entries in order, then run an entry's action and
 * read the effect from the navigator, the settings, the banner or a fake chooser. The entries
 * depend on the items passed in, the mirror's pins and local copies, the server's features and the
 * current section, so tests change that shared state first and build the menu afterwards. The last
 * test renders the entries into a Qt menu.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/FileChooser.h"
#include "app/shell/ItemMenu.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "platform/fileprovider/ProviderTypes.h"
#include "tests/app/shell/CommandsFixture.h"
#include "tests/app/support/AppTestSupport.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// The titles of a menu, "—" for a divider and "!" after a destructive entry.
QStringList titles(const std::vector<ItemMenuEntry> &entries) {
    // The mark shows destructive entries in the expected lists, so "Vider la corbeille…!" is the
    // title "Vider la corbeille…" with its destructive flag set.
    QStringList out;
    for (const ItemMenuEntry &entry : entries)
        out.append(entry.kind == ItemMenuEntry::Kind::divider ? QStringLiteral("—")
                                                              : entry.title + (entry.destructive ? "!" : ""));
    return out;
}

// The pointer leads into the vector passed in. With a temporary it may be used only within the
// same statement; a test that needs it longer keeps the vector in a variable. The first match
// wins, and null means that the menu has no such title.
const ItemMenuEntry *entry(const std::vector<ItemMenuEntry> &entries, const QString &title) {
    for (const ItemMenuEntry &e : entries)
        if (e.title == title) return &e;
    return nullptr;
}

// A model over a temporary mirror: a root, a folder with a file, a file at
// the root, a folder made here and a trashed file.
class ItemMenuTest : public ::testing::Test {
protected:
    // The mirror is filled before the model gets it, so the model meets complete rows from the
    // start. Everything lies in "root" except "in", which lies in the folder "F"; this lets a test
    // pin the folder and look at the file inside.
    ItemMenuTest()
        : model(env.environment)
        , store(std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")))) {
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        store->upsert({driveItem("root", "root", ItemKind::folder, std::nullopt), item("F", "Photos", ItemKind::folder),
                       item("in", "dedans.jpg", ItemKind::file, "F"), item("a", "a.txt", ItemKind::file),
                       item("b", "b.txt", ItemKind::file), item("local-1", "Nouveau", ItemKind::folder)});
        model.setStore(store);
        model.setPhase(AppModel::Phase::signedIn);
    }

    static DriveItem item(const QString &id, const QString &name, ItemKind kind, const QString &parent = "root") {
        return driveItem(id, name, kind, parent);
    }
    // The id must exist in the mirror, since the optional is opened unchecked. Each call reads the
    // row anew, so changes made to the store before the call are in the copy.
    DriveItem row(const QString &id) { return *store->item(id); }
    // Marks only the copy it returns. The row in the mirror stays live, so a menu built from this
    // copy shows that the passed item decides.
    static DriveItem trashed(DriveItem item) {
        item.trashedAt = Date::fromSeconds(5);
        return item;
    }

    // An empty item list asks for the background form, and an empty folder stands for a listing
    // that has none, such as the trash. The preview callback notes the id it was given, or "none"
    // without an item. It captures the fixture, so the menu must not outlive it. The last member,
    // the inline rename, stays empty, and renaming then goes through a sheet.
    ItemMenu menu(std::vector<DriveItem> items, std::optional<QString> folder = QStringLiteral("root")) {
        ItemMenu m{&model, model.nav(), std::move(items), std::move(folder), [this](const std::optional<DriveItem> &i) {
                       previewed = i ? i->id : QStringLiteral("none");
                   },
                   {}};
        return m;
    }
    Navigator &nav() { return *model.nav(); }

    // The order of these members matters: the model is built from the environment and the store
    // opens a file in its container, so the environment comes first and is destroyed last.
    TestEnvironment env;
    AppModel model;
    std::shared_ptr<MetadataStore> store;
    QString previewed;
};

} // namespace

TEST_F(ItemMenuTest, TheBackgroundFormFollowsTheFolderTheSectionAndTheView) {
    struct Case {
        const char *name;
        SidebarItem section;
        std::optional<QString> folder;
        bool grid;
        QStringList expected;
    };
    // Creating and uploading need a folder to put things in, so only the drive section offers
    // them. The trash has its single entry, and the other sections give an empty list.
    const Case cases[] = {
        {"the drive in a list", SidebarItem::drive, QStringLiteral("root"), false,
         {"Nouveau dossier", "Téléverser…", "—", "Afficher en grille"}},
        {"the drive in a grid", SidebarItem::drive, QStringLiteral("F"), true,
         {"Nouveau dossier", "Téléverser…", "—", "Afficher en liste"}},
        {"the trash", SidebarItem::trash, std::nullopt, false, {"Vider la corbeille…!"}},
        {"favourites", SidebarItem::favorites, std::nullopt, false, {}},
        {"recent", SidebarItem::recent, std::nullopt, false, {}},
        {"offline", SidebarItem::offline, std::nullopt, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Section and view are set again for each case, so nothing carries over from the case
        // before.
        nav().setSection(c.section);
        model.settings()->setGridView(c.grid);
        EXPECT_EQ(titles(menu({}, c.folder).entries()), c.expected);
    }

    nav().setSection(SidebarItem::drive);
    model.settings()->setGridView(false);
    auto entries = menu({}, QStringLiteral("F")).entries();
    // The switch stands at index 3, after two entries and a divider. Its symbol shows the view it
    // leads to: in a list it is the grid, and once the action has run, a newly built menu shows
    // the list.
    EXPECT_EQ(entries[3].symbol, "square.grid.2x2");
    entries[3].action();
    EXPECT_TRUE(model.settings()->gridView());
    EXPECT_EQ(menu({}).entries()[3].symbol, "list.bullet");
    // The entries built before the switch still work, and the sheet gets the folder this menu was
    // made for, "F", not the root.
    entry(entries, "Nouveau dossier")->action();
    EXPECT_EQ(nav().sheet(), SheetKind::newFolder(QStringLiteral("F")));
    // A cancelled chooser uploads nothing.
    auto chooser = std::make_shared<FakeChooser>();
    // The chooser is shared by the whole program, so the previous one is kept and put back before
    // other tests can meet the fake.
    const auto previous = FileChooser::setShared(chooser);
    entry(entries, "Téléverser…")->action();
    EXPECT_EQ(chooser->asked.size(), 1u);
    FileChooser::setShared(previous);

    nav().setSection(SidebarItem::trash);
    menu({}, std::nullopt).entries().front().action();
    EXPECT_TRUE(nav().confirmEmptyTrash());
}

TEST_F(ItemMenuTest, TheTrashFormOnlyWhenEveryItemIsTrashed) {
    // The navigator is not sent to the trash section here. The trash date on the passed copy alone
    // brings up the trash form.
    const DriveItem gone = trashed(row("a"));
    auto entries = menu({gone}).entries();
    EXPECT_EQ(titles(entries), (QStringList{"Restaurer", "—", "Supprimer définitivement…!"}));
    EXPECT_EQ(entries[0].symbol, "arrow.uturn.backward");
    EXPECT_EQ(entries[2].symbol, "trash.slash");
    // The action only places the item in the navigator's purge request, from which a confirmation
    // can be shown.
    entries[2].action();
    EXPECT_EQ(nav().confirmPurge(), std::vector<DriveItem>{gone});
    // A mix of trashed and live items gets the item form.
    EXPECT_EQ(titles(menu({gone, row("b")}).entries()).front(), "Télécharger");
}

TEST_F(ItemMenuTest, TheItemFormListsWhatApplies) {
    // The entries from renaming to deletion for a single file on a server without extra features.
    // With questions enabled, "Suggestions de rangement…" comes in between, so that case spells
    // out its whole list.
    const QStringList fileTail = {"Renommer", "Déplacer…", "Dupliquer", "Ajouter aux favoris", "Lire les informations",
                                  "—", "Supprimer du Drive!"};
    struct Case {
        const char *name;
        std::vector<QString> ids;
        std::initializer_list<ServerMeta::Feature> features;
        QStringList expected;
    };
    // Read together, the cases give the rules. Members need the collab feature and a folder, so
    // "a" lacks them even with collab on. Questions need the ai feature and an item known to the
    // server, so "local-1" gets none. Tidy-up needs ai and at least one file: "a" with "F" has it,
    // "F" with "local-1" does not. Opening, sharing and renaming are for one item and vanish with
    // two.
    const Case cases[] = {
        {"a file, a plain server",
         {"a"},
         {},
         QStringList{"Ouvrir", "Coup d’œil", "Afficher dans le gestionnaire de fichiers", "—", "Télécharger",
                     "Garder disponible hors ligne", "—", "Partager par lien…", "Historique des versions…",
                     "Téléverser une nouvelle version…", "—"} +
             fileTail},
        {"a folder with members and questions",
         {"F"},
         {ServerMeta::Feature::collab, ServerMeta::Feature::ai},
         QStringList{"Ouvrir", "Afficher dans le gestionnaire de fichiers", "—", "Télécharger", "Garder disponible hors ligne", "—",
                     "Partager par lien…", "Membres…", "Demander à ce dossier…", "Créer un lien de dépôt…", "—",
                     "Renommer", "Déplacer…", "Dupliquer", "Ajouter aux favoris", "Lire les informations", "—",
                     "Supprimer du Drive!"}},
        {"a folder not on the server yet: no question",
         {"local-1"},
         {ServerMeta::Feature::ai},
         QStringList{"Ouvrir", "Afficher dans le gestionnaire de fichiers", "—", "Télécharger", "Garder disponible hors ligne", "—",
                     "Partager par lien…", "Créer un lien de dépôt…", "—", "Renommer", "Déplacer…", "Dupliquer",
                     "Ajouter aux favoris", "Lire les informations", "—", "Supprimer du Drive!"}},
        {"a file with questions",
         {"a"},
         {ServerMeta::Feature::ai, ServerMeta::Feature::collab},
         QStringList{"Ouvrir", "Coup d’œil", "Afficher dans le gestionnaire de fichiers", "—", "Télécharger",
                     "Garder disponible hors ligne", "—", "Partager par lien…", "Demander à ce document…",
                     "Historique des versions…", "Téléverser une nouvelle version…", "—", "Renommer", "Déplacer…",
                     "Suggestions de rangement…", "Dupliquer", "Ajouter aux favoris", "Lire les informations", "—",
                     "Supprimer du Drive!"}},
        {"two items start with the download",
         {"a", "F"},
         {ServerMeta::Feature::ai},
         {"Télécharger", "Garder disponible hors ligne", "—", "Déplacer…", "Suggestions de rangement…", "Dupliquer",
          "Ajouter aux favoris", "Lire les informations", "—", "Supprimer du Drive!"}},
        {"folders only: no tidy-up",
         {"F", "local-1"},
         {ServerMeta::Feature::ai},
         {"Télécharger", "Garder disponible hors ligne", "—", "Déplacer…", "Dupliquer", "Ajouter aux favoris",
          "Lire les informations", "—", "Supprimer du Drive!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The whole feature set is replaced in each round, so a case sees only the features it
        // lists.
        model.setMeta(metaWith(c.features));
        std::vector<DriveItem> items;
        for (const QString &id : c.ids)
            items.push_back(row(id));
        EXPECT_EQ(titles(menu(items).entries()), c.expected);
    }
    model.setMeta(ServerMeta::v1());
    // Opening a folder and opening a file share their title, so the symbol is what tells them
    // apart.
    EXPECT_EQ(entry(menu({row("F")}).entries(), "Ouvrir")->symbol, "folder");
    EXPECT_EQ(entry(menu({row("a")}).entries(), "Ouvrir")->symbol, "arrow.up.forward.app");
}

TEST_F(ItemMenuTest, PinsCopiesAndStarsDecideTheirEntries) {
    // Builds a new menu at each call, so a change to the store between two calls shows in the
    // second.
    auto has = [&](const std::vector<DriveItem> &items, const QString &title) {
        return entry(menu(items).entries(), title) != nullptr;
    };
    // Pinned through the folder only: not "all pinned", and not reclaimable.
    store->setPinned(QStringLiteral("F"), true);
    // The file has a local copy of its own, so the folder's pin is what keeps the freeing entry
    // away, not a missing copy.
    store->setMaterialized(QStringLiteral("in"), true, 10);
    EXPECT_TRUE(has({row("in")}, "Garder disponible hors ligne"));
    EXPECT_FALSE(has({row("in")}, "Libérer l’espace sur cet ordinateur"));
    EXPECT_TRUE(has({row("F")}, "Ne plus garder hors ligne"));
    // The folder is pinned, but the file has no pin of its own, so the selection counts as not
    // fully pinned and is offered the pin. Pinning the file as well turns the entry round.
    EXPECT_TRUE(has({row("F"), row("in")}, "Garder disponible hors ligne"));
    store->setPinned(QStringLiteral("in"), true);
    EXPECT_TRUE(has({row("F"), row("in")}, "Ne plus garder hors ligne"));
    EXPECT_EQ(entry(menu({row("F"), row("in")}).entries(), "Ne plus garder hors ligne")->symbol, "pin.slash");
    // A downloaded file outside any pin can be freed; a folder alone cannot.
    store->setMaterialized(QStringLiteral("a"), true, 10);
    EXPECT_TRUE(has({row("a")}, "Libérer l’espace sur cet ordinateur"));
    // One file that can be freed is enough, even beside a pinned folder. "b" has no local copy, so
    // it gets no such entry.
    EXPECT_TRUE(has({row("a"), row("F")}, "Libérer l’espace sur cet ordinateur"));
    EXPECT_FALSE(has({row("b")}, "Libérer l’espace sur cet ordinateur"));
    // Favourites: all starred or not.
    DriveItem starred = row("a");
    // Only the copy is starred, and the menu reads the star from there, not from the mirror.
    starred.starred = true;
    EXPECT_TRUE(has({starred}, "Retirer des favoris"));
    EXPECT_EQ(entry(menu({starred}).entries(), "Retirer des favoris")->symbol, "star.slash");
    // One starred item out of two still offers adding, so that the action can bring both to the
    // same state.
    EXPECT_TRUE(has({starred, row("b")}, "Ajouter aux favoris"));
    // Without a mirror: not pinned, nothing to free.
    const DriveItem a = row("a");
    model.setStore(nullptr);
    EXPECT_TRUE(has({a}, "Garder disponible hors ligne"));
    // "a" was marked as downloaded above, but without a store the menu cannot know this and offers
    // nothing to free.
    EXPECT_FALSE(has({a}, "Libérer l’espace sur cet ordinateur"));
    // A failing lookup counts the same.
    model.setStore(store);
    // With the table gone the pin lookup fails. The menu must still be built and treat the item as
    // not pinned.
    store->db()->exec(QStringLiteral("DROP TABLE pins"));
    EXPECT_TRUE(has({a}, "Garder disponible hors ligne"));
}

TEST_F(ItemMenuTest, EntriesSetSheetsAndTheNavigator) {
    const DriveItem a = row("a");
    const DriveItem f = row("F");
    model.setMeta(metaWith({ServerMeta::Feature::collab, ServerMeta::Feature::ai}));
    struct Case {
        DriveItem item;
        QString title;
        SheetKind sheet;
    };
    const Case cases[] = {
        {a, "Partager par lien…", SheetKind::share(a)},
        {f, "Membres…", SheetKind::members(f)},
        {f, "Demander à ce dossier…", SheetKind::ask(f)},
        {f, "Créer un lien de dépôt…", SheetKind::portal(f)},
        {a, "Historique des versions…", SheetKind::versions(a)},
        {a, "Renommer", SheetKind::rename(a)},
        {a, "Déplacer…", SheetKind::move({a})},
        {a, "Suggestions de rangement…", SheetKind::suggest({a})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Cleared in each round, so an entry that does nothing cannot pass on a sheet set earlier.
        nav().setSheet(std::nullopt);
        // Kept in a variable because the pointer found below leads into it and is used over
        // several statements.
        const std::vector<ItemMenuEntry> entries = menu({c.item}).entries();
        const ItemMenuEntry *e = entry(entries, c.title);
        ASSERT_TRUE(e);
        e->action();
        EXPECT_EQ(nav().sheet(), c.sheet);
    }
    // Tidy-up takes the files only, in their order.
    nav().setSheet(std::nullopt);
    const DriveItem b = row("b");
    // From b, F, a the folder drops out and b, a remain, in the order of the selection and not
    // sorted by name or id.
    entry(menu({b, f, a}).entries(), "Suggestions de rangement…")->action();
    EXPECT_EQ(nav().sheet(), SheetKind::suggest({b, a}));

    // With the caller's inline rename, no sheet.
    nav().setSheet(std::nullopt);
    ItemMenu inlineMenu = menu({a});
    QString renamed;
    // The callback is set before the entries are built, and it takes the place of the rename
    // sheet.
    inlineMenu.rename = [&renamed](const DriveItem &item) { renamed = item.id; };
    entry(inlineMenu.entries(), "Renommer")->action();
    EXPECT_EQ(renamed, "a");
    EXPECT_FALSE(nav().sheet());

    entry(menu({a}).entries(), "Coup d’œil")->action();
    EXPECT_EQ(previewed, "a");
    entry(menu({f}).entries(), "Ouvrir")->action();
    // Opening a folder stays inside the application: the navigator moves to "F" and notes a step
    // deeper.
    EXPECT_EQ(nav().folderID(), QStringLiteral("F"));
    EXPECT_EQ(nav().direction(), Navigator::Direction::deeper);

    entry(menu({a, b}).entries(), "Lire les informations")->action();
    // The inspector follows the selection, so the action selects the menu's items as well as
    // showing it. Being a set, the selection has no order to compare.
    EXPECT_EQ(nav().selection(), (QSet<QString>{"a", "b"}));
    EXPECT_TRUE(nav().showInspector());

    // A new version asks for one file with the item's name.
    auto chooser = std::make_shared<FakeChooser>();
    const auto previous = FileChooser::setShared(chooser);
    entry(menu({a}).entries(), "Téléverser une nouvelle version…")->action();
    ASSERT_EQ(chooser->asked.size(), 1u);
    EXPECT_EQ(readText(chooser->asked[0].message), "Nouvelle version de « a.txt »");
    // A new version is one file in place of another, so the chooser must not allow several.
    EXPECT_FALSE(chooser->asked[0].multiple);
    FileChooser::setShared(previous);
}

TEST_F(ItemMenuTest, FreeingSpaceReportsRemovedAndKeptCopies) {
    // The first number counts removed copies, the second kept ones. With {2, 1} both are named; a
    // second number of zero picks the shorter sentence, even when nothing was removed, as with {0,
    // 0}.
    EXPECT_EQ(ItemMenu::evictionText({2, 1}),
              "2 copie(s) retirée(s), 1 conservée(s) (épinglées ou pas encore envoyées).");
    EXPECT_EQ(ItemMenu::evictionText({3, 0}), "3 copie(s) locale(s) retirée(s). Les fichiers restent sur Nubo.");
    EXPECT_EQ(ItemMenu::evictionText({0, 0}), "0 copie(s) locale(s) retirée(s). Les fichiers restent sur Nubo.");

    store->setMaterialized(QStringLiteral("a"), true, 10);
    // The eviction goes through the file provider's domain, so it has to be registered before the
    // action runs.
    env.domains->registerDomain(driveDomainIdentifier(), true);
    // Every selected file goes to the eviction, the folder does not.
    entry(menu({row("a"), row("b"), row("F")}).entries(), "Libérer l’espace sur cet ordinateur")->action();
    // The action returns before the eviction has ended, and the banner is the sign that it is
    // over.
    waitUntil([&] { return model.banner().has_value(); });
    ASSERT_TRUE(model.banner());
    EXPECT_EQ(model.banner()->text, "2 copie(s) locale(s) retirée(s). Les fichiers restent sur Nubo.");
    EXPECT_FALSE(model.banner()->isError);
    // "a" and "b" give two calls although only "a" is marked as downloaded. "a" makes the entry
    // appear, and the action then covers every selected file.
    EXPECT_EQ(env.domains->callsOf(QStringLiteral("evict")).size(), 2u);

    // Without this the wait below would end at once on the banner of the first eviction.
    model.setBanner(std::nullopt);
    // A refused eviction is counted as a kept copy, so one file with a failing call reads as 0
    // removed and 1 kept.
    env.domains->fail(QStringLiteral("evict"), fp::ProviderError(fp::errorDomain::general, 1));
    entry(menu({row("a")}).entries(), "Libérer l’espace sur cet ordinateur")->action();
    waitUntil([&] { return model.banner().has_value(); });
    ASSERT_TRUE(model.banner());
    EXPECT_EQ(model.banner()->text, "0 copie(s) retirée(s), 1 conservée(s) (épinglées ou pas encore envoyées).");
}

TEST_F(ItemMenuTest, TheRendererShowsEveryEntryWithItsSymbol) {
    const std::vector<ItemMenuEntry> entries = menu({row("a")}).entries();
    QMenu rendered;
    fillMenu(rendered, entries);
    const QList<QAction *> actions = rendered.actions();
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(actions.size(), qsizetype(entries.size()));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const ItemMenuEntry &e = entries[size_t(i)];
        EXPECT_EQ(actions[i]->isSeparator(), e.kind == ItemMenuEntry::Kind::divider);
        // A divider carries no title, symbol or icon to compare.
        if (e.kind == ItemMenuEntry::Kind::divider) continue;
        EXPECT_EQ(actions[i]->text(), e.title);
        EXPECT_EQ(actions[i]->property("symbol").toString(), e.symbol);
        EXPECT_FALSE(actions[i]->icon().isNull()) << e.symbol.toStdString();
        EXPECT_TRUE(actions[i]->isEnabled());
    }
    // For a live item the last entry is the deletion, so the destructive mark must have reached
    // its action as a property.
    EXPECT_EQ(actions.last()->property("destructive").toBool(), true);
    // Triggering runs the entry.
    nav().setSheet(std::nullopt);
    for (QAction *action : actions)
        if (action->text() == "Partager par lien…") action->trigger();
    // Proves that the Qt action is tied to the entry's own action and does more than show its
    // title.
    EXPECT_EQ(nav().sheet(), SheetKind::share(row("a")));
    // With no entries there is nothing to show, and the result says so instead of giving an empty
    // menu.
    EXPECT_FALSE(popUpMenu({}, QPoint(), nullptr));
}
