/*
 * Turns search parameters into a query and sends the searches, along with status reads for a
 * file's text and for the index. The short form of `search` fills a parameter record and goes
 * through the full one, so both get their query from `searchQuery`.
 */
#include "nextapi/NextSearch.h"

namespace nubo::next {

NextQuery searchQuery(const SearchParameters &p) {
    const auto date = [](const std::optional<Date> &d) -> std::optional<QString> {
        return d ? std::optional(NextClient::isoString(*d)) : std::nullopt;
    };
    const auto number = [](const std::optional<qint64> &n) -> std::optional<QString> {
        return n ? std::optional(decimal(*n)) : std::nullopt;
    };
    // Unset dates and numbers stay absent, which drops their entries. The order written here has
    // no effect: the map sorts by name, so `dir` comes first and `to` last.
    return {
        {"q", p.q},
        {"in", rawValue(p.scope)},
        {"kind", p.kind},
        // A false `starred` cannot be asked for: it is not sent.
        {"starred", p.starred.value_or(false) ? std::optional<QString>("1") : std::nullopt},
        {"from", date(p.from)},
        {"to", date(p.to)},
        {"minSize", number(p.minSize)},
        {"maxSize", number(p.maxSize)},
        {"sort", p.sort},
        {"dir", p.dir},
    };
}

QCoro::Task<SearchResults> search(NextClient client, SearchParameters parameters, Token token) {
    return client.get<SearchResults>("/search", searchQuery(parameters), true, std::move(token));
}

QCoro::Task<SearchResults> search(NextClient client, QString q, SearchScope scope, Token token) {
    return search(std::move(client), SearchParameters(std::move(q), scope), std::move(token));
}

QCoro::Task<SemanticResults> semanticSearch(NextClient client, QString q, qint64 limit, Token token) {
    // The limit is sent as given, zero and negative values included.
    return client.get<SemanticResults>("/search/semantic", {{"q", q}, {"limit", decimal(limit)}}, true,
                                       std::move(token));
}

QCoro::Task<FileTextStatus> fileText(NextClient client, QString fileId, Token token) {
    return client.get<FileTextStatus>("/files/" + seg(fileId) + "/text", {}, true, std::move(token));
}

QCoro::Task<IndexStatus> indexStatus(NextClient client, Token token) {
    return client.get<IndexStatus>("/index/status", {}, true, std::move(token));
}

} // namespace nubo::next
