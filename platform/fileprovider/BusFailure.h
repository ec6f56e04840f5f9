#pragma once

#include <QDBusMessage>
#include <QString>

namespace nubo {

// Why a D-Bus call failed, in French, for a message the user reads. The bus's
// own error texts are English prose meant for developers: the reason is chosen
// from the error's name, and the full text goes to the log.
QString busFailureReason(const QDBusMessage &reply);

} // namespace nubo
