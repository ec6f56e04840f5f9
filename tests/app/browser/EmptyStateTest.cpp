/*
 * Checks what stands in for an empty listing: the symbol, title, message, buttons and progress
 * that emptyStateFor derives from the model and the navigator, and the widget that shows them. The
 * first tests set the section, folder, search, filter, synchronisation and connection, then read
 * the content with no view involved. The later ones build a view and also cover its refresh when
 * the state changes and the effect of its buttons. The navigator and the model live in the
 * fixture, so a test that goes through several states has to reset them between rounds.
 */
#include "core/model/ShownText.h"
#include "tests/app/browser/BrowserFixture.h"

#include "app/model/SheetKind.h"
#include "app/shell/FileChooser.h"
#include "app/ui/Components.h"
#include "core/store/LocalSearch.h"
#include "sync/ChangeDetector.h"

#include <QPushButton>
#include <QTest>

using namespace nubo;
using namespace nubo::test;

namespace {

// Flattens the buttons to strings, with " (!)" after a prominent one, so a single list comparison
// checks wording, order and prominence.
QStringList titles(const std::vector<EmptyStateAction> &actions) {
    QStringList out;
    for (const EmptyStateAction &action : actions)
        out.append(action.title + (action.prominent ? QStringLiteral(" (!)") : QString()));
    return out;
}

class EmptyStateTest : public BrowserTest {
protected:
    // F gives the tests a folder that exists and holds nothing.
    EmptyStateTest() { put({folder("F", "Dossier")}); }
};

} // namespace

