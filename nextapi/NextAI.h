/*
 * Describes the records that the AI endpoints answer with and declares the two calls that fetch
 * them. Each record names its JSON keys in jsonFields(), next to the member they fill and whether
 * they must be there; decoding follows that list through nested records and vectors. Keys are
 * written out as strings, so renaming a member leaves the JSON unchanged, while editing a key
 * changes what is read from the server.
 */
#pragma once

// The catalogue of AI providers and tidy-up suggestions.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFields.h"

namespace nubo {

struct AIModel {
    QString id;
    QString label;
    std::optional<QString> creator;

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&AIModel::id, "id"), fields::required(&AIModel::label, "label"),
                          fields::optional(&AIModel::creator, "creator")};
    }
    NUBO_NEXT_RECORD(AIModel)
};

struct AIProvider {
    QString id;
    QString label;
    bool local = false; // runs on the server itself
    bool configured = false;
    // Test for presence before reading the value: value_or(false) would merge "not stated" with
    // "no".
    std::optional<bool> usable; // three states: absent is not false
    std::vector<AIModel> models;

    static auto jsonFields() {
        using F = AIProvider;
        return std::tuple{
            fields::requiredId(&F::id, "id"),         fields::required(&F::label, "label"),
            fields::required(&F::local, "local"),   fields::required(&F::configured, "configured"),
            fields::optional(&F::usable, "usable"), fields::required(&F::models, "models")};
    }
    NUBO_NEXT_RECORD(AIProvider)
};

struct AIProviders {
    // Both parts are required, so a choice is a complete pair of provider and model or the record
    // does not fit.
    struct Choice {
        QString provider;
        QString model;

        static auto jsonFields() {
            return std::tuple{fields::required(&Choice::provider, "provider"),
                              fields::required(&Choice::model, "model")};
        }
        NUBO_NEXT_RECORD(Choice)
    };
    struct External {
        bool server = false;
        bool account = false;

        static auto jsonFields() {
            return std::tuple{fields::required(&External::server, "server"),
                              fields::required(&External::account, "account")};
        }
        NUBO_NEXT_RECORD(External)
    };

    bool enabled = false;
    bool externalAllowed = false;
    // Absent is distinct from present with both flags false.
    std::optional<External> external;
    // The member cannot carry the name of its key, because "default" is a C++ keyword;
    // jsonFields() ties the two together.
    std::optional<Choice> defaultChoice; // JSON key "default"
    std::vector<AIProvider> providers;

    static auto jsonFields() {
        using F = AIProviders;
        return std::tuple{fields::required(&F::enabled, "enabled"),
                          fields::required(&F::externalAllowed, "externalAllowed"),
                          fields::optional(&F::external, "external"),
                          fields::optional(&F::defaultChoice, "default"),
                          fields::required(&F::providers, "providers")};
    }
    NUBO_NEXT_RECORD(AIProviders)
};

// The proposals for one file.
struct AISuggestion {
    struct Folder {
        QString id;
        QString path;

        static auto jsonFields() {
            return std::tuple{fields::requiredId(&Folder::id, "id"), fields::required(&Folder::path, "path")};
        }
        NUBO_NEXT_RECORD(Folder)
    };

    QString fileId;
    std::optional<QString> name;
    // No value means that no tags were proposed; an empty list is a value of its own.
    std::optional<std::vector<QString>> tags;
    // When present it has both id and path, since Folder requires them.
    std::optional<Folder> folder;
    std::optional<QString> category;
    std::optional<QString> reason;

    // The file's id doubles as the suggestion's id, so two suggestions for one file share it. The
    // reference is valid only as long as this record.
    const QString &id() const { return fileId; }

    // Only "fileId" is required: {"fileId":"f1"} alone is a valid suggestion with the other five
    // members empty.
    static auto jsonFields() {
        using F = AISuggestion;
        return std::tuple{fields::requiredId(&F::fileId, "fileId"),     fields::optional(&F::name, "name"),
                          fields::optional(&F::tags, "tags"),         fields::optional(&F::folder, "folder"),
                          fields::optional(&F::category, "category"), fields::optional(&F::reason, "reason")};
    }
    NUBO_NEXT_RECORD(AISuggestion)
};

struct AISuggestions {
    std::optional<QString> provider;
    std::optional<QString> model;
    std::vector<AISuggestion> suggestions;

    // The list itself is required, though it may be empty; the provider and model may be missing
    // beside it.
    static auto jsonFields() {
        return std::tuple{fields::optional(&AISuggestions::provider, "provider"),
                          fields::optional(&AISuggestions::model, "model"),
                          fields::required(&AISuggestions::suggestions, "suggestions")};
    }
    NUBO_NEXT_RECORD(AISuggestions)
};

namespace next {

// GET /ai/providers.
QCoro::Task<AIProviders> aiProviders(NextClient client, Token token = Token::none());
// POST /ai/suggest; nothing changes on the server.
QCoro::Task<AISuggestions> aiSuggest(NextClient client, std::vector<QString> fileIds,
                                     std::optional<QString> provider = std::nullopt,
                                     std::optional<QString> model = std::nullopt,
                                     Token token = Token::none());

} // namespace next

} // namespace nubo
