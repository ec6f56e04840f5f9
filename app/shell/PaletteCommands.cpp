/*
 * Builds the command palette's entries from the state of the model and the window's navigator at
 * the moment of the call. One pass adds the groups in a fixed order, leaving out commands that the
 * selection, the server's features or the current state do not allow. Titles and targets are
 * settled during that pass, while the actions run later, when the palette's user picks one. The
 * actions therefore hold copies and guarded pointers, and do nothing once the model or navigator
 * they need has gone.
 */
#include "app/shell/PaletteCommands.h"

#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandKeys.h"
#include "app/ui/Bridges.h"
#include "app/ui/Formatting.h"
#include "core/model/Listing.h"
#include "core/model/ShownText.h"
#include "nextapi/ServerMeta.h"
#include "sync/SyncConflict.h"
#include "sync/Transfer.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <array>

namespace nubo {

namespace {

using Group = PaletteCommand::Group;

// The section jumps, in the palette's order (never `downloads`).
constexpr std::array<SidebarItem, 14> jumpOrder = {
    SidebarItem::drive,        SidebarItem::recent,  SidebarItem::favorites,   SidebarItem::offline,
    SidebarItem::shared,       SidebarItem::sharedWithMe, SidebarItem::portals, SidebarItem::collections,
    SidebarItem::transfers,    SidebarItem::conflicts, SidebarItem::activity,  SidebarItem::trash,
    SidebarItem::storage,      SidebarItem::admin};

// Fills an entry in one expression. The subtitle is left empty, as only found items have one.
PaletteCommand command(QString id, QString title, QString symbol, QKeySequence keys, Group group, QString keywords,
                       std::function<void()> run) {
    PaletteCommand c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.symbol = std::move(symbol);
    c.keys = std::move(keys);
    c.group = group;
    c.keywords = std::move(keywords);
    c.run = std::move(run);
    return c;
}

// Collects the list for a single call and is gone before an action runs. No action may therefore
// capture this or the references m and n; each takes the guarded pointers or copies instead.
class Builder {
public:
    Builder(AppModel &model, Navigator &nav, const WindowActions &actions)
        : m_model(&model)
        , m_nav(&nav)
        , m(model)
        , n(nav)
        , m_actions(actions) {}

    // The order of these calls is the order shown for an empty query, with what applies to the
    // selection on top. The list is moved out at the end, so one builder serves for one build.
    std::vector<PaletteCommand> build() {
        selection();
        jumps();
        folders();
        files();
        presentation();
        sync();
        application();
        return std::move(m_list);
    }

private:
    void add(PaletteCommand c) { m_list.push_back(std::move(c)); }

    // An action on the window's navigator, while it lives.
    std::function<void()> onNav(std::function<void(Navigator &)> act) const {
        // The guarded pointer is copied into the closure under its own name. Writing m_nav inside
        // the body would capture this, which points to a builder that no longer exists when the
        // action runs.
        return [nav = m_nav, act = std::move(act)] {
            if (nav) act(*nav);
        };
    }
    std::function<void()> onModel(std::function<void(AppModel &)> act) const {
        return [model = m_model, act = std::move(act)] {
            if (model) act(*model);
        };
    }
    std::function<void()> sheet(SheetKind kind) const {
        // The sheet's content is fixed now, with copies of the items it is about. It opens in the
        // window whose navigator was given, whichever window is in front when the action runs.
        return onNav([kind = std::move(kind)](Navigator &nav) { nav.setSheet(kind); });
    }

