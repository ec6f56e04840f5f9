/*
 * Builds a real browser view and checks its toolbar: which items show in each section, which are
 * enabled, their tooltips, and what a click changes in the navigator, the settings or the sheets.
 * The fixture stores one folder and two files, installs a chooser that picks nothing, and borrows
 * the toolbar from the view. A test changes the model, the store or the navigator, then calls
 * settle() before reading buttons that depend on the change. Buttons are found by their French
 * label, so a renamed label breaks the lookup as well as the expected lists.
 */
#include "app/model/SheetKind.h"
#include "app/shell/BrowserToolbar.h"
#include "app/shell/FileChooser.h"
#include "app/shell/ShellViews.h"
#include "app/ui/AppDelegate.h"
#include "app/ui/TextBlock.h"
#include "tests/app/browser/BrowserFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace nubo;
using namespace nubo::test;

namespace {

// Answers like a cancelled dialog, with no files, and counts the requests so that a test can tell
// one was made.
class Chooser : public FileChooser {
public:
    QList<QUrl> choose(const Request &) override {
        ++asked;
        return {};
    }
    int asked = 0;
};

class ToolbarTest : public BrowserTest {
protected:
    // The rows and the chooser are in place before the view is built, so the toolbar starts on a
    // filled drive and uploads reach the counting chooser.
    ToolbarTest() {
        put({folder(QStringLiteral("docs"), QStringLiteral("Docs")), file(QStringLiteral("a"), QStringLiteral("a.txt")),
             file(QStringLiteral("b"), QStringLiteral("b.txt"))});
        model.claimNavigator();
        FileChooser::setShared(chooser);
        view = makeView();
        bar = view->toolbarItems();
    }
    // setShared is static, so the replacement is undone here rather than left for later tests in
    // the same process.
    ~ToolbarTest() override { FileChooser::setShared(nullptr); }

    // The lookup also finds buttons the current section hides, but its result is dereferenced
    // unchecked, so the label must exist.
    bool enabled(const char *label) { return bar->button(QString::fromUtf8(label))->isEnabled(); }
    // Qt ignores click() on a disabled button, so a click that takes effect also proves the button
    // was enabled.
    void click(const char *label) { bar->button(QString::fromUtf8(label))->click(); }

    std::shared_ptr<Chooser> chooser = std::make_shared<Chooser>();
    std::unique_ptr<BrowserView> view;
    // Borrowed from view and valid only while view lives.
    BrowserToolbar *bar = nullptr;
};

// The tail shared by the sections. The case with questions spells out its whole list, because its
// extra button sits inside this tail, between Trier and Commandes.
const QStringList second = {"Présentation", "Trier", "Commandes", "Informations"};

} // namespace

