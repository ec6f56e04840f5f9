/*
 * Decides which commands apply to a selection and turns them into a popup menu. entries() reads
 * the model, the mirror store and the server's features once, and returns plain entries whose
 * closures do the work when clicked. fillMenu() makes actions of them, and popUpMenu() shows these
 * in a menu that deletes itself. Since a click comes after entries() has returned, the closures
 * hold guarded pointers and copies of the items, and test the pointers before use. Slow work runs
 * in coroutines handed to the model, while sheets and confirmations go through the navigator.
 */
#include "app/shell/ItemMenu.h"

#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"
#include "app/shell/CommandActions.h"
#include "app/shell/FileChooser.h"
#include "core/model/Listing.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "nextapi/ServerMeta.h"
#include "sync/OperationJournal.h"

#include <QCoroTask>
#include <QMenu>

namespace nubo {

namespace {

// ---- the long operations, each in a task of its own ----

QCoro::Task<void> freeSpace(QPointer<AppModel> model, QStringList ids) {
    // The arguments are taken by value because the coroutine can outlive the click that started
    // it. The model is tested again after the wait, since it may be gone by then.
    if (!model) co_return;
    const AppModel::EvictionCounts counts = co_await model->evictUnchanged(std::move(ids));
    if (model) model->setBanner(Banner::make(ItemMenu::evictionText(counts), false));
}

QCoro::Task<void> uploadVersion(QPointer<AppModel> model, DriveItem item, QString path) {
    if (model) co_await model->uploadNewVersion(std::move(item), std::move(path));
}

ItemMenuEntry button(const QString &title, const QString &symbol, std::function<void()> action,
                     bool destructive = false) {
    return {ItemMenuEntry::Kind::button, title, symbol, destructive, std::move(action)};
}

// Mirror lookups that count a failure (or no mirror) as false.
template <class F> bool lookup(const std::shared_ptr<MetadataStore> &store, F &&ask) {
    // The store is tested here once, so the callers' lambdas can take a reference.
    if (!store) return false;
    try {
        return ask(*store);
    } catch (...) {
        return false;
    }
}

} // namespace

QString ItemMenu::evictionText(const AppModel::EvictionCounts &counts) {
    // Three removed and one kept gives "3 copie(s) retirée(s), 1 conservée(s) …". With no failure
    // the kept part is dropped and the text says instead that the files remain on the server, even
    // when the removed count is 0.
    if (counts.failed != 0)
        return QString::number(counts.evicted) + QStringLiteral(" copie(s) retirée(s), ") +
               QString::number(counts.failed) +
               QStringLiteral(" conservée(s) (épinglées ou pas encore envoyées).");
    return QString::number(counts.evicted) +
           QStringLiteral(" copie(s) locale(s) retirée(s). Les fichiers restent sur Nubo.");
}

std::vector<ItemMenuEntry> ItemMenu::entries() const {
    std::vector<ItemMenuEntry> out;
    // Without a model or a navigator the list is empty, and popUpMenu() then shows nothing.
    if (!model || !nav) return out;
    // Local copies for the closures to capture: capturing this would tie them to the ItemMenu,
    // which need not live until the click.
    const QPointer<AppModel> m = model;
    const QPointer<Navigator> n = nav;

    // ---- the background ----
    if (items.empty()) {
        // With no current folder there is nowhere to create or upload into, so the whole group,
        // view switch included, is left out.
        if (currentFolderID) {
            const QString folder = *currentFolderID;
            out.push_back(button(QStringLiteral("Nouveau dossier"), QStringLiteral("folder.badge.plus"), [n, folder] {
                if (n) n->setSheet(SheetKind::newFolder(folder));
            }));
            out.push_back(button(QStringLiteral("Téléverser…"), QStringLiteral("arrow.up.doc"), [m, folder] {
                if (m) commands::uploadInto(*m, folder);
            }));
            out.push_back(ItemMenuEntry::divider());
            // Only the title and symbol are fixed now. The click reads the setting again and flips
            // whatever it finds then.
            const bool grid = model->settings()->gridView();
            out.push_back(button(grid ? QStringLiteral("Afficher en liste") : QStringLiteral("Afficher en grille"),
                                 grid ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2"), [m] {
                                     if (m) m->settings()->setGridView(!m->settings()->gridView());
                                 }));
        }
        if (nav->section() == SidebarItem::trash)
            out.push_back(button(
                QStringLiteral("Vider la corbeille…"), QStringLiteral("trash.slash"),
                [n] {
                    // Only raises the navigator's confirmation flag; nothing is deleted from here.
                    if (n) n->setConfirmEmptyTrash(true);
                },
                true));
        return out;
    }