    void selection() {
        const std::vector<DriveItem> selected = commands::selectedItems(m, n);
        // One trashed item among the selected ones is enough to drop the whole group, since these
        // commands act on the complete selection and are meant for items still in the drive.
        if (selected.empty() || std::any_of(selected.begin(), selected.end(), [](const DriveItem &i) {
                return i.isTrashed();
            }))
            return;
        const std::vector<DriveItem> &items = selected;
        const QString label = itemsLabel(items);
        const ServerMeta &meta = m.meta();
        const bool ai = meta.has(ServerMeta::Feature::ai);
        // These commands take exactly one item. The ones after this block accept several and
        // receive the whole vector.
        if (items.size() == 1) {
            const DriveItem &item = items.front();
            const bool folder = item.kind == ItemKind::folder;
            // The item is captured by value, although the name is a reference here: the vector it
            // points into ends with this function. Opening needs both model and navigator, so
            // neither onNav nor onModel fits and the test covers both pointers.
            add(command(QStringLiteral("sel.open"), QStringLiteral("Ouvrir ") + label,
                        folder ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                        commandKeys(CommandKey::open), Group::selection, {}, [model = m_model, nav = m_nav, item] {
                            if (model && nav) commands::openItem(*model, *nav, item);
                        }));
            add(command(QStringLiteral("sel.share"), QStringLiteral("Partager ") + label + QStringLiteral(" par lien…"),
                        QStringLiteral("link"), commandKeys(CommandKey::share), Group::selection, QStringLiteral("lien"),
                        sheet(SheetKind::share(item))));
            // Members exist for folders only, and only on a server that reports the feature.
            if (folder && meta.has(ServerMeta::Feature::collab))
                add(command(QStringLiteral("sel.members"), QStringLiteral("Membres de ") + label + QStringLiteral("…"),
                            QStringLiteral("person.2"), {}, Group::selection,
                            QStringLiteral("partage privé rôle inviter"), sheet(SheetKind::members(item))));
            if (ai)
                add(command(QStringLiteral("sel.ask"), QStringLiteral("Demander à ") + label + QStringLiteral("…"),
                            QStringLiteral("sparkles"), {}, Group::selection, QStringLiteral("question ia"),
                            sheet(SheetKind::ask(item))));
            // Only the id is handed over, so the navigator works with whatever the item is called
            // by then.
            add(command(QStringLiteral("sel.rename"), QStringLiteral("Renommer ") + label, QStringLiteral("pencil"),
                        commandKeys(CommandKey::rename), Group::selection, {},
                        onNav([id = item.id](Navigator &nav) { nav.setRenamingID(id); })));
            if (!folder)
                add(command(QStringLiteral("sel.versions"),
                            QStringLiteral("Historique des versions de ") + label + QStringLiteral("…"),
                            QStringLiteral("clock.arrow.circlepath"), {}, Group::selection, {},
                            sheet(SheetKind::versions(item))));
            add(command(QStringLiteral("sel.reveal"), QStringLiteral("Afficher ") + label + QStringLiteral(" dans le gestionnaire de fichiers"),
                        QStringLiteral("macwindow"), commandKeys(CommandKey::reveal), Group::selection, {},
                        onModel([item](AppModel &model) { commands::revealInFinder(model, item); })));
        }
        // A copy capture of a reference copies the vector itself, so each action below owns its
        // list. A later change of selection does not alter what a command acts on.
        add(command(QStringLiteral("sel.download"), QStringLiteral("Télécharger ") + label,
                    QStringLiteral("arrow.down.circle"), commandKeys(CommandKey::download), Group::selection, {},
                    onModel([items](AppModel &model) { commands::download(model, items); })));
        // Suggestions are for files: with two files and a folder selected the sheet receives the
        // two files, and with folders alone the command is not offered.
        std::vector<DriveItem> files;
        std::copy_if(items.begin(), items.end(), std::back_inserter(files),
                     [](const DriveItem &i) { return i.kind == ItemKind::file; });
        if (ai && !files.empty())
            add(command(QStringLiteral("sel.suggest"),
                        QStringLiteral("Suggestions de rangement pour ") + label + QStringLiteral("…"),
                        QStringLiteral("sparkles"), {}, Group::selection,
                        QStringLiteral("ia ranger renommer classer organiser"), sheet(SheetKind::suggest(files))));
        add(command(QStringLiteral("sel.move"), QStringLiteral("Déplacer ") + label + QStringLiteral("…"),
                    QStringLiteral("folder.badge.gearshape"), commandKeys(CommandKey::move), Group::selection, {},
                    sheet(SheetKind::move(items))));
        add(command(QStringLiteral("sel.duplicate"), QStringLiteral("Dupliquer ") + label,
                    QStringLiteral("plus.square.on.square"), commandKeys(CommandKey::duplicate), Group::selection, {},
                    onModel([items](AppModel &model) { model.duplicate(items); })));
        // One item without a star makes this an "add" for the whole selection: of three items with
        // two starred, all three end up starred. Only a fully starred selection offers the
        // removal. The choice is captured with the items, so the action does what its title said.
        const bool addStar = std::any_of(items.begin(), items.end(), [](const DriveItem &i) { return !i.starred; });
        add(command(QStringLiteral("sel.star"),
                    addStar ? QStringLiteral("Ajouter ") + label + QStringLiteral(" aux favoris")
                            : QStringLiteral("Retirer ") + label + QStringLiteral(" des favoris"),
                    addStar ? QStringLiteral("star") : QStringLiteral("star.slash"), commandKeys(CommandKey::favorite),
                    Group::selection, QStringLiteral("étoile favori"),
                    onModel([items, addStar](AppModel &model) { model.setStarred(items, addStar); })));
        // The same rule as for stars: the release is offered only when allPinnedItself holds for
        // the selection, and the captured value is inverted into the wish to keep.
        const bool release = commands::allPinnedItself(m, items);
        add(command(QStringLiteral("sel.pin"),
                    release ? QStringLiteral("Ne plus garder ") + label + QStringLiteral(" hors ligne")
                            : QStringLiteral("Garder ") + label + QStringLiteral(" disponible hors ligne"),
                    release ? QStringLiteral("pin.slash") : QStringLiteral("pin"), commandKeys(CommandKey::keepOffline),
                    Group::selection, QStringLiteral("épingler offline"),
                    onModel([items, release](AppModel &model) { commands::keepOffline(model, items, !release); })));
        // This one sets the inspector to shown and leaves an open one open, unlike view.inspector,
        // which toggles.
        add(command(QStringLiteral("sel.info"), QStringLiteral("Lire les informations"), QStringLiteral("info.circle"),
                    commandKeys(CommandKey::info), Group::selection, {},
                    onNav([](Navigator &nav) { nav.setShowInspector(true); })));
        add(command(QStringLiteral("sel.trash"), QStringLiteral("Supprimer ") + label + QStringLiteral(" du Drive"),
                    QStringLiteral("trash"), commandKeys(CommandKey::trash), Group::selection,
                    QStringLiteral("corbeille effacer"), onModel([items](AppModel &model) { model.trash(items); })));
    }

