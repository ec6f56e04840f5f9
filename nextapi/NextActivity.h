#pragma once

// The activity journal, read page by page.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFields.h"
#include "nextapi/NextJSON.h"

namespace nubo {

struct ActivityEvent {
    struct Actor {
        QString kind; // "system", "anonymous" or a person
        std::optional<QString> userId;
        std::optional<QString> displayName;
        std::optional<bool> me;

        static auto jsonFields() {
            return std::tuple{
                fields::required(&Actor::kind, "kind"), fields::optionalId(&Actor::userId, "userId"),
                fields::optional(&Actor::displayName, "displayName"), fields::optional(&Actor::me, "me")};
        }
        NUBO_NEXT_RECORD(Actor)
    };
    struct Target {
        QString type;
        std::optional<QString> id;
        std::optional<QString> name;

        static auto jsonFields() {
            return std::tuple{fields::required(&Target::type, "type"), fields::optionalId(&Target::id, "id"),
                              fields::optional(&Target::name, "name")};
        }
        NUBO_NEXT_RECORD(Target)
    };

    QString id; // also the paging cursor
    Date at;
    QString action; // a dotted code such as "file.uploaded"
    Actor actor;
    std::optional<Target> target;
    std::optional<NextJSON::Object> meta;

    // The event came about through a grant: `meta` holds "via" set to the string "grant".
    bool viaGrant() const {
        if (!meta) return false;
        const auto via = meta->constFind(QStringLiteral("via"));
        return via != meta->constEnd() && via->string() == QStringLiteral("grant");
    }

    static auto jsonFields() {
        using F = ActivityEvent;
        return std::tuple{fields::requiredId(&F::id, "id"),         fields::required(&F::at, "at"),
                          fields::required(&F::action, "action"), fields::required(&F::actor, "actor"),
                          fields::optional(&F::target, "target"), fields::optional(&F::meta, "meta")};
    }
    NUBO_NEXT_RECORD(ActivityEvent)
};

struct ActivityPage {
    std::vector<ActivityEvent> events;
    bool more = false; // further events follow this page

    static auto jsonFields() {
        return std::tuple{fields::required(&ActivityPage::events, "events"),
                          fields::required(&ActivityPage::more, "more")};
    }
    NUBO_NEXT_RECORD(ActivityPage)
};

namespace next {

// One page of a journal, newest first; `before` is the id of the last event already read.
QCoro::Task<ActivityPage> fileActivity(NextClient client, QString fileId, std::optional<QString> before,
                                       qint64 limit, Token token = Token::none());
QCoro::Task<ActivityPage> folderActivity(NextClient client, QString folderId, std::optional<QString> before,
                                         qint64 limit, Token token = Token::none());
QCoro::Task<ActivityPage> accountActivity(NextClient client, std::optional<QString> before, qint64 limit,
                                          Token token = Token::none());
QCoro::Task<ActivityPage> sharedActivity(NextClient client, QString grant, std::optional<QString> before,
                                         qint64 limit, Token token = Token::none());

} // namespace next

} // namespace nubo