TEST_F(EmptyStateTest, EachSectionAndSearchHasItsState) {
    // A category alone is enough to make a filter that is not empty.
    LocalSearch images;
    images.category = FileCategory::image;
    // The fields from section to finder are inputs; those from symbol on are the expected content.
    struct Case {
        const char *name;
        SidebarItem section;
        std::optional<QString> folder;
        QString search;
        bool filter;
        bool everywhere;
        bool synced;
        bool online;
        // Sets both the registered and the enabled flag, so a location that is registered but
        // disabled is not covered by these rows.
        bool finder;
        QString symbol;
        QString title;
        QString message;
        QStringList actions;
        bool progress;
    };
    const QString upload = QStringLiteral("Glissez des fichiers ou des dossiers ici depuis le gestionnaire de "
                                          "fichiers. Ils partent aussitôt, même si vous fermez la fenêtre.");
    // The first three rows search. The button that widens the search appears only in the row where
    // everywhere is false, and the one that clears filters only in the two rows with a filter. The
    // text " Zut " is quoted with its own spaces, which gives two on each side inside the
    // quotation marks.
    const Case cases[] = {
        {"a search with text, in a folder, not everywhere, filtered", SidebarItem::drive, QStringLiteral("F"),
         QStringLiteral(" Zut "), true, false, true, true, false, "magnifyingglass", "Aucun résultat",
         "Rien ne s’appelle «  Zut  » ici. La recherche porte sur les noms, sans tenir compte des accents ni des "
         "majuscules.",
         {"Effacer les filtres", "Chercher dans tout le Drive (!)", "Effacer la recherche"}, false},
        {"a filter alone, everywhere", SidebarItem::drive, QStringLiteral("F"), {}, true, true, true, true, false,
         "magnifyingglass", "Aucun résultat", "Aucun élément ne correspond à ces filtres.",
         {"Effacer les filtres", "Effacer la recherche"}, false},
        {"a search in the trash", SidebarItem::trash, {}, QStringLiteral("x"), false, true, true, true, false,
         "magnifyingglass", "Aucun résultat",
         "Rien ne s’appelle « x » ici. La recherche porte sur les noms, sans tenir compte des accents ni des "
         "majuscules.",
         {"Effacer la recherche"}, false},
        {"never synchronised, online", SidebarItem::drive, {}, {}, false, true, false, true, false,
         "arrow.triangle.2.circlepath", "Première synchronisation", "Nubo récupère la liste de vos fichiers.", {},
         true},
        {"never synchronised, offline", SidebarItem::drive, {}, {}, false, true, false, false, false,
         "arrow.triangle.2.circlepath", "Première synchronisation",
         "Cet ordinateur est hors ligne : la liste de vos fichiers arrivera au retour de la connexion.", {"Réessayer"}, false},
        {"a folder", SidebarItem::drive, QStringLiteral("F"), {}, false, true, true, true, false, "tray.and.arrow.up",
         "Dossier vide", upload, {"Téléverser… (!)", "Nouveau dossier"}, false},
        {"recent", SidebarItem::recent, {}, {}, false, true, true, true, false, "clock", "Rien de récent",
         "Les fichiers ajoutés ou modifiés dernièrement, sur n’importe lequel de vos appareils, apparaissent ici.",
         {"Ouvrir Mon Drive"}, false},
        {"favourites", SidebarItem::favorites, {}, {}, false, true, true, true, false, "star", "Aucun favori",
         "Marquez un fichier ou un dossier d’une étoile (Méta+Ctrl+F) pour le retrouver ici d’un geste.",
         {"Ouvrir Mon Drive"}, false},
        {"offline with the file manager's location", SidebarItem::offline, {}, {}, false, true, true, true, true,
         "arrow.down.circle", "Rien n’est gardé hors ligne",
         "« Garder disponible hors ligne » (Ctrl+Maj+P) télécharge un fichier ou un dossier, le tient à jour et ne le "
         "retire jamais de cet ordinateur.",
         {"Choisir dans Mon Drive"}, false},
        {"offline without it", SidebarItem::offline, {}, {}, false, true, true, true, false,
         "folder.badge.questionmark", "L’emplacement du gestionnaire de fichiers est inactif",
         "Les copies hors ligne vivent dans l’emplacement Nubo du gestionnaire de fichiers, que Nubo ajoute dès "
         "que vous l’activez.",
         {"Activer l’emplacement (!)"}, false},
        {"trash", SidebarItem::trash, {}, {}, false, true, true, true, false, "trash", "Corbeille vide",
         "Ce que vous supprimez, ici ou dans le gestionnaire de fichiers, attend dans la corbeille : rien n’est "
         "détruit sans votre confirmation.",
         {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The section comes first because changing it clears the filter; set last, it would undo
        // the lines below.
        nav().setSection(c.section);
        nav().setFolderID(c.folder);
        nav().setSearchText(c.search);
        nav().setFilter(c.filter ? images : LocalSearch(QString()));
        nav().setSearchEverywhere(c.everywhere);
        // A new status each round, so the lastSync of an earlier row does not carry over to a row
        // that was never synchronised.
        SyncStatus status;
        // Having a lastSync at all is what matters; its value does not.
        if (c.synced) status.lastSync = Date::fromSeconds(5);
        model.setStatus(status);
        model.setOnline(c.online);
        model.setFinderRegistered(c.finder);
        model.setFinderEnabled(c.finder);
        const std::optional<EmptyStateContent> content = emptyStateFor(model, nav());
        ASSERT_TRUE(content);
        EXPECT_EQ(content->symbol, c.symbol);
        EXPECT_EQ(content->title, c.title);
        EXPECT_EQ(readText(content->message), c.message);
        EXPECT_EQ(titles(content->actions), c.actions);
        EXPECT_EQ(content->progress, c.progress);
        // Moving to another section makes the next setSection a real change even when two rows
        // share a section, as the first two do.
        nav().setSection(SidebarItem::storage);
    }
    nav().setSection(SidebarItem::storage);
    // The storage section has no empty state at all, so the result is null and not an empty
    // content.
    EXPECT_FALSE(emptyStateFor(model, nav()));
}

// In the drive section a null folder means the root, whose id is the meta value "root". Without
// that value there is no folder to upload into or create in, so the title stays and the buttons
// go.
TEST_F(EmptyStateTest, TheDriveRootWithoutARootKeyHasNoUploadButtons) {
    nav().setSection(SidebarItem::drive);
    nav().setFolderID(std::nullopt);
    // The root is empty but for F: show the root with F gone.
    store->setMeta(QStringLiteral("root"), std::nullopt);
    const std::optional<EmptyStateContent> content = emptyStateFor(model, nav());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title, "Votre Drive est vide");
    EXPECT_TRUE(content->actions.empty());
}

TEST_F(EmptyStateTest, AnEmptyFolderIsShownEmptyOnlyOnceTheMirrorIsListed) {
    // The mirror started over after it had synchronised before, and the
    // listing from the beginning is under way: the root and F have no rows yet.
    store->remove({QStringLiteral("F")});
    ChangeDetector::setListing(*store, true);
    // The two writes above went straight to the store, and the new revision is what announces them
    // to whoever reads through the model.
    model.bumpRevision();
    auto view = makeView();
    auto shownTitle = [&] {
        settle();
        // Fetched anew at each call, since a refresh may replace the widget. With no widget, or
        // one of another type, the cast gives null and the empty string fails the comparison
        // instead of crashing.
        auto *state = qobject_cast<NBOEmptyState *>(view->emptyState());
        return state ? state->titleView()->text() : QString();
    };
    const struct {
        const char *name;
        std::optional<QString> folder;
        bool online;
        // The title expected once the listing has ended.
        QString listed;
    } cases[] = {
        {"the root, online", std::nullopt, true, "Votre Drive est vide"},
        {"a folder, offline", QStringLiteral("F"), false, "Dossier vide"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed from the second round on, because each round ends with the listing over.
        ChangeDetector::setListing(*store, true);
        nav().setFolderID(c.folder);
        model.setOnline(c.online);
        // The listing under way, not an empty folder.
        EXPECT_EQ(shownTitle(), "Première synchronisation");
        const std::optional<EmptyStateContent> content = emptyStateFor(model, nav());
        ASSERT_TRUE(content);
        // Progress shows only while online; offline, nothing is moving and a retry button takes
        // its place.
        EXPECT_EQ(content->progress, c.online);
        EXPECT_EQ(titles(content->actions), c.online ? QStringList() : QStringList{"Réessayer"});
        // The pass that ends the listing publishes a new status.
        ChangeDetector::setListing(*store, false);
        // The flag goes down before the status is published: the view refreshes on the status and
        // must then find the listing ended.
        SyncStatus done;
        done.lastSync = Date::fromSeconds(2000);
        model.setStatus(done);
        EXPECT_EQ(shownTitle(), c.listed);
        // Both rounds publish the same finished status, so this one in between makes the second a
        // change again. It also starts the second round with a lastSync already set, where only
        // the listing flag can explain the first-synchronisation title.
        SyncStatus syncing = done;
        syncing.phase = SyncPhase::syncing();
        model.setStatus(syncing);
    }
}

namespace {
// Replaces the file dialog: it records each request and answers at once, without opening a window.
class FakeChooser : public FileChooser {
public:
    // Left empty, it stands for a cancelled dialog.
    QList<QUrl> answer;
    std::vector<Request> asked;
    QList<QUrl> choose(const Request &request) override {
        asked.push_back(request);
        return answer;
    }
};
} // namespace

TEST_F(EmptyStateTest, TheButtonsDoWhatTheySay) {
    auto chooser = std::make_shared<FakeChooser>();
    // The chooser is shared, so the one in place is kept here and put back at the end. The test
    // holds its own pointer to the fake to read what was asked.
    const auto previous = FileChooser::setShared(chooser);
    auto view = makeView();
    // Returns false when no button has that exact title, which makes a missing button fail at the
    // call.
    auto press = [&](const QString &title) {
        for (QPushButton *button : view->emptyState()->findChildren<QPushButton *>())
            if (button->text() == title) {
                button->click();
                settle();
                // The click may have replaced the empty state and its buttons, so the loop must
                // not go on to the next pointer.
                return true;
            }
        return false;
    };

    nav().navigate(QStringLiteral("F"), Navigator::Direction::deeper);
    settle();
    ASSERT_TRUE(view->emptyState());
    EXPECT_EQ(view->currentPage(), view->emptyState()->parentWidget());
    ASSERT_TRUE(press("Nouveau dossier"));
    ASSERT_TRUE(nav().sheet());
    // The sheet carries F, the folder being shown, as the parent of the new one.
    EXPECT_EQ(*nav().sheet(), SheetKind::newFolder(QStringLiteral("F")));
    nav().setSheet(std::nullopt);
    // A cancelled chooser uploads nothing.
    ASSERT_TRUE(press("Téléverser…"));
    EXPECT_EQ(chooser->asked.size(), 1u);

    LocalSearch images;
    images.category = FileCategory::image;
    // Text, a filter and a search limited to the folder together bring up all three search
    // buttons.
    nav().setSearchText(QStringLiteral("rien"));
    nav().setFilter(images);
    nav().setSearchEverywhere(false);
    settle();
    ASSERT_TRUE(press("Chercher dans tout le Drive"));
    EXPECT_TRUE(nav().searchEverywhere());
    nav().setSearchEverywhere(false);
    settle();
    ASSERT_TRUE(press("Effacer les filtres"));
    EXPECT_TRUE(nav().filter().isEmpty());
    // Clearing the filters keeps the text, so the search is still on and its own button remains to
    // be pressed.
    EXPECT_EQ(nav().searchText(), "rien");
    ASSERT_TRUE(press("Effacer la recherche"));
    EXPECT_EQ(nav().searchText(), "");
    EXPECT_FALSE(nav().isSearching());

    // Nothing is starred in the mirror, so this section is empty too.
    nav().setSection(SidebarItem::favorites);
    settle();
    ASSERT_TRUE(press("Ouvrir Mon Drive"));
    EXPECT_EQ(nav().section(), SidebarItem::drive);
    FileChooser::setShared(previous);
}
