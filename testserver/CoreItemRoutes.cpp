// Folders, files, bulk operations, lists, search and the change feed.
#include "testserver/CoreState.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace nubo::testserver {

namespace {

using State = CoreRoutes::State;

QJsonObject listJson(const QList<QJsonObject> &items) {
    QJsonArray folders;
    QJsonArray files;
    for (const QJsonObject &item : items)
        (isFolder(item) ? folders : files).append(item);
    return {{"folders", folders}, {"files", files}};
}

bool validConflictPolicy(const QJsonValue &value) {
    const QString policy = value.toString();
    return policy == QLatin1String("fail") || policy == QLatin1String("rename") ||
           policy == QLatin1String("version");
}

// The selection's items, all of them the caller's; false (answered) otherwise.
bool selected(State &state, Call &call, QStringList *ids) {
    if (!call.json.value("fileIds").isArray() || !call.json.value("folderIds").isArray()) {
        call.sendError(400, "bad_request", "fileIds and folderIds must be lists");
        return false;
    }
    *ids = stringList(call.json.value("fileIds")) + stringList(call.json.value("folderIds"));
    // Runs before the caller changes anything, so one unknown id refuses the whole request.
    for (const QString &id : *ids) {
        if (!state.item(call.accountId, id)) {
            call.sendError(404, "not_found", "no such item: " + id);
            return false;
        }
    }
    return true;
}

// The item, or an answered 404.
QJsonObject *found(State &state, Call &call, const QString &id, const char *type = nullptr) {
    // A wrong kind gets the same 404 as an unknown id, so a file id on a folder route looks like
    // no item at all.
    QJsonObject *item = state.item(call.accountId, id);
    if (!item || (type && item->value("type").toString() != QLatin1String(type))) {
        call.sendError(404, "not_found", "no such item");
        return nullptr;
    }
    return item;
}

// Applies a rename or favourite change to the item with that id.
void patchItem(State &state, Call &call, const char *type) {
    QJsonObject *item = found(state, call, call.param("id"), type);
    if (!item || !call.requireJsonObject()) return;
    // Changes go to a copy that is saved once at the end, so a request with a good name and a bad
    // starred value changes neither.
    QJsonObject changed = *item;
    if (call.json.contains("name")) {
        const QString name = call.json.value("name").toString();
        if (!validName(name)) return call.sendError(400, "bad_request", "invalid name");
        // An item without a parent key is the root: it can be starred but not renamed.
        if (!changed.contains(parentKey(changed)))
            return call.sendError(400, "root_immutable", "the root stays");
        // The item's own id goes along so that its present name does not count as taken.
        if (state.nameTaken(call.accountId, changed.value(parentKey(changed)).toString(), name,
                            changed.value("id").toString()))
            return call.sendError(409, "name_conflict", "name taken");
        changed.insert("name", name);
    }
    if (call.json.contains("starred")) {
        if (!call.json.value("starred").isBool())
            return call.sendError(400, "bad_request", "starred is a boolean");
        changed.insert("starred", call.json.value("starred"));
    }
    state.save(call.accountId, changed);
    call.send(200, state.drive.items.value(changed.value("id").toString()));
}

void createFolder(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    const QString parent = call.json.value("parentId").toString();
    QString name = call.json.value("name").toString();
    if (!validName(name) || !validConflictPolicy(call.json.value("onConflict")))
        return call.sendError(400, "bad_request", "parentId, name and onConflict are required");
    if (!found(state, call, parent, "folder")) return;
    // Only rename settles a clash, by picking a free name. The other two policies, fail and
    // version, both end in the 409.
    if (state.nameTaken(call.accountId, parent, name)) {
        if (call.json.value("onConflict").toString() != QLatin1String("rename"))
            return call.sendError(409, "name_conflict", "name taken");
        name = state.freeName(call.accountId, parent, name);
    }
    const QJsonObject folder = state.newItem("folder", name, parent);
    state.save(call.accountId, folder);
    call.send(200, state.drive.items.value(folder.value("id").toString()));
}

void listFolder(State &state, Call &call) {
    const QJsonObject *folder = found(state, call, call.param("id"), "folder");
    if (!folder) return;
    const QString id = folder->value("id").toString();
    const QJsonObject listing = listJson(state.children(call.accountId, id));
    call.send(200, {{"folder", *folder},
                    {"breadcrumbs", state.crumbs(call.accountId, id, true)},
                    {"folders", listing.value("folders")},
                    {"files", listing.value("files")}});
}

void updateFolder(State &state, Call &call) {
    patchItem(state, call, "folder");
}

void updateFile(State &state, Call &call) {
    patchItem(state, call, "file");
}

void fileDetails(State &state, Call &call) {
    const QJsonObject *file = found(state, call, call.param("id"), "file");
    if (!file) return;
    const QString id = file->value("id").toString();
    QJsonArray versions;
    const QList<State::Version> list = state.versions.value(id);
    // The last stored version is the current one, and prepend turns the order round for the
    // answer: 1, 2, 3 goes out as 3, 2, 1, with 3 marked current.
    for (const State::Version &version : list) {
        versions.prepend(QJsonObject{{"id", version.id},
                                     {"seq", version.seq},
                                     {"size", version.content->size()},
                                     {"sha256", version.content->sha256()},
                                     {"createdAt", version.createdAt},
                                     {"note", version.note},
                                     {"current", version.id == list.last().id}});
    }
    int shares = 0;
    for (const QJsonObject &link : std::as_const(state.shares))
        shares += link.value("targetId").toString() == id;
    call.send(200, {{"file", *file},
                    {"path", state.crumbs(call.accountId, id, false)},
                    {"shares", shares},
                    {"versions", versions}});
}

void move(State &state, Call &call) {
    QStringList ids;
    if (!call.requireJsonObject() || !selected(state, call, &ids)) return;
    const QString destination = call.json.value("destinationId").toString();
    if (!found(state, call, destination, "folder")) return;
    // Every item is checked in this pass before the next one moves any, so a refused request
    // leaves all of them where they were.
    for (const QString &id : ids) {
        const QJsonObject item = *state.item(call.accountId, id);
        if (!item.contains(parentKey(item))) return call.sendError(400, "root_immutable", "the root stays");
        // subtree() includes the folder itself, so this refuses a move into itself as well as into
        // a folder further down. Either would turn the branch into a loop cut off from the root.
        if (isFolder(item) && state.subtree(id).contains(destination))
            return call.sendError(400, "move_into_self", "a folder cannot go inside itself");
        // Only fail stops the move. With another value, or none, the second pass looks for a free
        // name.
        if (state.nameTaken(call.accountId, destination, item.value("name").toString(), id) &&
            call.json.value("onConflict").toString() == QLatin1String("fail"))
            return call.sendError(409, "name_conflict", "name taken");
    }
    for (const QString &id : ids) {
        QJsonObject item = *state.item(call.accountId, id);
        // An item already in the destination is left alone; otherwise freeName could find the
        // item's own name in use there and rename it.
        if (item.value(parentKey(item)).toString() == destination) continue;
        // Asked afresh for each item, after the earlier ones are saved, so that two files named
        // a.txt from different folders do not end up with one name.
        item.insert("name", state.freeName(call.accountId, destination, item.value("name").toString()));
        item.insert(parentKey(item), destination);
        state.save(call.accountId, item);
    }
    sendOk(call);
}

// Copies `id` (and what it holds) into `destination`; counts what it made.
void copyInto(State &state, const QString &account, const QString &id, const QString &destination, int *files,
              int *folders) {
    // Taken by value, because the saves below change the store that item() points into.
    const QJsonObject original = *state.item(account, id);
    QJsonObject copy =
        state.newItem(original.value("type").toString(),
                      state.freeName(account, destination, original.value("name").toString()), destination);
    const QString copyId = copy.value("id").toString();
    if (isFolder(original)) {
        ++*folders;
        // The new folder is stored before its children, since each child is created with copyId as
        // its parent.
        state.save(account, copy);
        for (const QJsonObject &child : state.children(account, id))
            copyInto(state, account, child.value("id").toString(), copyId, files, folders);
        return;
    }
    ++*files;
    const QList<State::Version> versions = state.versions.value(id);
    // Only the content of the last version goes along; older versions stay with the original. A
    // file without versions is copied as a bare item.
    if (!versions.isEmpty()) state.addVersion(copy, versions.last().content);
    state.save(account, copy);
}

void copy(State &state, Call &call) {
    QStringList ids;
    if (!call.requireJsonObject() || !selected(state, call, &ids)) return;
    const QString destination = call.json.value("destinationId").toString();
    if (!found(state, call, destination, "folder")) return;
    int files = 0;
    int folders = 0;
    // The counters run through the whole recursion, so nested items count too: a folder holding
    // two files gives files 2 and folders 1.
    for (const QString &id : ids)
        copyInto(state, call.accountId, id, destination, &files, &folders);
    call.send(200, {{"files", files}, {"folders", folders}});
}

void trash(State &state, Call &call) {
    QStringList ids;
    if (!call.requireJsonObject() || !selected(state, call, &ids)) return;
    const QString stamp = state.now();
    // Roots are looked for in a pass of their own, so a selection that includes one changes
    // nothing.
    for (const QString &id : ids) {
        if (!state.item(call.accountId, id)->contains(parentKey(*state.item(call.accountId, id))))
            return call.sendError(400, "root_immutable", "the root stays");
    }
    for (const QString &id : ids) {
        for (const QString &member : state.subtree(id)) {
            QJsonObject item = *state.item(call.accountId, member);
            // A member trashed earlier on its own keeps its stamp and its trashRoot flag: trash
            // a.txt, then its folder, and both are listed in the trash. The selected item itself
            // is stamped even if it was already there as part of a folder.
            if (item.contains("trashedAt") && member != id) continue;
            item.insert("trashedAt", stamp);
            // Marks what was trashed directly. trashList shows only these items, and purge with
            // all starts from them.
            item.insert("trashRoot", member == id);
            state.save(call.accountId, item);
        }
    }
    sendOk(call);
}

void restore(State &state, Call &call) {
    QStringList ids;
    if (!call.requireJsonObject() || !selected(state, call, &ids)) return;
    for (const QString &id : ids) {
        // Everything below comes back too, including members that were trashed on their own
        // before.
        for (const QString &member : state.subtree(id)) {
            QJsonObject item = *state.item(call.accountId, member);
            if (!item.contains("trashedAt")) continue;
            item.remove("trashedAt");
            item.insert("trashRoot", false);
            if (member == id) {
                QJsonObject parent = *state.item(call.accountId, item.value(parentKey(item)).toString());
                // An item must not come back inside a folder that is still in the trash, so it
                // moves to the root. Restoring only a.txt from a trashed folder puts it there.
                if (parent.contains("trashedAt")) item.insert(parentKey(item), state.rootFor(call.accountId));
                // The name may be in use at the place the item returns to. The parent has to be
                // final by now, because the free name is sought among that folder's items.
                item.insert("name", state.freeName(call.accountId, item.value(parentKey(item)).toString(),
                                                   item.value("name").toString()));
            }
            state.save(call.accountId, item);
        }
    }
    sendOk(call);
}

void purge(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    QStringList ids;
    if (call.json.value("all").toBool()) {
        // The ids are collected before anything is removed, because removal takes entries out of
        // the map this loop walks. Trash roots are enough, as subtree() brings in what lies below
        // them.
        for (const QJsonObject &item : state.drive.items) {
            if (item.value("trashRoot").toBool() &&
                state.ownerOf.value(item.value("id").toString()) == call.accountId)
                ids.append(item.value("id").toString());
        }
    } else if (!selected(state, call, &ids)) {
        return;
    }
    // Checked for the whole selection first, so a refused request removes nothing.
    for (const QString &id : ids) {
        if (id == state.rootFor(call.accountId))
            return call.sendError(400, "root_immutable", "the root stays");
    }
    for (const QString &id : ids) {
        if (!state.drive.items.contains(id)) continue; // already gone with its folder
        const QStringList members = state.subtree(id);
        for (auto it = members.crbegin(); it != members.crend(); ++it)
            state.remove(call.accountId, *it);
    }
    sendOk(call);
}

// Every item of the account that `keep` accepts, newest first, at most `limit`.
QList<QJsonObject> itemsWhere(State &state, const QString &account,
                              const std::function<bool(const QJsonObject &)> &keep, int limit = 500) {
    QList<QJsonObject> result;
    for (auto it = state.drive.items.cbegin(); it != state.drive.items.cend(); ++it) {
        if (state.ownerOf.value(it.key()) == account && keep(it.value())) result.append(it.value());
    }
    // The stamps are compared as text, which gives time order as long as all share one ISO format
    // and zone. Items with equal stamps come in no fixed order.
    std::sort(result.begin(), result.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("updatedAt").toString() > b.value("updatedAt").toString();
    });
    // Cut after sorting, so the newest are kept. The limit counts folders and files together,
    // before listJson splits them.
    return result.mid(0, limit);
}

