#pragma once

#include "nextapi/NextClient.h"
#include "sync/RemoteEvent.h"

#include <memory>

namespace nubo {

class APIClient;

// The live events of the second family as a source for the event listener.
// Every connection ends with an error: a clean close of the server's stream
// becomes DriveError::offline "event stream closed", so that the listener
// counts every end as a loss; the stream's own errors pass unchanged.
class NextEventSource : public RemoteEventSource {
public:
    // `idleTimeout`: the longest silence of a connection before it counts as lost.
    NextEventSource(NextClient client, double idleTimeout);
    // Over the session's core client, with a new default second-family session.
    NextEventSource(std::shared_ptr<APIClient> api, double idleTimeout);

    const NextClient &client() const { return m_client; }
    double idleTimeout() const { return m_idleTimeout; }

    RemoteEventStream connect() override;

    // The text of the error that ends a cleanly closed connection.
    static QString closedText();

private:
    NextClient m_client;
    double m_idleTimeout;
};

} // namespace nubo
