// The item actions: the journal's operations (new folder, rename, move,
// trash, restore, favourite, duplicate) and the two deletions that only the
// server can make (permanent deletion, emptying the trash).

#include "app/model/AppModel.h"

#include "app/model/AppModelState.h"
#include "core/api/APIClient.h"
#include "core/model/DriveError.h"
#include "core/model/Requests.h"
#include "core/store/MetadataStore.h"
#include "sync/OperationJournal.h"
#include "sync/SyncEngine.h"

#include <map>

namespace nubo {

// Applies item actions in two ways. Folder creation, renames, moves, trashing, restoring,
// favourites and copies run synchronously through journaled(), which hands the engine's journal to
// a callback and turns an exception into a banner. Permanent deletion and emptying the trash are
// coroutines that call the server first and change local state only once it has succeeded. Both
// ways end in journalDidChange() on success and in reportFailure() on failure. The coroutines hold
// the model through a QPointer and test it again after each co_await, because it can be destroyed
// while they are suspended.
struct AppModel::Actions {
    // Runs one journal operation for `model`: nothing without a session, the
    // banner of `label` when it throws, journalDidChange() when it succeeds.
    static bool journaled(AppModel &model, const QString &label, const std::function<void(OperationJournal &)> &op) {
        // The local shared_ptr keeps the engine alive while op works on its journal, even if the
        // model drops its own reference meanwhile.
        const std::shared_ptr<SyncEngine> engine = model.d->engine;
        if (!engine) return false;
        try {
            op(engine->journal());
        } catch (const std::exception &error) {
            model.reportFailure(label, error);
            return false;
        }
        model.journalDidChange();
        return true;
    }

    static QCoro::Task<void> purge(QPointer<AppModel> self, std::vector<DriveItem> items) {
        if (!self) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        const QString label = QStringLiteral("Suppression définitive");
        const Selection selection(items);
        std::optional<DriveError> failure;
        try {
            co_await api->purge(selection);
        } catch (const std::exception &error) {
            // Only recorded here: self may have gone during the request, so the report has to wait
            // for the check below.
            failure = DriveError::wrap(error);
        }
        if (!self) co_return;
        if (failure) {
            self->reportFailure(label, *failure);
            co_return;
        }
        // The mirror is touched only after the server has agreed, so a refused deletion leaves its
        // rows in place. Without a store there is nothing to remove and the change is still
        // signalled.
        if (const std::shared_ptr<MetadataStore> store = self->d->store) {
            QStringList ids;
            for (const DriveItem &item : items) {
                try {
                    ids += store->subtreeIDs(item.id, true);
                } catch (const std::exception &) {
                    // When the subtree cannot be read, the item's own row is still removed.
                    ids.append(item.id);
                }
            }
            try {
                store->remove(ids);
            } catch (const std::exception &error) {
                self->reportFailure(label, error);
                co_return;
            }
        }
        self->journalDidChange();
    }

    static QCoro::Task<void> emptyTrash(QPointer<AppModel> self) {
        if (!self) co_return;
        const std::shared_ptr<APIClient> api = self->d->api;
        if (!api) co_return;
        std::optional<DriveError> failure;
        try {
            co_await api->emptyTrash();
        } catch (const std::exception &error) {
            failure = DriveError::wrap(error);
        }
        if (!self) co_return;
        if (failure) {
            self->reportFailure(QStringLiteral("Vider la corbeille"), *failure);
            co_return;
        }
        // Unlike purge(), this has no list of items whose rows it could remove. It pokes the
        // engine instead and waits for that before signalling the change.
        if (self->d->engine) {
            auto poke = pokeEngine(self->d->engine);
            co_await std::move(poke);
            if (!self) co_return;
        }
        self->journalDidChange();
    }
};

QString failureText(const std::exception &error) {
    const QString description = DriveError::wrap(error).errorDescription();
    // The fallback keeps a banner from ending in a bare colon: for the label "Renommer" and an
    // empty description, reportFailure() shows "Renommer : échec".
    return description.isEmpty() ? QStringLiteral("échec") : description;
}

void AppModel::reportFailure(const QString &label, const std::exception &error) {
    setBanner(Banner::make(label + QStringLiteral(" : ") + failureText(error), true));
}

std::optional<DriveItem> AppModel::createFolder(const std::optional<QString> &parent, const QString &name) {
    std::optional<DriveItem> made;
    // No parent means the top of the drive: the root's known id, or the literal "root" while that
    // id is not known.
    const QString folder = parent ? *parent : rootID().value_or(QStringLiteral("root"));
    Actions::journaled(*this, QStringLiteral("Nouveau dossier"), [&](OperationJournal &journal) {
        made = journal.createFolder(folder, name, appSource);
    });
    // Still empty when there is no session or the journal threw, so the caller can tell that no
    // folder was made.
    return made;
}

void AppModel::rename(const DriveItem &item, const QString &name) {
    Actions::journaled(*this, QStringLiteral("Renommer"),
                       [&](OperationJournal &journal) { journal.rename(item, name, appSource); });
}

void AppModel::move(const std::vector<DriveItem> &items, const QString &destination) {
    Actions::journaled(*this, QStringLiteral("Déplacer"),
                       [&](OperationJournal &journal) { journal.move(items, destination, appSource); });
}

void AppModel::trash(const std::vector<DriveItem> &items) {
    Actions::journaled(*this, QStringLiteral("Supprimer"),
                       [&](OperationJournal &journal) { journal.trash(items, appSource); });
}

void AppModel::restore(const std::vector<DriveItem> &items) {
    Actions::journaled(*this, QStringLiteral("Restaurer"),
                       [&](OperationJournal &journal) { journal.restore(items, appSource); });
}

void AppModel::setStarred(const std::vector<DriveItem> &items, bool starred) {
    // The whole loop is one journaled() call, so a long list gives one banner or one
    // journalDidChange(), not one for each item.
    Actions::journaled(*this, QStringLiteral("Favoris"), [&](OperationJournal &journal) {
        for (const DriveItem &item : items)
            journal.setStarred(item, starred, appSource);
    });
}

void AppModel::duplicate(const std::vector<DriveItem> &items) {
    // By parent, each group in the order of the list; the root (no parent) is never copied.
    std::map<QString, std::vector<DriveItem>> groups;
    // One copy() call takes a single destination, hence the grouping. With a and c in folder P and
    // b in folder Q, the calls are copy([a, c], P) and copy([b], Q), so each copy lands beside its
    // source.
    for (const DriveItem &item : items)
        if (item.parentID && !item.parentID->isEmpty()) groups[*item.parentID].push_back(item);
    Actions::journaled(*this, QStringLiteral("Dupliquer"), [&](OperationJournal &journal) {
        for (const auto &[parent, group] : groups)
            journal.copy(group, parent, appSource);
    });
}

QCoro::Task<void> AppModel::purge(std::vector<DriveItem> items) {
    // The static coroutine receives a QPointer instead of running as a member, so that it can
    // notice the model's destruction. The items are moved into its own parameter and outlive the
    // caller's list.
    return Actions::purge(QPointer<AppModel>(this), std::move(items));
}

QCoro::Task<void> AppModel::emptyTrash() {
    return Actions::emptyTrash(QPointer<AppModel>(this));
}

} // namespace nubo
