#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace nubo::test {

// What a client saw of one exchange.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<qint64> arrivals; // ms after sending, one per readyRead
    qint64 elapsedMs = 0;   // until the reply finished
};

// Sends `method` with `body` and processes events until the reply finishes.
Fetched fetch(QNetworkAccessManager &manager, const QNetworkRequest &request,
              const QByteArray &method = "GET", const QByteArray &body = {});

} // namespace nubo::test