    const std::vector<DriveItem> all = items;

    // ---- the trash ----
    if (std::all_of(items.begin(), items.end(), [](const DriveItem &item) { return item.isTrashed(); })) {
        // Reached only when every item is trashed. The empty list had to be dealt with earlier,
        // because all_of is true for it as well. A mix of trashed and other items goes on to the
        // item form below.
        out.push_back(button(QStringLiteral("Restaurer"), QStringLiteral("arrow.uturn.backward"), [m, all] {
            if (m) m->restore(all);
        }));
        out.push_back(ItemMenuEntry::divider());
        out.push_back(button(
            QStringLiteral("Supprimer définitivement…"), QStringLiteral("trash.slash"),
            [n, all] {
                if (n) n->setConfirmPurge(all);
            },
            true));
        return out;
    }

    // ---- the item form ----
    const std::shared_ptr<MetadataStore> &store = model->store();
    // Set for exactly one item. With two or more, the entries that need a single target, such as
    // opening, sharing or renaming, are left out.
    const std::optional<DriveItem> single = items.size() == 1 ? std::optional<DriveItem>(items.front()) : std::nullopt;
    const bool allPinned = commands::allPinnedItself(*model, items);
    // One local, unpinned file is enough to offer freeing space. A failed lookup answers false: a
    // file whose local copy cannot be confirmed does not count, while one whose pin cannot be read
    // counts as unpinned.
    const bool reclaimable = std::any_of(items.begin(), items.end(), [&](const DriveItem &item) {
        return item.kind == ItemKind::file &&
               lookup(store, [&](MetadataStore &s) { return s.isMaterialized(item.id); }) &&
               !lookup(store, [&](MetadataStore &s) { return s.isPinned(item.id); });
    });
    // A mixed selection counts as not starred: with two of three starred, the entry offers to add,
    // and the click stars all three.
    const bool allStarred = std::all_of(items.begin(), items.end(), [](const DriveItem &item) { return item.starred; });
    const bool hasFile = std::any_of(items.begin(), items.end(), [](const DriveItem &item) { return item.kind == ItemKind::file; });
    const ServerMeta &meta = model->meta();

