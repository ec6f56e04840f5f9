#pragma once

// What the server's search results say, as pure functions (no widget).

#include "nextapi/NextFiles.h"
#include "nextapi/NextSearch.h"

#include <QString>

#include <optional>

namespace nubo {

// The identity of a search: the text as typed, the scope's name and the
// mode ("true" by meaning), joined by "|". A new identity is a new search.
QString searchKey(const QString &text, SearchScope scope, bool semantic);

// "3 résultats · 2 dans le contenu": folders and files, and the files found
// otherwise than by their name alone (a file without a match among them).
// Zero and one take the singular.
QString wordsSummary(const SearchResults &results);
// "4 passages proches, du plus au moins proche", from the hits alone.
QString semanticSummary(const SemanticResults &results);

// The message of an empty search by words for the query `asked`, which
// suggests the search by meaning when the server offers it.
QString noResultMessage(const QString &asked, bool semanticOffered);

// "p. 3"; none without a page or for one below zero.
std::optional<QString> pageText(const std::optional<qint64> &page);

// The trailing part of a file row: its page, and where the text matched
// ("Dans le contenu", "Nom et contenu"; none for a match by name).
struct MatchLabel {
    std::optional<QString> page;
    std::optional<QString> where;
    bool operator==(const MatchLabel &) const = default;
};
MatchLabel matchLabel(const NextFile &file);

} // namespace nubo
