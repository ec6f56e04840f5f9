#pragma once

#include "nextapi/NextJSON.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace nubo {

// Every failure that leaves the second-family client. Keeps the server's code
// and English message; the views turn it into French text themselves.
class NextError : public std::exception {
public:
    enum class Kind {
        offline,         // the transport failed (or an event stream went silent)
        server,          // an answer outside 200-299 other than 401
        invalidResponse, // no HTTP answer, a body that does not decode, a bad URL
        unauthenticated, // 401, or no usable token for an authenticated request
        cancelled,       // the caller cancelled
    };

    static NextError offline(QString text);
    static NextError server(int status, QString code, QString message, NextJSON::Object extra = {});
    static NextError invalidResponse(QString text);
    static NextError unauthenticated();
    static NextError cancelled();

    // Any failure as a NextError: a NextError unchanged, CancelledError as
    // `cancelled`, anything else as `invalidResponse` with its text.
    static NextError wrap(std::exception_ptr error);

    Kind kind() const { return m_kind; }
    // The text of `offline` and `invalidResponse`; the message of `server`.
    const QString &text() const { return m_text; }
    const QString &message() const { return m_text; }

    QString code() const;
    QString errorDescription() const;
    std::optional<int> status() const;
    const NextJSON::Object &extra() const { return m_extra; }
    bool isNotFound() const { return m_status == 404; }
    bool isForbidden() const { return m_status == 403; }
    bool isBusy() const { return m_status == 429 || m_status == 503; }
    // The number under "retryAfterS" in the error body, when it is a number.
    std::optional<double> retryAfterSeconds() const;

    const char *what() const noexcept override { return m_what.c_str(); }
    bool operator==(const NextError &other) const;

private:
    NextError(Kind kind, QString text, int status = 0, QString code = {}, NextJSON::Object extra = {});

    Kind m_kind;
    QString m_text;
    int m_status; // 0 unless `server`
    QString m_code;
    NextJSON::Object m_extra;
    std::string m_what;
};

} // namespace nubo