    if (single) {
        const DriveItem item = *single;
        out.push_back(button(QStringLiteral("Ouvrir"),
                             item.isFolder() ? QStringLiteral("folder") : QStringLiteral("arrow.up.forward.app"),
                             [m, n, item] {
                                 if (m && n) commands::openItem(*m, *n, item);
                             }));
        if (!item.isFolder()) {
            // Copied to a local because a member can be captured only through this.
            const auto look = preview;
            out.push_back(button(QStringLiteral("Coup d’œil"), QStringLiteral("eye"), [look, item] {
                // Calling an empty std::function would throw, so a menu built without a preview
                // callback does nothing here.
                if (look) look(item);
            }));
        }
        out.push_back(button(QStringLiteral("Afficher dans le gestionnaire de fichiers"), QStringLiteral("macwindow"),
                             [m, item] {
                                 if (m) commands::revealInFinder(*m, item);
                             }));
        out.push_back(ItemMenuEntry::divider());
    }
    out.push_back(button(QStringLiteral("Télécharger"), QStringLiteral("arrow.down.circle"),
                         [m, all] {
                             if (m) commands::download(*m, all);
                         }));
    out.push_back(button(allPinned ? QStringLiteral("Ne plus garder hors ligne")
                                   : QStringLiteral("Garder disponible hors ligne"),
                         allPinned ? QStringLiteral("pin.slash") : QStringLiteral("pin"),
                         [m, all, allPinned] {
                             // The direction is captured with the title, so the click does what
                             // the entry said even if a pin changed while the menu was open. A
                             // partly pinned selection gets pinned as a whole.
                             if (m) commands::keepOffline(*m, all, !allPinned);
                         }));
    if (reclaimable) {
        out.push_back(button(QStringLiteral("Libérer l’espace sur cet ordinateur"), QStringLiteral("icloud.and.arrow.up"),
                             [m, all] {
                                 // Every selected file goes; folders are skipped.
                                 QStringList ids;
                                 // The list takes in pinned files too, not just those that made
                                 // the entry appear; evictUnchanged() reports how many were
                                 // removed and how many failed, and the banner shows both.
                                 for (const DriveItem &item : all)
                                     if (item.kind == ItemKind::file) ids.append(item.id);
                                 if (m) m->adopt(QStringLiteral("free space"), freeSpace(m, ids));
                             }));
    }
    // With one item, the share entry always follows; with several, the move entry does. So two
    // dividers never meet.
    out.push_back(ItemMenuEntry::divider());
    if (single) {
        const DriveItem item = *single;
        out.push_back(button(QStringLiteral("Partager par lien…"), QStringLiteral("link"), [n, item] {
            if (n) n->setSheet(SheetKind::share(item));
        }));
        // Needs both a folder and a server that offers the collab feature.
        if (item.isFolder() && meta.has(ServerMeta::Feature::collab))
            out.push_back(button(QStringLiteral("Membres…"), QStringLiteral("person.2"), [n, item] {
                if (n) n->setSheet(SheetKind::members(item));
            }));
        // Items whose id the operation journal classes as local get no such entry, whatever the
        // server offers.
        if (meta.has(ServerMeta::Feature::ai) && !OperationJournal::isLocal(item.id))
            out.push_back(button(item.isFolder() ? QStringLiteral("Demander à ce dossier…")
                                                 : QStringLiteral("Demander à ce document…"),
                                 QStringLiteral("sparkles"), [n, item] {
                                     if (n) n->setSheet(SheetKind::ask(item));
                                 }));
        // From here the single item's kind decides: a folder gets the deposit link, anything else
        // its version history and the upload of a new version.
        if (item.isFolder()) {
            out.push_back(button(QStringLiteral("Créer un lien de dépôt…"), QStringLiteral("tray.and.arrow.down"),
                                 [n, item] {
                                     if (n) n->setSheet(SheetKind::portal(item));
                                 }));
        } else {
            out.push_back(button(QStringLiteral("Historique des versions…"), QStringLiteral("clock.arrow.circlepath"),
                                 [n, item] {
                                     if (n) n->setSheet(SheetKind::versions(item));
                                 }));
            out.push_back(button(QStringLiteral("Téléverser une nouvelle version…"), QStringLiteral("arrow.up.doc"),
                                 [m, item] {
                                     // The panel runs a nested event loop, during which the model
                                     // can go away, so m is tested after it closes rather than
                                     // before.
                                     const std::optional<QUrl> chosen = chooseSingleFile(
                                         QStringLiteral("Nouvelle version de ") + quotedName(item.name));
                                     // Cancelled: no upload is started.
                                     if (!chosen) return;
                                     if (m)
                                         m->adopt(QStringLiteral("upload version"),
                                                  uploadVersion(m, item, chosen->toLocalFile()));
                                 }));
        }
        out.push_back(ItemMenuEntry::divider());
        const auto inlineRename = rename;
        out.push_back(button(QStringLiteral("Renommer"), QStringLiteral("pencil"), [n, item, inlineRename] {
            if (inlineRename) {
                // The caller's inline editor wins, and the return keeps the sheet from opening as
                // well.
                inlineRename(item);
                return;
            }
            if (n) n->setSheet(SheetKind::rename(item));
        }));
    }
    out.push_back(button(QStringLiteral("Déplacer…"), QStringLiteral("folder.badge.gearshape"), [n, all] {
        if (n) n->setSheet(SheetKind::move(all));
    }));
    if (meta.has(ServerMeta::Feature::ai) && hasFile) {
        // Folders are filtered out: two files and a folder give the sheet two files. hasFile
        // guarantees that the list is not empty.
        std::vector<DriveItem> files;
        for (const DriveItem &item : items)
            if (item.kind == ItemKind::file) files.push_back(item);
        out.push_back(button(QStringLiteral("Suggestions de rangement…"), QStringLiteral("sparkles"), [n, files] {
            if (n) n->setSheet(SheetKind::suggest(files));
        }));
    }
    out.push_back(button(QStringLiteral("Dupliquer"), QStringLiteral("plus.square.on.square"), [m, all] {
        if (m) m->duplicate(all);
    }));
    out.push_back(button(allStarred ? QStringLiteral("Retirer des favoris") : QStringLiteral("Ajouter aux favoris"),
                         allStarred ? QStringLiteral("star.slash") : QStringLiteral("star"), [m, all, allStarred] {
                             // As with pinning, the captured value keeps the click in line with
                             // the title.
                             if (m) m->setStarred(all, !allStarred);
                         }));
    out.push_back(button(QStringLiteral("Lire les informations"), QStringLiteral("info.circle"), [n, all] {
        if (!n) return;
        QSet<QString> ids;
        for (const DriveItem &item : all)
            ids.insert(item.id);
        // The selection is set first, so that the inspector opens with these items already
        // selected.
        n->setSelection(ids);
        n->setShowInspector(true);
    }));
    out.push_back(ItemMenuEntry::divider());
    out.push_back(button(
        QStringLiteral("Supprimer du Drive"), QStringLiteral("trash"),
        [m, all] {
            // Goes straight to the model with no confirmation flag, unlike the permanent deletions
            // above.
            if (m) m->trash(all);
        },
        true));
    return out;
}

