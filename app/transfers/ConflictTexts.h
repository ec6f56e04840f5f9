#pragma once

// What the conflicts list and the conflict sheet show, as pure functions of
// the recorded conflict and the two versions: labels, detail lines, the
// figures of a version and how the two compare, which decisions a sheet
// offers. No widget here.

#include "app/model/AppModel.h"
#include "core/model/DriveItem.h"
#include "sync/SyncConflict.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace nubo::conflicts {

// ---- the list ----

// The label of a settled conflict by the word that settled it; "réglé" for
// none or a word outside the table.
QString resolutionLabel(const std::optional<QString> &resolution);
// The line under an open conflict's name.
QString openDetail(const SyncConflict &conflict);
// The line under a settled conflict's name: its detection date and its label.
QString settledDetail(const SyncConflict &conflict);
// The device's copy of a conflict: none without one, and none when it names
// the server's file itself (then there is no second file to show, keep or
// put in the trash).
std::optional<QString> copyOf(const SyncConflict &conflict);
// What "Afficher" opens: the file's folder, none (the drive's root) when the
// file has no parent or its parent is the mirror's root `rootID`.
std::optional<QString> folderToOpen(const DriveItem &file, const std::optional<QString> &rootID);
// What it selects there: the file and its copy.
QSet<QString> selectionOf(const SyncConflict &conflict);

// ---- the sheet ----

// "Deux versions de « name »".
QString sheetTitle(const SyncConflict &conflict);
// The text after a version's size: empty for equal sizes, otherwise " (+1 Ko)"
// on the larger side and " (−1 Ko)" (a minus sign) on the smaller one.
QString sizeDelta(const DriveItem &side, const DriveItem &other);
// The first 12 characters of a digest and "…", whatever its length.
QString fingerprint(const QString &sha256);
// One figure of a version: its label and its value.
struct FigureRow {
    QString label;
    QString value;
    bool operator==(const FigureRow &) const = default;
};
// "Modifié", "Taille" (with the difference to `other` when it is there),
// "Version" and "Empreinte".
std::vector<FigureRow> figureRows(const DriveItem &item, const std::optional<DriveItem> &other);
// The pill "Plus récente": both versions there and this one's content later.
bool isNewer(const std::optional<DriveItem> &item, const std::optional<DriveItem> &other);
// Both versions there with the same non-empty digest.
bool sameContent(const std::optional<DriveItem> &mine, const std::optional<DriveItem> &server);
// Whether a decision can be chosen with the versions found: both files stay
// always; mine as the new version needs mine, the server's needs the server's.
bool allows(AppModel::ConflictDecision decision, bool hasMine, bool hasServer);
// A side that the server answered, or that the mirror holds, counts only
// while it is not in the trash.
std::optional<DriveItem> liveSide(const std::optional<DriveItem> &found);

} // namespace nubo::conflicts