TEST_F(ToolbarTest, ItemsFollowTheSection) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        QStringList shown;
    };
    const Case cases[] = {
        {"drive top", [] {}, QStringList{"Précédent", "Suivant", "Ajouter", "Télécharger", "Partager"} + second},
        {"drive without a known root",
         [&] {
             // This goes straight to the store, past the model, hence the revision bump that
             // follows.
             store->setMeta(QStringLiteral("root"), std::nullopt);
             model.bumpRevision();
         },
         QStringList{"Précédent", "Suivant", "Télécharger", "Partager"} + second},
        {"recent", [&] { nav().setSection(SidebarItem::recent); },
         QStringList{"Précédent", "Suivant", "Télécharger", "Partager"} + second},
        {"trash", [&] { nav().setSection(SidebarItem::trash); },
         QStringList{"Précédent", "Suivant", "Vider la corbeille"} + second},
        {"a server with questions", [&] { model.setMeta(metaWith({ServerMeta::Feature::ai})); },
         QStringList{"Précédent", "Suivant", "Ajouter", "Télécharger", "Partager", "Présentation", "Trier",
                     "Demander à mon Drive", "Commandes", "Informations"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case arranged. Without it the last case, which expects Ajouter,
        // would still be in the trash and without a known root.
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model.setMeta(ServerMeta{});
        nav().setSection(SidebarItem::drive);
        c.arrange();
        settle();
        EXPECT_EQ(bar->shownLabels(), c.shown);
        // No case opens a folder, and changing section must not count as history, so both
        // directions stay disabled.
        EXPECT_FALSE(enabled("Précédent"));
        EXPECT_FALSE(enabled("Suivant"));
    }
    // The search field stays last, after the items.
    const QList<QAction *> actions = view->chrome()->toolBar()->actions();
    EXPECT_EQ(view->chrome()->toolBar()->widgetForAction(actions.last()), view->searchField());
}

TEST_F(ToolbarTest, EnabledStatesAndHelpTexts) {
    EXPECT_FALSE(enabled("Télécharger"));
    EXPECT_FALSE(enabled("Partager"));
    nav().setSelection({QStringLiteral("a")});
    settle();
    EXPECT_TRUE(enabled("Télécharger"));
    EXPECT_TRUE(enabled("Partager"));
    // A link is for a single item: with a and b both selected, downloading stays possible and
    // sharing does not.
    nav().setSelection({QStringLiteral("a"), QStringLiteral("b")});
    settle();
    EXPECT_TRUE(enabled("Télécharger"));
    EXPECT_FALSE(enabled("Partager"));

    nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
    settle();
    EXPECT_TRUE(enabled("Précédent"));
    click("Précédent");
    settle();
    // No folder ID means the top of the section, where going back from docs has to end.
    EXPECT_EQ(nav().folderID(), std::nullopt);
    EXPECT_TRUE(enabled("Suivant"));
    EXPECT_FALSE(enabled("Précédent"));

    nav().setSection(SidebarItem::trash);
    settle();
    EXPECT_FALSE(enabled("Vider la corbeille"));
    put({trashed(file(QStringLiteral("t"), QStringLiteral("t.txt")))});
    settle();
    EXPECT_TRUE(enabled("Vider la corbeille"));
    // The click only raises the request for confirmation, which is what is checked.
    click("Vider la corbeille");
    EXPECT_TRUE(nav().confirmEmptyTrash());

    // The trash is still the current section, so several of these buttons are hidden while their
    // tooltips are read.
    const std::pair<const char *, const char *> help[] = {
        {"Précédent", "Dossier précédent (Ctrl+[)"},
        {"Suivant", "Dossier suivant (Ctrl+])"},
        {"Ajouter", "Téléverser (Ctrl+U) — maintenir pour créer un dossier (Ctrl+Maj+N)"},
        {"Vider la corbeille", "Vider la corbeille"},
        {"Télécharger", "Télécharger la sélection (Ctrl+Alt+D)"},
        {"Partager", "Créer ou gérer un lien de partage (Ctrl+Maj+L)"},
        {"Trier", "Ordre de tri"},
        {"Demander à mon Drive", "Demander à mon Drive (Ctrl+Alt+A)"},
        {"Commandes", "Palette de commandes (Ctrl+K)"},
        {"Informations", "Afficher les informations (Ctrl+I)"},
    };
    for (const auto &[label, text] : help)
        EXPECT_EQ(bar->button(QString::fromUtf8(label))->toolTip(), plainToolTip(QString::fromUtf8(text))) << label;
    EXPECT_EQ(bar->presentation()->button(0)->toolTip(), plainToolTip(QStringLiteral("Liste (Ctrl+1) ou grille (Ctrl+2)")));
}

TEST_F(ToolbarTest, AddUploadsOnClickAndHoldsItsMenu) {
    QToolButton *add = bar->button(QStringLiteral("Ajouter"));
    // With DelayedPopup a plain click runs the button's own action, and only holding it down opens
    // the menu.
    EXPECT_EQ(add->popupMode(), QToolButton::DelayedPopup);
    add->click();
    EXPECT_EQ(chooser->asked, 1); // cancelled: nothing else
    EXPECT_FALSE(model.banner().has_value());

    QStringList entries;
    for (QAction *a : bar->addMenu()->actions())
        if (a->isVisible()) entries.append(a->text());
    // At the top: the root is a row of the mirror, so the deposit link is offered.
    EXPECT_EQ(entries, (QStringList{"Nouveau dossier", "Téléverser des fichiers ou des dossiers…",
                                    "Créer un lien de dépôt vers ce dossier…"}));
    // The index counts hidden entries too, so the first two must keep their places in the menu.
    bar->addMenu()->actions()[0]->trigger();
    EXPECT_EQ(nav().sheet(), SheetKind::newFolder(QStringLiteral("root")));
    nav().setSheet(std::nullopt);
    nav().navigate(QStringLiteral("docs"), Navigator::Direction::deeper);
    settle();
    bar->portalEntry()->trigger();
    EXPECT_EQ(nav().sheet(), SheetKind::portal(*model.item(QStringLiteral("docs"))));
    // The click above made the count 1, so this entry brings it to 2.
    bar->addMenu()->actions()[1]->trigger();
    EXPECT_EQ(chooser->asked, 2);

    // A folder the mirror does not have (yet): no deposit link.
    nav().navigate(QStringLiteral("later"), Navigator::Direction::deeper);
    settle();
    EXPECT_FALSE(bar->portalEntry()->isVisible());
}

TEST_F(ToolbarTest, PickerAndSortFollowTheSettingWithoutWritingBack) {
    QSignalSpy written(model.settings(), &AppSettings::gridViewChanged);
    model.settings()->setGridView(true);
    settle();
    EXPECT_TRUE(bar->presentation()->button(1)->isChecked());
    // The one signal comes from the test's own change. A second would mean that checking the
    // picker's button had changed the setting again.
    EXPECT_EQ(written.count(), 1);
    bar->presentation()->button(0)->click();
    EXPECT_FALSE(model.settings()->gridView());

    // Choosing a key keeps the order; choosing an order keeps the key.
    const auto entry = [](QActionGroup *group, const QString &text) {
        for (QAction *a : group->actions())
            if (a->text() == text) return a;
        // The cast gives both returns the type QAction *, which a lambda without a declared return
        // type needs.
        return static_cast<QAction *>(nullptr);
    };
    entry(bar->sortOrders(), QStringLiteral("Décroissant"))->trigger();
    // The second field is true for ascending, so Décroissant gives false and leaves the key at
    // name.
    EXPECT_EQ(view->sortSelection(), (SortSelection{BrowserSort::name, false}));
    entry(bar->sortKeys(), QStringLiteral("Taille"))->trigger();
    EXPECT_EQ(view->sortSelection(), (SortSelection{BrowserSort::size, false}));
    entry(bar->sortOrders(), QStringLiteral("Croissant"))->trigger();
    EXPECT_EQ(view->sortSelection(), (SortSelection{BrowserSort::size, true}));
    // Set from elsewhere: the checks follow, and nothing is written back.
    QSignalSpy sorted(view.get(), &BrowserView::sortOrderChanged);
    view->setSortSelection({BrowserSort::kind, false});
    EXPECT_TRUE(entry(bar->sortKeys(), QStringLiteral("Type"))->isChecked());
    EXPECT_TRUE(entry(bar->sortOrders(), QStringLiteral("Décroissant"))->isChecked());
    // One signal for the call itself; a check that wrote back a changed order would add more.
    EXPECT_EQ(sorted.count(), 1);
    QStringList menu;
    for (QAction *a : bar->sortMenu()->actions()) menu.append(a->text());
    EXPECT_EQ(menu, (QStringList{"Trier par", "Nom", "Date de modification", "Taille", "Type", "Ordre", "Croissant",
                                 "Décroissant"}));
}

TEST_F(ToolbarTest, PaletteInspectorAndQuestionButtons) {
    click("Commandes");
    EXPECT_TRUE(nav().showPalette());
    // The spy starts after the palette is open, so a count of 0 shows that a second click neither
    // closes nor reopens it. The inspector's button, by contrast, toggles.
    QSignalSpy palette(&nav(), &Navigator::showPaletteChanged);
    click("Commandes");
    EXPECT_EQ(palette.count(), 0);
    click("Informations");
    EXPECT_TRUE(nav().showInspector());
    click("Informations");
    EXPECT_FALSE(nav().showInspector());
    int asked = 0;
    AppDelegate::openAskWindow = [&asked] { ++asked; };
    model.setMeta(metaWith({ServerMeta::Feature::ai}));
    settle();
    click("Demander à mon Drive");
    EXPECT_EQ(asked, 1);
    // The hook is static and captures a local by reference, so it must be cleared before the test
    // returns.
    AppDelegate::openAskWindow = nullptr;
    click("Demander à mon Drive"); // no hook: nothing
    nav().setSelection({QStringLiteral("a")});
    settle();
    click("Partager");
    EXPECT_EQ(nav().sheet(), SheetKind::share(*model.item(QStringLiteral("a"))));
}
