#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>

namespace nubo {

// Query entries by name; an absent value drops the entry. The map keeps the
// names sorted, which is the order they are sent in.
using NextQuery = std::map<QString, std::optional<QString>>;

// Further header fields of a request, set over the builder's own.
using NextHeaders = std::map<QByteArray, QByteArray>;

using NextHeaderList = QList<QPair<QByteArray, QByteArray>>;

// A finished request of the second family, ready for a session.
struct NextRequest {
    QByteArray method;
    QUrl url;
    NextHeaderList headers; // in the order they were first set
    std::optional<QByteArray> body;
    int timeoutMs = 60'000; // the longest wait for more data

    // Sets `name` (compared without case), replacing an earlier value in place.
    void setHeader(const QByteArray &name, const QByteArray &value);
    // The value of `name`, or an empty array.
    QByteArray header(const QByteArray &name) const;
};

// What a session gives back for a request.
struct NextResponse {
    std::optional<int> status; // absent: not an HTTP answer
    NextHeaderList headers;
    QByteArray body;
};

} // namespace nubo
