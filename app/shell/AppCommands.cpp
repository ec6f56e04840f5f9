/*
 * Builds four menus and keeps, for each command, its action and a condition on the focused window.
 * The constructor registers the commands through add(), then connects the focus and
 * server-metadata signals to refresh(), which runs the conditions and sets the enabled states.
 * When an action is triggered, its closure looks up the navigator and the selection again and
 * hands the work to the commands functions, the navigator or the model. The two free functions at
 * the end attach this to a window and register it with the shell.
 */
#include "app/shell/AppCommands.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/MenuBridge.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandKeys.h"
#include "app/shell/CommandPalette.h"
#include "app/shell/ShellViews.h"
#include "app/ui/Bridges.h"
#include "nextapi/ServerMeta.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace nubo {

namespace {

using Focus = std::optional<WindowFocus>;

// True only when a focus exists, so conditions that test this first may dereference f after it.
bool ready(const Focus &f) {
    return f && !f->locked;
}
// For commands on a single item; several selected items, or a trashed one, disable them.
bool oneLive(const Focus &f) {
    return ready(f) && f->selectionCount == 1 && !f->selectionHasTrashed;
}
bool live(const Focus &f) {
    return ready(f) && f->selectionCount != 0 && !f->selectionHasTrashed;
}

// The key of the section at position p of the "Présentation" menu.
QKeySequence sectionKeys(size_t p) {
    // Position 0 gives Ctrl+Alt+3 and the sixth section, position 5, gives Ctrl+Alt+8. Digits end
    // at position 6; a later one would land on a key that is not a digit.
    return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key(Qt::Key_0 + int(p) + 3)));
}

} // namespace

