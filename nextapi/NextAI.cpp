/*
 * Turns the two AI endpoints into typed calls; NextClient adds the login, checks the answer and
 * decodes it.
 */
#include "nextapi/NextAI.h"

namespace nubo::next {

QCoro::Task<AIProviders> aiProviders(NextClient client, Token token) {
    return client.get<AIProviders>("/ai/providers", {}, true, std::move(token));
}

QCoro::Task<AISuggestions> aiSuggest(NextClient client, std::vector<QString> fileIds,
                                     std::optional<QString> provider, std::optional<QString> model,
                                     Token token) {
    json::Writer body;
    body.add("fileIds", fileIds).addOptional("provider", provider).addOptional("model", model);
    // The writer goes in as the Body argument, so it becomes bytes before the request is built.
    return client.send<AISuggestions>("POST", "/ai/suggest", {}, std::move(body), std::move(token));
}

} // namespace nubo::next