    // Says whether this server and account have a section. Sections not named in the switch are
    // offered to everyone, so a new one that depends on a feature needs its own case.
    bool jumpOffered(SidebarItem section) const {
        const ServerMeta &meta = m.meta();
        switch (section) {
        case SidebarItem::sharedWithMe:
            return meta.has(ServerMeta::Feature::collab);
        case SidebarItem::collections:
            return meta.has(ServerMeta::Feature::collections);
        case SidebarItem::activity:
            return meta.has(ServerMeta::Feature::activity);
        case SidebarItem::admin:
            // The account is tested before its role is read, since there may be none. The role
            // must equal "admin" exactly, and the server's api number must be at least 2: an
            // administrator on api 1 does not get the section.
            return m.account() && m.account()->role == QLatin1String("admin") && meta.api >= 2;
        default:
            return true;
        }
    }

    void jumps() {
        for (SidebarItem section : jumpOrder) {
            if (!jumpOffered(section)) continue;
            // The id is built from the section's raw value, which gives "go.drive" and the like.
            // All jumps share their keywords, so typing "ouvrir" lists every section offered.
            add(command(QStringLiteral("go.") + rawValue(section), title(section), symbol(section), {}, Group::go,
                        QStringLiteral("aller ouvrir section"),
                        onNav([section](Navigator &nav) { nav.setSection(section); })));
        }
    }

    void folders() {
        // A parent exists only inside a folder of the drive section. The model must also know that
        // folder, because the target is worked out from the item and not from its id.
        if (n.section() == SidebarItem::drive && n.folderID()) {
            if (std::optional<DriveItem> folder = m.item(*n.folderID())) {
                const std::optional<QString> target = commands::parentTarget(m, *folder);
                add(command(QStringLiteral("go.parent"), QStringLiteral("Dossier parent"), QStringLiteral("arrow.up"),
                            commandKeys(CommandKey::parentFolder), Group::go, {}, onNav([target](Navigator &nav) {
                                // The target was settled when the list was built, so the action
                                // goes to the parent of the folder shown then. It may be empty,
                                // and is passed on as it is.
                                nav.navigate(target, Navigator::Direction::shallower);
                            })));
            }
        }
        // Left out when the history has nothing to go back to, so the palette does not show a
        // command without effect.
        if (n.canGoBack())
            add(command(QStringLiteral("go.back"), QStringLiteral("Précédent"), QStringLiteral("chevron.left"),
                        commandKeys(CommandKey::back), Group::go, {}, onNav([](Navigator &nav) { nav.goBack(); })));
    }