AppCommands::AppCommands(QMenuBar *bar, AppModel *model, WindowActions actions, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("app-commands"));
    m_file = bar->addMenu(QStringLiteral("Fichier"));
    m_edit = bar->addMenu(QStringLiteral("Édition"));
    m_view = bar->addMenu(QStringLiteral("Présentation"));
    m_sync = bar->addMenu(QStringLiteral("Synchronisation"));
    m_file->setObjectName(QStringLiteral("menu-file"));
    m_edit->setObjectName(QStringLiteral("menu-edit"));
    m_view->setObjectName(QStringLiteral("menu-view"));
    m_sync->setObjectName(QStringLiteral("menu-sync"));

    // The command navigator and the selection, read when a command runs.
    const auto nav = [this]() -> Navigator * { return m_model ? commands::commandNavigator(*m_model) : nullptr; };
    // A navigator is returned only while the model exists, so dereferencing m_model is valid once
    // n is set.
    const auto selected = [this, nav]() -> std::vector<DriveItem> {
        Navigator *n = nav();
        return n ? commands::selectedItems(*m_model, *n) : std::vector<DriveItem>{};
    };
    // Runs `act` with the selected items, when there are any.
    const auto withItems = [selected](std::function<void(std::vector<DriveItem>)> act) {
        // The outer call happens while the menus are built and only stores `act`; the inner lambda
        // runs on each trigger and reads the selection then. An empty selection makes the command
        // do nothing.
        return [selected, act = std::move(act)] {
            std::vector<DriveItem> items = selected();
            if (!items.empty()) act(std::move(items));
        };
    };
    // Like withItems, but passes only the first item. Its users are enabled by oneLive, though the
    // selection may have changed since that was evaluated.
    const auto withFirst = [selected](std::function<void(const DriveItem &)> act) {
        return [selected, act = std::move(act)] {
            const std::vector<DriveItem> items = selected();
            if (!items.empty()) act(items.front());
        };
    };
    const auto onNav = [nav](std::function<void(Navigator &)> act) {
        return [nav, act = std::move(act)] {
            if (Navigator *n = nav()) act(*n);
        };
    };
    // A raw pointer is enough for the closures below: add() checks m_model before running a
    // command, and refresh() does so before evaluating a condition, so neither uses it after the
    // model is gone.
    AppModel *m = model;

    // Fichier
    add(m_file, QStringLiteral("Nouvelle fenêtre"), commandKeys(CommandKey::newWindow), [](const Focus &) { return true; },
        [this] { commands::openNewWindow(m_actions); });
    const Condition folderReady = [](const Focus &f) { return ready(f) && f->hasFolder; };
    add(m_file, QStringLiteral("Nouveau dossier"), commandKeys(CommandKey::newFolder), folderReady, [this, nav] {
        // The condition only asked for a folder when it was last evaluated; the folder itself is
        // determined here, and without one no sheet opens.
        const std::optional<QString> folder = currentFolder();
        if (Navigator *n = nav(); n && folder) n->setSheet(SheetKind::newFolder(*folder));
    });
    add(m_file, QStringLiteral("Téléverser…"), commandKeys(CommandKey::upload), folderReady, [this] {
        if (const std::optional<QString> folder = currentFolder(); folder && m_model)
            commands::uploadInto(*m_model, *folder);
    });
    m_file->addSeparator();
    add(m_file, QStringLiteral("Ouvrir"), commandKeys(CommandKey::open), oneLive, withFirst([this, nav](const DriveItem &item) {
            if (Navigator *n = nav()) commands::openItem(*m_model, *n, item);
        }));
    add(m_file, QStringLiteral("Dossier parent"), commandKeys(CommandKey::parentFolder),
        [](const Focus &f) { return ready(f) && f->folderID && f->section == SidebarItem::drive; },
        [this] { goUp(); });
    add(m_file, QStringLiteral("Précédent"), commandKeys(CommandKey::back),
        [](const Focus &f) { return ready(f) && f->canGoBack; }, onNav([](Navigator &n) { n.goBack(); }));
    add(m_file, QStringLiteral("Suivant"), commandKeys(CommandKey::forward),
        [](const Focus &f) { return ready(f) && f->canGoForward; }, onNav([](Navigator &n) { n.goForward(); }));
    m_file->addSeparator();
    add(m_file, QStringLiteral("Télécharger"), commandKeys(CommandKey::download), live,
        withItems([m](std::vector<DriveItem> items) { commands::download(*m, items); }));
    add(m_file, QStringLiteral("Afficher dans le gestionnaire de fichiers"), commandKeys(CommandKey::reveal), oneLive,
        withFirst([m](const DriveItem &item) { commands::revealInFinder(*m, item); }));

    // Édition
    m_edit->addSeparator();
    add(m_edit, QStringLiteral("Renommer"), {}, oneLive, withFirst([nav](const DriveItem &item) {
            if (Navigator *n = nav()) n->setRenamingID(item.id);
        }));
    add(m_edit, QStringLiteral("Déplacer…"), commandKeys(CommandKey::move), live,
        withItems([nav](std::vector<DriveItem> items) {
            // The items are moved into the sheet, which thus works on the selection as it was when
            // the command ran, whatever is selected later.
            if (Navigator *n = nav()) n->setSheet(SheetKind::move(std::move(items)));
        }));
    add(m_edit, QStringLiteral("Dupliquer"), commandKeys(CommandKey::duplicate), live,
        withItems([m](std::vector<DriveItem> items) { m->duplicate(items); }));
    add(m_edit, QStringLiteral("Ajouter aux favoris"), commandKeys(CommandKey::favorite), live,
        withItems([m](std::vector<DriveItem> items) { m->setStarred(items, true); }));
    add(m_edit, QStringLiteral("Garder disponible hors ligne"), commandKeys(CommandKey::keepOffline), live,
        withItems([m](std::vector<DriveItem> items) { commands::keepOffline(*m, items, true); }));
    add(m_edit, QStringLiteral("Partager…"), commandKeys(CommandKey::share), oneLive, withFirst([nav](const DriveItem &item) {
            if (Navigator *n = nav()) n->setSheet(SheetKind::share(item));
        }));
    add(m_edit, QStringLiteral("Supprimer du Drive"), commandKeys(CommandKey::trash), live,
        withItems([m](std::vector<DriveItem> items) { m->trash(items); }));
    m_edit->addSeparator();
    add(m_edit, QStringLiteral("Rechercher"), commandKeys(CommandKey::search), ready, [] { focusSearch(targetWindow()); });
    // Toggles, so the same key opens the palette and closes it again.
    add(m_edit, QStringLiteral("Palette de commandes…"), commandKeys(CommandKey::palette), ready,
        onNav([](Navigator &n) { n.setShowPalette(!n.showPalette()); }));
    m_edit->addSeparator();
    // The settings, whose keys another desktop's application menu would hold;
    // they show no drive content while the application is locked.
    add(m_edit, QStringLiteral("Paramètres…"), commandKeys(CommandKey::settings),
        [](const Focus &f) { return !f || !f->locked; }, [this] { commands::openSettings(m_actions); });

    // Présentation
    add(m_view, QStringLiteral("En liste"), commandKeys(CommandKey::listView), ready, [m] { m->settings()->setGridView(false); });
    add(m_view, QStringLiteral("En grille"), commandKeys(CommandKey::gridView), ready, [m] { m->settings()->setGridView(true); });
    add(m_view, QStringLiteral("Informations"), commandKeys(CommandKey::info), ready,
        onNav([](Navigator &n) { n.setShowInspector(!n.showInspector()); }));
    m_view->addSeparator();
    const std::vector<SidebarItem> &sections = sectionList();
    for (size_t p = 0; p < sections.size(); ++p) {
        // A copy per pass, captured by value, so each entry keeps its own section.
        const SidebarItem section = sections[p];
        add(m_view, title(section), sectionKeys(p), ready,
            onNav([section](Navigator &n) { n.setSection(section); }));
    }

    // Synchronisation
    add(m_sync, QStringLiteral("Synchroniser maintenant"), commandKeys(CommandKey::syncNow), ready,
        [m] { commands::syncNow(*m); });
    // Kept in a member because refresh() changes this entry's title as well as its enabled state.
    m_pause = add(m_sync, QStringLiteral("Mettre en pause"), {}, ready, [m] { commands::togglePause(*m); });
    // Depends on the server's features besides the focus, which is why metaChanged also leads to
    // refresh().
    add(m_sync, QStringLiteral("Demander à mon Drive"), commandKeys(CommandKey::askDrive),
        [m](const Focus &f) { return ready(f) && m->meta().has(ServerMeta::Feature::ai); },
        [] { commands::askDrive(); });
    add(m_sync, QStringLiteral("Centre de transferts"), commandKeys(CommandKey::transfers), ready,
        onNav([](Navigator &n) { n.setSection(SidebarItem::transfers); }));
    m_sync->addSeparator();
    add(m_sync, QStringLiteral("Ouvrir Nubo dans le gestionnaire de fichiers"), commandKeys(CommandKey::openInFileManager),
        [](const Focus &f) { return f && f->finderReady; }, [m] { commands::openRootInFinder(*m); });

    connect(model->menuBridge(), &MenuBridge::focusChanged, this, &AppCommands::refresh);
    connect(model, &AppModel::metaChanged, this, &AppCommands::refresh);
    // Sets the initial states, since no signal may come for a while. It must stay after the last
    // add() and after m_pause is assigned, because refresh() dereferences m_pause.
    refresh();
}