// Members that went into the trash with their folder have trashRoot false, so they are not listed
// one by one.
void trashList(State &state, Call &call) {
    call.send(200, listJson(itemsWhere(state, call.accountId, [](const QJsonObject &item) {
                  return item.value("trashRoot").toBool();
              })));
}

// Folders are filtered out before the limit applies, so all 50 places go to files.
void recent(State &state, Call &call) {
    call.send(200, listJson(itemsWhere(
                       state, call.accountId,
                       [](const QJsonObject &item) { return !isFolder(item) && !item.contains("trashedAt"); },
                       50)));
}

void starred(State &state, Call &call) {
    call.send(200, listJson(itemsWhere(state, call.accountId, [](const QJsonObject &item) {
                  return item.value("starred").toBool() && !item.contains("trashedAt");
              })));
}

void search(State &state, Call &call) {
    const QString text = call.query("q");
    const QString kind = call.request.has_param("kind") ? call.query("kind") : QStringLiteral("any");
    const bool starredOnly = call.query("starred") == QLatin1String("1");
    // A missing or unreadable date is invalid, which turns off that end of the range. Both ends
    // are inclusive, so the same day in from and to finds that day's items.
    const QDate from = QDate::fromString(call.query("from"), Qt::ISODate);
    const QDate to = QDate::fromString(call.query("to"), Qt::ISODate);
    bool ok = false;
    // toLongLong clears ok for missing text and for text such as 10MB, so such a bound is ignored.
    // ok is used twice, so hasMin has to copy it before maxSize is read.
    const qint64 minSize = call.query("minSize").toLongLong(&ok);
    const bool hasMin = ok;
    const qint64 maxSize = call.query("maxSize").toLongLong(&ok);
    const bool hasMax = ok;
    call.send(200, listJson(itemsWhere(state, call.accountId, [&](const QJsonObject &item) {
                  const QDate day =
                      QDateTime::fromString(item.value("updatedAt").toString(), Qt::ISODateWithMs).date();
                  // An item without a size counts as 0: minSize=1 drops it, maxSize=1 lets it
                  // pass.
                  const qint64 size = item.value("size").toInteger();
                  const bool kindMatches = kind == QLatin1String("any") ||
                                           item.value("type").toString() == kind ||
                                           item.value("kind").toString() == kind;
                  // The root has no parent key and so never shows up as a result.
                  return !item.contains("trashedAt") && item.contains(parentKey(item)) && kindMatches &&
                         item.value("name").toString().contains(text, Qt::CaseInsensitive) &&
                         (!starredOnly || item.value("starred").toBool()) &&
                         (!from.isValid() || day >= from) && (!to.isValid() || day <= to) &&
                         (!hasMin || size >= minSize) && (!hasMax || size <= maxSize);
              })));
}