    void files() {
        // New content goes into the open folder when the window shows one in the drive. In another
        // section, or in the drive without a folder id, it goes to the mirror's root: from the
        // trash, a new folder is made at the top level.
        const std::optional<QString> folder = n.section() == SidebarItem::drive && n.folderID()
                                                  ? n.folderID()
                                                  : commands::mirrorRoot(m);
        const ServerMeta &meta = m.meta();
        // Without an open folder and without a known root there is no destination, so none of the
        // three commands inside is offered.
        if (folder) {
            const QString f = *folder;
            add(command(QStringLiteral("file.newFolder"), QStringLiteral("Nouveau dossier"),
                        QStringLiteral("folder.badge.plus"), commandKeys(CommandKey::newFolder), Group::file,
                        QStringLiteral("créer"), onNav([f](Navigator &nav) {
                            // A window on another section moves to the drive before the sheet is
                            // set, so the sheet opens over the place the folder belongs to. A
                            // window already in the drive is left where it is.
                            if (nav.section() != SidebarItem::drive) nav.setSection(SidebarItem::drive);
                            nav.setSheet(SheetKind::newFolder(f));
                        })));
            add(command(QStringLiteral("file.upload"), QStringLiteral("Téléverser des fichiers ou des dossiers…"),
                        QStringLiteral("arrow.up.doc"), commandKeys(CommandKey::upload), Group::file,
                        QStringLiteral("envoyer ajouter importer upload"),
                        onModel([f](AppModel &model) { commands::uploadInto(model, f); })));
            // Creating and uploading need only the folder's id, but this sheet takes the item
            // itself. The command is missing when the model does not hold it, even if the other
            // two are there.
            if (std::optional<DriveItem> found = m.item(f))
                add(command(QStringLiteral("file.portal"), QStringLiteral("Créer un lien de dépôt…"),
                            QStringLiteral("tray.and.arrow.down"), {}, Group::file, QStringLiteral("portail recevoir"),
                            sheet(SheetKind::portal(*found))));
        }
        // This question is about the whole drive and uses neither selection nor navigator, so it
        // stays available when sel.ask is not.
        if (meta.has(ServerMeta::Feature::ai))
            add(command(QStringLiteral("ai.ask"), QStringLiteral("Demander à mon Drive…"), QStringLiteral("sparkles"),
                        commandKeys(CommandKey::askDrive), Group::file, QStringLiteral("question ia ai intelligence modèle"),
                        [] { commands::askDrive(); }));
        // The empty value stands for a collection that does not exist yet.
        if (meta.has(ServerMeta::Feature::collections))
            add(command(QStringLiteral("file.collection"), QStringLiteral("Nouvelle collection…"),
                        QStringLiteral("square.stack.3d.up"), {}, Group::file, QStringLiteral("règle intelligente"),
                        sheet(SheetKind::collection(std::nullopt))));
        // The actions are copied into the closure, so the caller's object need not outlive the
        // call.
        add(command(QStringLiteral("file.window"), QStringLiteral("Nouvelle fenêtre"),
                    QStringLiteral("macwindow.badge.plus"), commandKeys(CommandKey::newWindow), Group::file, {},
                    [actions = m_actions] { commands::openNewWindow(actions); }));
    }

    void presentation() {
        // Both layouts are offered whichever is in use; choosing the current one sets the same
        // value again. The choice is kept in the model's settings and not in the navigator, so it
        // is not tied to this window.
        add(command(QStringLiteral("view.list"), QStringLiteral("Afficher en liste"), QStringLiteral("list.bullet"),
                    commandKeys(CommandKey::listView), Group::view, {},
                    onModel([](AppModel &model) { model.settings()->setGridView(false); })));
        add(command(QStringLiteral("view.grid"), QStringLiteral("Afficher en grille"),
                    QStringLiteral("square.grid.2x2"), commandKeys(CommandKey::gridView), Group::view,
                    QStringLiteral("vignettes icônes"),
                    onModel([](AppModel &model) { model.settings()->setGridView(true); })));
        // The title reflects the inspector when the list is built, while the toggle reads it when
        // run.
        add(command(QStringLiteral("view.inspector"),
                    n.showInspector() ? QStringLiteral("Masquer les informations")
                                      : QStringLiteral("Afficher les informations"),
                    QStringLiteral("sidebar.trailing"), commandKeys(CommandKey::info), Group::view, QStringLiteral("inspecteur"),
                    onNav([](Navigator &nav) { nav.setShowInspector(!nav.showInspector()); })));
        // The zero timer puts the focus change off to the next turn of the event loop, after the
        // handler that ran the command has returned. The target window is looked up at that
        // moment, not when the list is built.
        add(command(QStringLiteral("view.search"), QStringLiteral("Rechercher dans le Drive"),
                    QStringLiteral("magnifyingglass"), commandKeys(CommandKey::search), Group::view, {},
                    [] { QTimer::singleShot(0, [] { focusSearch(targetWindow()); }); }));
    }

