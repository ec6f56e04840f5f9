/*
 * Turns settings, sessions, power state and AI provider data into the French texts and symbol
 * names that the settings show. The functions keep no state and change nothing, so they can be
 * called in any order. Session texts prefer what the client declared about itself and fall back on
 * the session's kind, where anything but "device" is shown as a browser. Absent values are either
 * left out of the text or given wording of their own.
 */
#include "app/settings/SettingsTexts.h"

#include "app/ui/Formatting.h"
#include "core/model/DeviceSession.h"
#include "nextapi/NextAI.h"
#include "nextapi/NextAccount.h"
#include "sync/PowerState.h"

#include <QStringList>

#include <cmath>

namespace nubo::settings {

namespace {

const QString separator = QStringLiteral(" · ");

// A session without a kind is not a device, so it takes the browser's wording and globe.
bool isDevice(const std::optional<QString> &kind) {
    return kind && *kind == QLatin1String("device");
}

// The names of the client platforms the server reports; any other is shown as sent.
QString platformName(const QString &platform) {
    if (platform == QLatin1String("macos")) return QStringLiteral("macOS");
    if (platform == QLatin1String("ios")) return QStringLiteral("iOS");
    if (platform == QLatin1String("ipados")) return QStringLiteral("iPadOS");
    return platform;
}

} // namespace

// In Ko/s, ascending. The list is built once and lives as long as the program, so callers may keep
// the reference. 0, which rateLabel() also accepts, is not in it.
const std::vector<int> &rateChoices() {
    static const std::vector<int> choices{256, 512, 1024, 2048, 5120, 10240, 51200};
    return choices;
}

const std::vector<int> &parallelChoices() {
    static const std::vector<int> choices{1, 2, 3, 4, 6, 8};
    return choices;
}

// The division drops any remainder, which loses nothing for the offered choices: 512 gives "512
// Ko/s", 1024 "1 Mo/s" and 51200 "50 Mo/s". A rate between two multiples, such as 1536, would read
// "1 Mo/s".
QString rateLabel(int kb) {
    if (kb == 0) return QStringLiteral("Sans limite");
    if (kb > 1023) return QString::number(kb / 1024) + QStringLiteral(" Mo/s");
    return QString::number(kb) + QStringLiteral(" Ko/s");
}

// 0 stands for the automatic choice and is not in parallelChoices().
QString parallelLabel(int value) {
    if (value == 0) return QStringLiteral("Automatique (selon le débit mesuré)");
    return QString::number(value);
}

QString channelText(EventListener::Channel channel) {
    // Without a default case, compilers can warn when a channel is added and not handled here.
    switch (channel) {
    case EventListener::Channel::off:
        return QStringLiteral("Écoute arrêtée");
    case EventListener::Channel::polling:
        return QStringLiteral("Vérification toutes les 30 s");
    case EventListener::Channel::stream:
        return QStringLiteral("Changements reçus en direct");
    }
    return {};
}

// The plural starts at two, as in French, so 0 and 1 stay singular. The channel's sentence is
// lowercased because it follows the separator: "4 simultanés · écoute arrêtée".
QString concurrencyNow(int concurrency, EventListener::Channel channel) {
    return QString::number(concurrency) + QStringLiteral(" simultané") +
           (concurrency >= 2 ? QStringLiteral("s") : QString()) + separator + channelText(channel).toLower();
}

// Low-power mode comes first and hides the battery text, even on mains. On mains without it there
// is nothing to say, hence no value rather than an empty text.
std::optional<QString> powerNow(const PowerState &power) {
    if (power.lowPowerMode) return QStringLiteral("Mode Économie d’énergie");
    if (!power.onBattery) return std::nullopt;
    QString text = QStringLiteral("Sur batterie");
    // A level that is no number says nothing about the charge.
    if (power.level && !std::isnan(*power.level))
        text += separator + QString::number(saturatingTruncate(*power.level * 100)) + QStringLiteral(" %");
    return text;
}

QString sessionName(const std::optional<QString> &deviceName, const std::optional<QString> &kind) {
    // An empty name is treated like a missing one, so a row never has a blank title.
    if (deviceName && !deviceName->isEmpty()) return *deviceName;
    return isDevice(kind) ? QStringLiteral("Application") : QStringLiteral("Navigateur");
}

QString coreSessionSymbol(const DeviceSession &session) {
    return isDevice(session.kind) ? QStringLiteral("laptopcomputer") : QStringLiteral("globe");
}

QString coreSessionTitle(const DeviceSession &session) {
    const QString name = sessionName(session.deviceName, session.kind);
    return session.current ? name + QStringLiteral(" — cet appareil") : name;
}

QString coreSessionDetail(const DeviceSession &session) {
    return session.ip + QStringLiteral(" · vu ") + formatRelativeDate(session.lastSeenAt);
}

// The declared platform wins over the kind. A platform not listed here falls through to the kind,
// so a client on another system gets the desktop computer if it is a device, the globe otherwise.
QString deviceSymbol(const NextLoginSession &session) {
    if (session.client) {
        const QString &platform = session.client->platform;
        if (platform == QLatin1String("macos")) return QStringLiteral("laptopcomputer");
        if (platform == QLatin1String("ios")) return QStringLiteral("iphone");
        if (platform == QLatin1String("ipados")) return QStringLiteral("ipad");
    }
    return isDevice(session.kind) ? QStringLiteral("desktopcomputer") : QStringLiteral("globe");
}

// The system's version is appended only when declared: "macos" with "15" gives "macOS 15", without
// it "macOS". A session with no client is described by its kind alone.
QString clientLabel(const NextLoginSession &session) {
    if (session.client) {
        QString label = platformName(session.client->platform);
        if (session.client->os) label += u' ' + *session.client->os;
        return label;
    }
    return isDevice(session.kind) ? QStringLiteral("Application (version non déclarée)")
                                  : QStringLiteral("Navigateur web");
}

// The version part appears only for a declared client, so the text has four parts with one and
// three without.
QString deviceDetail(const NextLoginSession &session) {
    QStringList parts{clientLabel(session)};
    if (session.client) parts << QStringLiteral("Nubo ") + session.client->version;
    parts << QStringLiteral("vu ") + formatRelativeDate(session.lastSeenAt) << session.ip;
    return parts.join(separator);
}

QString deviceOrigin(const NextLoginSession &session) {
    return QStringLiteral("Connecté le ") + formatAbbreviatedDateTime(session.createdAt) +
           QStringLiteral(" par ") + session.method;
}

QString signOutMessage(qint64 pending) {
    // Zero and negative counts get the plain message; from 1 on, the warning tells apart what is
    // lost and what is kept aside.
    if (pending < 1)
        return QStringLiteral("La session de cet ordinateur sera révoquée et l’emplacement Nubo retiré du "
                              "gestionnaire de fichiers. Vos fichiers restent sur Nubo.");
    return QStringLiteral("Attention : ") + QString::number(pending) +
           QStringLiteral(
               " modification(s) de cet ordinateur ne sont pas encore envoyées au serveur. Les "
               "opérations en attente de l’application seront perdues ; les fichiers modifiés dans le "
               "gestionnaire de fichiers et non envoyés seront conservés dans un dossier à part.");
}

QString localModels(const AIProviders &providers) {
    // Kept apart from the labels: a configured local provider that lists no model gives an empty
    // text, not the claim that none is configured.
    bool anyLocal = false;
    QStringList labels;
    for (const AIProvider &provider : providers.providers) {
        if (!provider.local || !provider.configured) continue;
        anyLocal = true;
        for (const AIModel &model : provider.models)
            labels << model.label;
    }
    return anyLocal ? labels.join(QStringLiteral(", ")) : QStringLiteral("aucun configuré sur ce serveur");
}

// Three cases: the server allows external providers and some are configured, it allows them but
// none is, or it does not allow them. Missing `external` data counts as not allowed.
QString externalExplanation(const AIProviders &providers) {
    if (providers.external && providers.external->server) {
        QStringList labels;
        // Lists providers, not their models, unlike localModels(); local and unconfigured ones are
        // left out.
        for (const AIProvider &provider : providers.providers)
            if (!provider.local && provider.configured) labels << provider.label;
        if (labels.isEmpty())
            return QStringLiteral(
                "Le serveur autorise les fournisseurs externes, mais aucun n’est configuré.");
        return QStringLiteral("Fournisseurs externes configurés : ") + labels.join(QStringLiteral(", ")) +
               QStringLiteral(
                   ". Activé, des passages de vos documents leur sont envoyés à chaque question que "
                   "vous posez avec l’un de leurs modèles.");
    }
    return QStringLiteral(
        "L’administrateur de ce serveur n’a pas activé les fournisseurs externes : ce réglage "
        "est sans effet tant que c’est le cas. Avec le modèle local, rien ne quitte "
        "l’infrastructure Strato.");
}

// Version "1.0" with build "42" gives "1.0 (42)".
QString versionText(const QString &version, const QString &buildNumber) {
    // A build without a number (the default) shows its version alone, not "1.0 ()".
    if (buildNumber.isEmpty()) return version;
    return version + QStringLiteral(" (") + buildNumber + u')';
}

QString serverHost(const QUrl &url) {
    return url.host();
}

} // namespace nubo::settings