// head is one number shared by all accounts, so it can be ahead of the last change this account
// sees.
void syncCursor(State &state, Call &call) {
    call.send(200, {{"head", state.head}, {"rootId", state.rootFor(call.accountId)}});
}

void syncChanges(State &state, Call &call) {
    bool sinceOk = false;
    bool limitOk = false;
    const qint64 since = call.query("since").toLongLong(&sinceOk);
    const int limit = call.query("limit").toInt(&limitOk);
    // A limit of 0 could give an empty page with more set and the cursor unmoved, and a client
    // would ask for ever.
    if (!sinceOk || !limitOk || limit <= 0)
        return call.sendError(400, "bad_request", "since and limit are required");
    QList<State::Change> taken;
    bool more = false;
    // Changes are kept in the order of their numbers: the page starts after `since`.
    const auto first = std::upper_bound(state.changes.cbegin(), state.changes.cend(), since,
                                        [](qint64 seq, const State::Change &change) { return seq < change.seq; });
    // The limit counts the account's own changes, and more is set only when a further one exists.
    // With changes 4, 6 and 9, since 3 and limit 2, the page takes 4 and 6, more is true and the
    // cursor is 6.
    for (auto it = first; it != state.changes.cend(); ++it) {
        const State::Change &change = *it;
        if (change.account != call.accountId) continue;
        if (taken.size() == limit) {
            more = true;
            break;
        }
        taken.append(change);
    }
    // The latest word on each item of the page.
    QJsonArray items;
    QJsonArray deleted;
    QSet<QString> seen;
    // Walks backwards so that the newest change to an item is met first and older ones are
    // skipped; prepend restores the order. A page can therefore hold fewer entries than the limit.
    for (auto it = taken.crbegin(); it != taken.crend(); ++it) {
        if (seen.contains(it->id)) continue;
        seen.insert(it->id);
        const QJsonObject *item = state.item(call.accountId, it->id);
        // An item is sent as it is now, not as it was at that change. If it is gone by now it is
        // reported as deleted, even when the deletion itself lies on a later page.
        if (it->deleted || !item)
            deleted.prepend(QJsonObject{{"id", it->id}, {"type", it->type}, {"rev", it->rev}});
        else
            items.prepend(*item);
    }
    // An empty page hands back since, with a negative value raised to 0, so the client can go on
    // from the same place.
    const qint64 cursor = taken.isEmpty() ? std::max(since, qint64(0)) : taken.last().seq;
    call.send(200, {{"items", items},
                    {"deleted", deleted},
                    {"cursor", cursor},
                    {"more", more},
                    {"head", state.head},
                    {"rootId", state.rootFor(call.accountId)}});
}