    void sync() {
        add(command(QStringLiteral("sync.now"), QStringLiteral("Synchroniser maintenant"),
                    QStringLiteral("arrow.clockwise"), commandKeys(CommandKey::syncNow), Group::sync, {},
                    onModel([](AppModel &model) { commands::syncNow(model); })));
        // The setting picks the title and symbol only; the id stays the same in both states, so
        // the entry can be recognised across rebuilds.
        const bool paused = m.settings()->syncPaused();
        add(command(QStringLiteral("sync.pause"),
                    paused ? QStringLiteral("Reprendre la synchronisation")
                           : QStringLiteral("Mettre la synchronisation en pause"),
                    paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), {}, Group::sync,
                    QStringLiteral("pause reprendre transferts"),
                    onModel([](AppModel &model) { commands::togglePause(model); })));
        const std::vector<Transfer> &transfers = m.transfers();
        // The inner lambda copies the initializer list, which copies a view and not the elements.
        // The array behind it lives until the end of the call to any, and the search finishes
        // within that call.
        const auto any = [&transfers](std::initializer_list<TransferState> states) {
            return std::any_of(transfers.begin(), transfers.end(), [states](const Transfer &t) {
                return std::find(states.begin(), states.end(), t.state) != states.end();
            });
        };
        // Offered only with at least one failed transfer. The action does not keep the transfers
        // seen here; it leaves the model to find them when it runs.
        if (any({TransferState::failed}))
            add(command(QStringLiteral("sync.retry"), QStringLiteral("Réessayer les transferts en échec"),
                        QStringLiteral("arrow.clockwise.circle"), {}, Group::sync, {},
                        onModel([](AppModel &model) { commands::retryFailedTransfers(model); })));
        // Finished covers both done and cancelled transfers. Failed ones do not count here, so a
        // list holding only failures offers the retry but not the clearing.
        if (any({TransferState::done, TransferState::cancelled}))
            add(command(QStringLiteral("sync.clear"), QStringLiteral("Effacer les transferts terminés"),
                        QStringLiteral("checkmark.circle.badge.xmark"), {}, Group::sync, {},
                        onModel([](AppModel &model) { commands::clearFinishedTransfers(model); })));
        const std::vector<SyncConflict> &conflicts = m.conflicts();
        // Conflicts are offered one at a time: with one settled and two open, the first open one
        // in the model's order is named. Once it is settled, the next build offers the other.
        const auto open = std::find_if(conflicts.begin(), conflicts.end(), [](const SyncConflict &c) {
            return c.isOpen();
        });
        // The conflict is copied into the sheet's kind, so the sheet does not depend on the
        // model's list, which may change before the command is chosen.
        if (open != conflicts.end())
            add(command(QStringLiteral("sync.conflict"),
                        QStringLiteral("Régler le conflit sur ") + quotedName(open->itemName) + QStringLiteral("…"),
                        QStringLiteral("exclamationmark.triangle"), {}, Group::sync, {},
                        sheet(SheetKind::conflict(*open))));
    }

    void application() {
        // Both conditions are needed: the integration has to be registered and also enabled before
        // its root can be opened.
        if (m.finderRegistered() && m.finderEnabled())
            add(command(QStringLiteral("app.finder"), QStringLiteral("Ouvrir Nubo dans le gestionnaire de fichiers"),
                        QStringLiteral("folder"), commandKeys(CommandKey::openInFileManager), Group::app, {},
                        onModel([](AppModel &model) { commands::openRootInFinder(model); })));
        if (commands::trashHoldsItems(m))
            add(command(QStringLiteral("app.emptyTrash"), QStringLiteral("Vider la corbeille…"),
                        QStringLiteral("trash.slash"), {}, Group::app, {}, onNav([](Navigator &nav) {
                            // Nothing is deleted here. The window goes to the trash first and then
                            // raises the confirmation flag, so the user sees what would be removed
                            // while being asked.
                            nav.setSection(SidebarItem::trash);
                            nav.setConfirmEmptyTrash(true);
                        })));
        // Offered in every state, so with an empty query the list ends with this entry.
        add(command(QStringLiteral("app.settings"), QStringLiteral("Paramètres…"), QStringLiteral("gearshape"),
                    commandKeys(CommandKey::settings), Group::app, QStringLiteral("réglages préférences"),
                    [actions = m_actions] { commands::openSettings(actions); }));
    }

    // The guarded pair is for the actions, which run later; the reference pair below is for
    // reading state while the list is built. Both pairs name the same two objects.
    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    AppModel &m;
    Navigator &n;
    WindowActions m_actions;
    std::vector<PaletteCommand> m_list;
};

} // namespace

// The model and navigator must be alive for the duration of the call only. The result is a
// snapshot: a change of selection, section or transfers shows up only in a list built afterwards.
std::vector<PaletteCommand> paletteCommands(AppModel &model, Navigator &nav, const WindowActions &actions) {
    return Builder(model, nav, actions).build();
}

} // namespace nubo