AppCommands::~AppCommands() = default;

const std::vector<SidebarItem> &AppCommands::sectionList() {
    // The order matters twice: it is the order of the menu entries, and the position decides the
    // shortcut. Inserting a section shifts the keys of all those after it.
    static const std::vector<SidebarItem> sections = {SidebarItem::drive,   SidebarItem::recent,
                                                      SidebarItem::favorites, SidebarItem::offline,
                                                      SidebarItem::transfers, SidebarItem::trash};
    return sections;
}

QAction *AppCommands::add(QMenu *menu, const QString &title, const QKeySequence &shortcut, Condition enabled,
                          std::function<void()> run) {
    auto *action = menu->addAction(title);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    // `run` is moved into the slot and lives as long as the connection. The check on m_model
    // covers commands that use the raw model pointer.
    connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
        if (m_model) run();
    });
    // Entries are kept in the order of the calls, which actions() returns and action() searches.
    // The condition is only stored here; the enabled state is set by the next refresh().
    m_entries.append({action, std::move(enabled)});
    return action;
}

// Compares with the text shown at the moment, so the pause entry is found under "Reprendre la
// synchronisation" while the focus says paused.
QAction *AppCommands::action(const QString &title) const {
    for (const Entry &entry : m_entries)
        if (entry.action->text() == title) return entry.action;
    return nullptr;
}

QList<QAction *> AppCommands::actions() const {
    QList<QAction *> out;
    for (const Entry &entry : m_entries) out.append(entry.action);
    return out;
}

// Once the model is gone the states stay as they were; conditions that use the model must not run
// then.
void AppCommands::refresh() {
    if (!m_model) return;
    const Focus &focus = m_model->menuBridge()->focus();
    for (const Entry &entry : m_entries) entry.action->setEnabled(entry.enabled(focus));
    // Without a focus the entry reads "Mettre en pause", the same as when synchronisation is
    // running.
    m_pause->setText(focus && focus->paused ? QStringLiteral("Reprendre la synchronisation")
                                            : QStringLiteral("Mettre en pause"));
}

std::optional<QString> AppCommands::currentFolder() const {
    Navigator *nav = m_model ? commands::commandNavigator(*m_model) : nullptr;
    // Outside the drive section there is no target folder, even if the navigator still holds a
    // folder id.
    if (!nav || nav->section() != SidebarItem::drive) return std::nullopt;
    if (nav->folderID()) return nav->folderID();
    // At the top no folder is open, so the mirror's root stands in; callers still check the
    // result, as it is optional.
    return commands::mirrorRoot(*m_model);
}

void AppCommands::goUp() {
    Navigator *nav = m_model ? commands::commandNavigator(*m_model) : nullptr;
    // Without an open folder there is no parent to go to.
    if (!nav || !nav->folderID()) return;
    const std::optional<DriveItem> folder = m_model->item(*nav->folderID());
    // The parent is worked out from the folder's own item, so if the model does not hold that item
    // the view stays where it is.
    if (!folder) return;
    nav->navigate(commands::parentTarget(*m_model, *folder), Navigator::Direction::shallower);
}

AppCommands *installAppCommands(QMainWindow &window, AppModel &model, WindowActions actions) {
    // The window is the parent and deletes the commands with itself, so the returned pointer is
    // valid only as long as the window.
    return new AppCommands(window.menuBar(), &model, std::move(actions), &window);
}

void registerCommandViews(ShellViews &views, WindowActions actions) {
    // Both closures hold their own copy of the actions, because they run after this function has
    // returned, and each window built gets a further copy.
    views.menuBar = [actions](QMainWindow &window, AppModel &model) { installAppCommands(window, model, actions); };
    views.palette = [actions](AppModel &model, Navigator &nav, QWidget *parent) -> QWidget * {
        return new CommandPalette(&model, &nav, actions, parent);
    };
}

} // namespace nubo
