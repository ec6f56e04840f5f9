#pragma once

// What the settings window writes, as pure functions of the values it shows
// (and, for relative dates, of the kit's clock): the tests read them
// without a window.

#include "platform/Date.h"
#include "sync/EventListener.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace nubo {

struct AIProviders;
struct DeviceSession;
struct NextLoginSession;
struct PowerState;

namespace settings {

// The rates the two bandwidth pickers offer, in KB/s, after "Sans limite" (0).
const std::vector<int> &rateChoices();
// The concurrencies the picker "Nombre" offers, after the automatic one (0).
const std::vector<int> &parallelChoices();

// A rate entry: "Sans limite" for 0, else whole megabytes per second from
// 1024 KB/s on ("1 Mo/s"), kilobytes below ("512 Ko/s").
QString rateLabel(int kb);
// A concurrency entry: "Automatique (selon le débit mesuré)" for 0, else the number.
QString parallelLabel(int value);

// What the event listener does, as a sentence ("Changements reçus en direct").
QString channelText(EventListener::Channel channel);
// "3 simultanés · changements reçus en direct".
QString concurrencyNow(int concurrency, EventListener::Channel channel);
// The row "Maintenant": none on mains power without the power saver.
std::optional<QString> powerNow(const PowerState &power);

// A session's name: the device name when it has one, else "Application" for
// an installed application, else "Navigateur".
QString sessionName(const std::optional<QString> &deviceName, const std::optional<QString> &kind);

// The core family's session list.
QString coreSessionSymbol(const DeviceSession &session);
QString coreSessionTitle(const DeviceSession &session);
QString coreSessionDetail(const DeviceSession &session);

// The connected devices of the second family.
QString deviceSymbol(const NextLoginSession &session);
QString clientLabel(const NextLoginSession &session);
QString deviceDetail(const NextLoginSession &session);
QString deviceOrigin(const NextLoginSession &session);

// The sign-out confirmation's message for the changes not sent yet.
QString signOutMessage(qint64 pending);

// The labels of the local providers' models, or "aucun configuré sur ce serveur".
QString localModels(const AIProviders &providers);
// What the consent means under the server's policy.
QString externalExplanation(const AIProviders &providers);

// "1.4.0 (812)": the version, then the build number in parentheses.
QString versionText(const QString &version, const QString &buildNumber);
// The server's host; empty when the address has none.
QString serverHost(const QUrl &url);

} // namespace settings
} // namespace nubo
