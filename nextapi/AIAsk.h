#pragma once

#include "nextapi/NextFields.h"
#include "platform/Json.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace nubo {

// What a question is about.
struct AIScope {
    enum class Kind { files, folder, all };

    Kind kind = Kind::all;
    std::vector<QString> fileIds; // files
    QString folderId;             // folder

    static AIScope files(std::vector<QString> ids) { return {Kind::files, std::move(ids), {}}; }
    static AIScope folder(QString id) { return {Kind::folder, {}, std::move(id)}; }
    static AIScope all() { return {}; }

    bool operator==(const AIScope &) const = default;
};

// One earlier message of the conversation: role "user" or "assistant".
struct AITurn {
    QString role;
    QString content;

    static auto jsonFields() {
        return std::tuple{fields::required(&AITurn::role, "role"),
                          fields::required(&AITurn::content, "content")};
    }
    NUBO_NEXT_RECORD(AITurn)
};

// A question; encoded only.
struct AIAskRequest {
    // The keys of the question and of its scope object.
    struct K {
        static constexpr const char *scope = "scope";
        static constexpr const char *question = "question";
        static constexpr const char *provider = "provider";
        static constexpr const char *model = "model";
        static constexpr const char *history = "history";
    };
    struct S {
        static constexpr const char *fileIds = "fileIds";
        static constexpr const char *folderId = "folderId";
        static constexpr const char *all = "all";
    };

    AIScope scope;
    QString question;
    std::optional<QString> provider;            // absent: the server chooses
    std::optional<QString> model;               // absent: the server chooses
    std::optional<std::vector<AITurn>> history; // absent or empty: not sent

    // Exactly one scope key; "provider", "model" and "history" only when given.
    void encode(json::Writer &writer) const;
};

// One cited passage; the answer cites it as "[n]".
struct AISource {
    qint64 n = 0; // also its identity in lists
    QString fileId;
    QString name;
    std::optional<qint64> page;
    QString text;

    qint64 id() const { return n; }

    static auto jsonFields() {
        return std::tuple{fields::required(&AISource::n, "n"), fields::requiredId(&AISource::fileId, "fileId"),
                          fields::required(&AISource::name, "name"),
                          fields::optional(&AISource::page, "page"),
                          fields::required(&AISource::text, "text")};
    }
    NUBO_NEXT_RECORD(AISource)
};

// A file of the scope that took no part in the answer.
struct AIUnindexed {
    QString fileId;
    QString name;
    QString status; // the file's indexing status, as the server says it

    static auto jsonFields() {
        return std::tuple{fields::requiredId(&AIUnindexed::fileId, "fileId"),
                          fields::required(&AIUnindexed::name, "name"),
                          fields::required(&AIUnindexed::status, "status")};
    }
    NUBO_NEXT_RECORD(AIUnindexed)
};

// The closing record of an answer; every field may be absent.
struct AIDone {
    struct Usage {
        std::optional<qint64> inputTokens;
        std::optional<qint64> outputTokens;

        static auto jsonFields() {
            return std::tuple{fields::optional(&Usage::inputTokens, "inputTokens"),
                              fields::optional(&Usage::outputTokens, "outputTokens")};
        }
        NUBO_NEXT_RECORD(Usage)
    };

    std::optional<bool> empty; // the server's flag for an empty answer
    std::optional<QString> provider;
    std::optional<QString> model;
    std::optional<Usage> usage;
    std::optional<QString> stopReason;

    static auto jsonFields() {
        return std::tuple{
            fields::optional(&AIDone::empty, "empty"), fields::optional(&AIDone::provider, "provider"),
            fields::optional(&AIDone::model, "model"), fields::optional(&AIDone::usage, "usage"),
            fields::optional(&AIDone::stopReason, "stopReason")};
    }
    NUBO_NEXT_RECORD(AIDone)
};

// One event of a streamed answer. "done" and "error" are states of the
// answer; the stream goes on until the server closes it.
struct AIEvent {
    enum class Kind { notice, sources, delta, done, error };

    Kind kind = Kind::delta;
    std::vector<AIUnindexed> unindexed; // notice
    std::vector<AISource> sources;      // sources
    QString text;                       // delta
    AIDone done;                        // done
    QString code;                       // error
    QString message;                    // error, possibly empty

    static AIEvent notice(std::vector<AIUnindexed> unindexed);
    static AIEvent sourcesEvent(std::vector<AISource> sources);
    static AIEvent delta(QString text);
    static AIEvent doneEvent(AIDone done);
    static AIEvent error(QString code, QString message);

    bool operator==(const AIEvent &) const = default;
};

} // namespace nubo
