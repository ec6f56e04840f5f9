/*
 * Turns Qt's asynchronous requests into one blocking call for tests: it sends, processes events
 * until the reply finishes, and returns what arrived and when.
 */
#include "tests/testserver/HttpFetch.h"

#include "tests/support/TestSupport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace nubo::test {

Fetched fetch(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &method,
              const QByteArray &body) {
    Fetched out;
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    // The lambda writes to locals by reference. That holds because the reply, its context object,
    // is destroyed before this function's other locals.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] {
        out.arrivals.append(timer.elapsed());
        out.body += reply->readAll();
    });
    // A timeout fails the test but does not stop it: the caller gets whatever has arrived after 30
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 30000)) << "no answer";
    out.elapsedMs = timer.elapsed();
    // Takes what no readyRead has collected; such bytes add no entry to the arrivals.
    out.body += reply->readAll();
    out.error = reply->error();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return out;
}

} // namespace nubo::test