void fillMenu(QMenu &menu, const std::vector<ItemMenuEntry> &entries) {
    for (const ItemMenuEntry &entry : entries) {
        // Entries are appended in order, and whatever the menu already holds stays in place.
        if (entry.kind == ItemMenuEntry::Kind::divider) {
            menu.addSeparator();
            continue;
        }
        // The colour is resolved now and baked into the icon, which suits a menu that is built
        // anew for each showing.
        const QColor tint = entry.destructive ? NBOTheme::danger().resolved() : NBOTheme::textPrimary().resolved();
        QAction *action = menu.addAction(symbols::tintedIcon(entry.symbol, 16, tint), actionText(entry.title));
        // The icon no longer tells its symbol's name, nor the action its danger flag, so both are
        // kept as properties that can be read back.
        action->setProperty("symbol", entry.symbol);
        action->setProperty("destructive", entry.destructive);
        // Copied because entry refers into the caller's vector, which may be gone by the time the
        // action is triggered.
        const std::function<void()> run = entry.action;
        QObject::connect(action, &QAction::triggered, &menu, [run] {
            // An entry may carry no action, and calling an empty function would throw.
            if (run) run();
        });
    }
}

QMenu *popUpMenu(const std::vector<ItemMenuEntry> &entries, const QPoint &globalPos, QWidget *parent) {
    if (entries.empty()) return nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("item-menu"));
    // popup() returns at once while the menu is still open. The menu deletes itself on closing, or
    // earlier with its parent, so a caller that keeps the returned pointer should guard it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillMenu(*menu, entries);
    menu->popup(globalPos);
    return menu;
}

} // namespace nubo
