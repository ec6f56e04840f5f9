#pragma once

#include "core/model/JSONValue.h"

#include <QNetworkReply>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace nubo {

// The one error of the drive libraries: every call to the core REST family fails
// with it, and every failure from the platform is turned into it by wrap().
class DriveError : public std::exception {
public:
    enum class Kind {
        offline,         // the server could not be reached (detail carried, never shown)
        server,          // the server answered with an error status
        invalidResponse, // the server's answer could not be understood
        integrity,       // a checksum or size comparison of transferred content failed
        local,           // a failure on this device; the detail is meant for the user
        unauthenticated, // no session, or the server refused it
        cancelled,       // the operation was cancelled
    };

    static DriveError offline(QString detail);
    static DriveError server(int status, QString code, QString message, JSONValue::Object extra = {});
    static DriveError invalidResponse(QString detail);
    static DriveError integrity(QString detail);
    static DriveError local(QString detail);
    static DriveError unauthenticated();
    static DriveError cancelled();

    // Any failure as a DriveError: a DriveError as it is, the program's own
    // cancellation as `cancelled`, a transport failure as `offline`, anything
    // else as `local` with its description. Never throws.
    static DriveError wrap(std::exception_ptr error);
    static DriveError wrap(const std::exception &error);
    // A POSIX error number: network failures are `offline`, the others `local`.
    static DriveError wrap(std::error_code code);
    // A Qt transfer failure without an HTTP status (refused, timed out, TLS...):
    // always `offline`. A Qt time-out reports itself as "operation cancelled"
    // and is a transport failure too, not a cancellation.
    static DriveError wrap(QNetworkReply::NetworkError error, const QString &description);

    Kind kind() const { return m_kind; }
    // The text payload of offline, invalidResponse, integrity and local; empty otherwise.
    const QString &detail() const { return m_detail; }
    // The server's own message; empty for every case but `server`.
    const QString &message() const { return m_message; }

    // The machine code: the server's code, or a fixed word per case.
    QString code() const;
    std::optional<int> status() const;
    const JSONValue::Object &extra() const { return m_extra; }
    bool isTransient() const;
    bool isNotFound() const;

    // The French text for the user; what() gives the same text in UTF-8.
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const DriveError &other) const;

private:
    DriveError(Kind kind, QString detail);

    Kind m_kind;
    QString m_detail;
    int m_status = 0;
    QString m_code;
    QString m_message;
    JSONValue::Object m_extra;
    std::string m_what;
};

} // namespace nubo