void syncItems(State &state, Call &call) {
    if (!call.requireJsonObject()) return;
    QList<QJsonObject> items;
    for (const QString &id :
         stringList(call.json.value("folderIds")) + stringList(call.json.value("fileIds"))) {
        // Unknown ids are left out without an error, unlike in selected(); the client can tell
        // them by their absence from the answer.
        if (const QJsonObject *item = state.item(call.accountId, id)) items.append(*item);
    }
    call.send(200, listJson(items));
}

} // namespace

// A path can serve two methods, as /trash does: POST trashes, GET lists. Search spells out
// Access::session because the family argument comes after it.
void addItemRoutes(DriveServer &server, const std::shared_ptr<State> &state) {
    using F = DriveServer::Family;
    addCoreRoute(server, state, "POST", "/folders", createFolder);
    addCoreRoute(server, state, "GET", "/folders/{id}", listFolder);
    addCoreRoute(server, state, "PATCH", "/folders/{id}", updateFolder);
    addCoreRoute(server, state, "GET", "/files/{id}", fileDetails);
    addCoreRoute(server, state, "PATCH", "/files/{id}", updateFile);
    addCoreRoute(server, state, "POST", "/move", move);
    addCoreRoute(server, state, "POST", "/copy", copy);
    addCoreRoute(server, state, "POST", "/trash", trash);
    addCoreRoute(server, state, "GET", "/trash", trashList);
    addCoreRoute(server, state, "POST", "/restore", restore);
    addCoreRoute(server, state, "POST", "/purge", purge);
    addCoreRoute(server, state, "GET", "/recent", recent);
    addCoreRoute(server, state, "GET", "/starred", starred);
    addCoreRoute(server, state, "GET", "/search", search, Access::session, F::core);
    addCoreRoute(server, state, "GET", "/sync/cursor", syncCursor);
    addCoreRoute(server, state, "GET", "/sync/changes", syncChanges);
    addCoreRoute(server, state, "POST", "/sync/items", syncItems);
}

} // namespace nubo::testserver
