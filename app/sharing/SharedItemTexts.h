#pragma once

// What the rows of a folder seen through a grant show, as pure functions of
// its items (no widget here): a file's detail line and the two row menus.

#include "app/shell/ItemMenu.h"
#include "nextapi/NextFiles.h"
#include "nextapi/NextMembers.h"

#include <QString>

#include <functional>
#include <vector>

namespace nubo {

// The size, " · ", then the content date (else the update date) without the
// time; the date part is empty when the file has neither.
QString sharedFileDetail(const NextFile &file);

// What the entries of a row's menu call.
struct SharedRowActions {
    std::function<void()> open;     // a folder
    std::function<void()> preview;  // a file
    std::function<void()> download; // a file
    std::function<void()> rename;
    std::function<void()> trash;
};

// A folder: "Ouvrir", then for a role that can write "Renommer…" and the
// owner's trash.
std::vector<ItemMenuEntry> sharedFolderMenu(GrantRole role, const SharedRowActions &actions);
// A file: "Coup d’œil" and "Télécharger", then for a role that can write a
// divider, "Renommer…" and the owner's trash.
std::vector<ItemMenuEntry> sharedFileMenu(GrantRole role, const SharedRowActions &actions);

// The Quick Look item id of a shared file: "shared-" and its id.
QString sharedPreviewID(const QString &fileId);

} // namespace nubo
