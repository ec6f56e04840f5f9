#pragma once

// The server's administration status. The answer is loosely shaped: each known part is
// picked out on its own and falls back to an empty default when it does not fit.

#include "nextapi/NextEndpoint.h"
#include "nextapi/NextFields.h"
#include "nextapi/NextJSON.h"

#include <QStringList>

namespace nubo {

struct AdminSystem {
    struct Worker {
        std::optional<bool> alive;
        std::optional<double> heartbeatAgeS;
        std::optional<qint64> pid;

        static auto jsonFields() {
            return std::tuple{fields::optional(&Worker::alive, "alive"),
                              fields::optional(&Worker::heartbeatAgeS, "heartbeatAgeS"),
                              fields::optional(&Worker::pid, "pid")};
        }
        NUBO_NEXT_RECORD(Worker)
    };
    // One group of background jobs.
    struct Job {
        QString kind;
        QString status;
        qint64 count = 0;
        std::optional<double> oldestAgeS;

        // Nothing escaped: "a/b" + "c" and "a" + "b/c" share an id.
        QString id() const { return kind + u'/' + status; }

        static auto jsonFields() {
            return std::tuple{fields::required(&Job::kind, "kind"), fields::required(&Job::status, "status"),
                              fields::required(&Job::count, "count"),
                              fields::optional(&Job::oldestAgeS, "oldestAgeS")};
        }
        NUBO_NEXT_RECORD(Job)
    };
    // The failed previews of one kind.
    struct PreviewFailure {
        QString kind;
        qint64 count = 0;
        std::optional<QString> lastError;

        const QString &id() const { return kind; }

        static auto jsonFields() {
            return std::tuple{fields::required(&PreviewFailure::kind, "kind"),
                              fields::required(&PreviewFailure::count, "count"),
                              fields::optional(&PreviewFailure::lastError, "lastError")};
        }
        NUBO_NEXT_RECORD(PreviewFailure)
    };

    std::optional<QString> version;
    QStringList features;
    std::optional<Worker> worker;
    std::vector<Job> jobs;
    std::vector<PreviewFailure> previewFailures;
    NextJSON::Object raw; // the whole answer, known keys or not

    // Picks the known parts out of the answer; never fails.
    static AdminSystem fromRaw(NextJSON::Object raw);
};

namespace next {

// GET /admin/system: a body that is not a JSON object fails; malformed parts fall back.
QCoro::Task<AdminSystem> adminSystem(NextClient client, Token token = Token::none());

} // namespace next

} // namespace nubo
