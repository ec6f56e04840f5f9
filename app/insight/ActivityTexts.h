#pragma once

#include "nextapi/NextActivity.h"
#include "platform/Date.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace nubo::activity {

// The journal's days, in the order of the events: "Aujourd’hui", "Hier" or
// the complete date; only neighbouring events of one day share a group.
using DayGroup = std::pair<QString, std::vector<ActivityEvent>>;
std::vector<DayGroup> dayGroups(const std::vector<ActivityEvent> &events, Date now);

// A row's main line: "« name » — sentence" in the journal for a target with
// a name, the sentence alone otherwise.
QString mainLine(const ActivityEvent &event, bool showsTarget);
// A row's detail line: the actor, "· par le partage" for an event through a
// share, then "· " and the date (relative to `now` when compact).
QString detailLine(const ActivityEvent &event, bool compact, Date now);
// The item an event's "Afficher" shows: its file or folder target, else the
// first of the meta's "fileIds" or "folderIds".
std::optional<QString> revealID(const ActivityEvent &event);

} // namespace nubo::activity
