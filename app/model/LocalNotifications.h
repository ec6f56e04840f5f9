#pragma once

#include "core/model/JSONValue.h"

#include <QString>

#include <optional>

namespace nubo {

struct FinishedBatch;

// One local notification: the identifier it shows under (a later one with
// the same identifier replaces it), its title and its body, as plain text.
struct LocalNotification {
    QString id;
    QString title;
    QString body;
    bool operator==(const LocalNotification &) const = default;
};

// The catalogue of the application's local notifications. Names come from
// outside and are shown as they are; the notifier escapes what the desktop
// would read as markup.
namespace localNotification {

// A transfer that failed for good; `error` is its French error text
// ("échec répété" when it has none).
LocalNotification syncError(const QString &transferName, const std::optional<QString> &error);
// A transfer refused because the drive is full.
LocalNotification quota(const QString &transferName);
// A conflict between this device's edit and the server's version.
LocalNotification conflict(const QString &conflictID, const QString &itemName);
// A new deposit through a deposit link, from the notice's data ("name",
// "placed", "title"; missing or mistyped values have their defaults).
LocalNotification deposit(const QString &noticeID, const JSONValue::Object &data);
// The sum of a batch of finished transfers; none for an empty batch.
std::optional<LocalNotification> batch(const FinishedBatch &finished);

// The number of files a deposit placed: a JSON number truncated toward zero,
// saturating beyond the 64-bit range; 0 for anything else, NaN included.
qint64 depositCount(const JSONValue &placed);

} // namespace localNotification

} // namespace nubo
