#pragma once

#include "platform/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nubo {

// One dispatched server-sent event.
struct SSEMessage {
    QString event; // "message" when the stream named none
    QString data;  // the data lines joined with "\n"

    // The data decoded as T with the plain JSON rules, or nothing when it
    // does not fit.
    template <class T> std::optional<T> dataAs() const {
        try {
            return json::decode<T>(data.toUtf8());
        } catch (const json::DecodingError &) {
            return std::nullopt;
        }
    }

    bool operator==(const SSEMessage &) const = default;
};

// The state of one stream's parser: fed one line at a time, without its line
// terminator.
class SSEParser {
public:
    // A message when `line` completes an event (an empty line after data or an
    // event name), else nothing.
    std::optional<SSEMessage> feed(const QString &line);

private:
    QString m_event;
    QStringList m_data;
};

} // namespace nubo
