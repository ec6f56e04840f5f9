#pragma once

#include <QString>

namespace nubo {

// What a person reads of outside text (names, server messages). Names keep
// their bytes everywhere (the mirror, the server, the file manager's folder);
// only what is drawn of them goes through these two functions, so that no
// name can make another text appear on screen.
//
// Both leave ordinary text as it is.

// The text as it may be laid out, one character for one (format ranges keep
// their places):
// - the explicit directional embeddings, overrides and isolates that can
//   turn text right to left (U+202A to U+202E, U+2067, U+2068) show as a
//   visible mark (U+FFFD), so that none reorders what follows it; the
//   left-to-right isolate and the pop of an isolate (U+2066, U+2069), which
//   shownName() puts around a name, stay: lines run left to right, where
//   they reorder nothing;
// - a character carrying more combining marks than any script needs (more
//   than `keptMarks`) keeps its first ones, the others drawn as nothing
//   (U+2060), so that it cannot cover the lines around it.
QString shownText(const QString &text);

// A name as it is drawn alone or within a sentence: isolated from what
// surrounds it as a left-to-right run (U+2066 … U+2069), on one line (line
// breaks, tabs and other controls as spaces), shownText() applied to it (its
// own directional characters shown as marks), and what follows its last dot
// (its extension) held at its end: a left-to-right mark goes before that dot,
// and the directional marks (U+200E, U+200F, U+061C) from the last letter
// before it to the end are drawn as nothing, so that neither they nor
// right-to-left text before the extension move it.
QString shownName(const QString &name);

// The name in French quotation marks, "« " + shownName(name) + " »": how a
// sentence names an item, a file or a folder.
QString quotedName(const QString &name);

// What a person reads of a text made by these functions: the text without
// the invisible isolates and marks they add (U+2066 to U+2069, U+200E).
QString readText(const QString &shown);

// The combining marks a character keeps when it is drawn.
inline constexpr int keptMarks = 8;

} // namespace nubo
