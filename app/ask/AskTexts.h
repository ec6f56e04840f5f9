#pragma once

// What the question panel and its turns say, as pure functions of what they
// show (no widget).

#include "core/model/DriveItem.h"
#include "nextapi/AIAsk.h"
#include "nextapi/NextAI.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nubo {

// The scope of every question of a panel: the whole drive without an item
// or for the drive's root folder, the one file, or the folder.
AIScope askScope(const std::optional<DriveItem> &item);

// The panel's header: "Demander à mon Drive" or "Demander à « name »", and
// where the answers come from. Names are given as they are drawn
// (shownName, quotedName).
QString askTitle(const std::optional<DriveItem> &item);
QString askSubtitle(const std::optional<DriveItem> &item);
// The example questions for the item's kind, in order.
QStringList askExamples(const std::optional<DriveItem> &item);

// Why no model answers, for providers that are loaded but not enabled.
QString unavailableMessage(const AIProviders &providers);

// A turn's closing line: the model (with its creator), "via " and the
// provider, and the output tokens, joined by " · "; the server's ids where
// the providers do not name them; empty when nothing is known. A token count
// below zero counts as unknown.
QString answerFooter(const AIDone &done, const std::optional<AIProviders> &providers);

// The title of a source row: its name, then " — p. " and the page when it
// has one (a page below zero counts as none).
QString sourceTitle(const AISource &source);
// "Non pris en compte, faute de texte indexé : " and the names, joined by ", ", then ".".
QString unindexedText(const std::vector<AIUnindexed> &unindexed);
// The banner for a cited file that the mirror does not hold.
QString sourceMissingText(const AISource &source);

} // namespace nubo
