/*
 * Declares the types and calls for finding files: a plain search, a semantic search, and two
 * status queries on extracted text and on the index. A caller fills SearchParameters, searchQuery
 * turns it into the query, and the task yields a record decoded from the answer. Each record lists
 * its JSON keys in jsonFields, where required and optional entries match plain and std::optional
 * members, so an absent value stays distinct from zero, false or empty text. The calls take their
 * arguments by value because a task may run on after the caller's own variables are gone.
 */
#pragma once

// Search by name or content, semantic search, extracted text and index state.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFiles.h"

namespace nubo {

// Where the text of a search is looked for.
enum class SearchScope { name, content, all };
// Both conversions below read this one table, so a new enumerator needs its entry here before it
// can be parsed or written.
inline constexpr json::EnumName<SearchScope> searchScopeNames[] = {
    {SearchScope::name, "name"}, {SearchScope::content, "content"}, {SearchScope::all, "all"}};
// Exact, case-sensitive.
inline std::optional<SearchScope> searchScopeFromRawValue(QStringView text) {
    return json::enumFromText(text, searchScopeNames);
}
// Reverse of searchScopeFromRawValue: SearchScope::content gives "content", and parsing that gives
// the same enumerator back.
inline QString rawValue(SearchScope scope) {
    return json::enumText(scope, searchScopeNames);
}

// One search by name or content; every filter starts absent.
struct SearchParameters {
    QString q;
    SearchScope scope = SearchScope::all;
    std::optional<QString> kind;
    // Three states: absent leaves the filter out, while the only written form is "1", so false has
    // no text of its own.
    std::optional<bool> starred;
    std::optional<Date> from;
    std::optional<Date> to;
    std::optional<qint64> minSize;
    std::optional<qint64> maxSize;
    std::optional<QString> sort;
    std::optional<QString> dir;

    // Explicit, so a bare QString never turns into a search by itself. Having a constructor also
    // rules out aggregate initialization: build the object from the text and scope, then assign
    // the filters one by one.
    explicit SearchParameters(QString q = {}, SearchScope scope = SearchScope::all)
        : q(std::move(q))
        , scope(scope) {}
};

struct SearchResults {
    std::vector<NextFolder> folders;
    std::vector<NextFile> files;

    static auto jsonFields() {
        return std::tuple{fields::required(&SearchResults::folders, "folders"),
                          fields::required(&SearchResults::files, "files")};
    }
    NUBO_NEXT_RECORD(SearchResults)
};

struct SemanticHit {
    struct Passage {
        QString text;
        // Absent when the passage carries no page number, which is not the same as page 0.
        std::optional<qint64> page;

        static auto jsonFields() {
            return std::tuple{fields::required(&Passage::text, "text"),
                              fields::optional(&Passage::page, "page")};
        }
        NUBO_NEXT_RECORD(Passage)
    };

    NextFile file;
    // 0 is only the starting value; the key is required, and this type fixes no range.
    double score = 0;
    Passage passage;

    // Two hits on one file share their identity.
    const QString &id() const { return file.id; }

    static auto jsonFields() {
        return std::tuple{fields::required(&SemanticHit::file, "file"),
                          fields::required(&SemanticHit::score, "score"),
                          fields::required(&SemanticHit::passage, "passage")};
    }
    NUBO_NEXT_RECORD(SemanticHit)
};

struct SemanticResults {
    // Check this before reading `hits`: an empty list alone does not tell a search without matches
    // from a semantic search that was not available. A default-made result counts as unavailable.
    bool available = false;
    std::vector<SemanticHit> hits;

    static auto jsonFields() {
        return std::tuple{fields::required(&SemanticResults::available, "available"),
                          fields::required(&SemanticResults::hits, "hits")};
    }
    NUBO_NEXT_RECORD(SemanticResults)
};

// The state of the text that the server extracted from one file.
struct FileTextStatus {
    // Kept as text rather than an enum, so a state unknown to this client still reads through. It
    // is the one required key; the rest may be absent in any combination.
    QString status;
    std::optional<QString> source;
    std::optional<qint64> pages;
    std::optional<qint64> chars;
    std::optional<QString> excerpt;
    std::optional<QString> error;

    static auto jsonFields() {
        using F = FileTextStatus;
        return std::tuple{fields::required(&F::status, "status"),   fields::optional(&F::source, "source"),
                          fields::optional(&F::pages, "pages"),     fields::optional(&F::chars, "chars"),
                          fields::optional(&F::excerpt, "excerpt"), fields::optional(&F::error, "error")};
    }
    NUBO_NEXT_RECORD(FileTextStatus)
};

struct IndexStatus {
    struct Content {
        // Absent means the server did not say, so a caller must not treat it as false.
        std::optional<bool> enabled;
        qint64 ready = 0;
        qint64 pending = 0;
        qint64 failed = 0;
        qint64 unsupported = 0;
        // Unlike the four counters above it may be absent, which is different from a count of 0.
        std::optional<qint64> empty;

        static auto jsonFields() {
            return std::tuple{fields::optional(&Content::enabled, "enabled"),
                              fields::required(&Content::ready, "ready"),
                              fields::required(&Content::pending, "pending"),
                              fields::required(&Content::failed, "failed"),
                              fields::required(&Content::unsupported, "unsupported"),
                              fields::optional(&Content::empty, "empty")};
        }
        NUBO_NEXT_RECORD(Content)
    };
    struct Semantic {
        bool available = false;
        std::optional<QString> model;
        std::optional<qint64> embedded;

        static auto jsonFields() {
            return std::tuple{fields::required(&Semantic::available, "available"),
                              fields::optional(&Semantic::model, "model"),
                              fields::optional(&Semantic::embedded, "embedded")};
        }
        NUBO_NEXT_RECORD(Semantic)
    };

    Content content;
    Semantic semantic;

    static auto jsonFields() {
        return std::tuple{fields::required(&IndexStatus::content, "content"),
                          fields::required(&IndexStatus::semantic, "semantic")};
    }
    NUBO_NEXT_RECORD(IndexStatus)
};

namespace next {

// The query of a search: "q" and "in" always; the filters when present, "starred" only as "1".
NextQuery searchQuery(const SearchParameters &parameters);

// GET /search.
QCoro::Task<SearchResults> search(NextClient client, SearchParameters parameters,
                                  Token token = Token::none());
// Shorthand for a search without filters. `scope` has no default here, so a call that wants the
// default scope goes through SearchParameters.
QCoro::Task<SearchResults> search(NextClient client, QString q, SearchScope scope,
                                  Token token = Token::none());
// GET /search/semantic; `limit` is sent unchecked.
QCoro::Task<SemanticResults> semanticSearch(NextClient client, QString q, qint64 limit,
                                            Token token = Token::none());
// GET /files/{id}/text.
QCoro::Task<FileTextStatus> fileText(NextClient client, QString fileId, Token token = Token::none());
// GET /index/status.
QCoro::Task<IndexStatus> indexStatus(NextClient client, Token token = Token::none());

} // namespace next

} // namespace nubo
