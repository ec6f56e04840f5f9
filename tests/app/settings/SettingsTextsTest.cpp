/*
 * Checks the functions that turn settings, power, session and provider data into the French texts
 * and symbol names of the settings. They are called directly, without widgets or a server, mostly
 * from tables pairing an input with its expected text. Small helpers build the records, so a case
 * states only what matters to it. Where a text contains a moving part such as a date, only its
 * start and end are compared.
 */
#include "app/settings/SettingsTexts.h"

#include "core/model/DeviceSession.h"
#include "nextapi/NextAI.h"
#include "nextapi/NextAccount.h"
#include "sync/PowerState.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nubo::test {
namespace {

using namespace settings;

TEST(SettingsTexts, RateAndConcurrencyEntries) {
    // Values below 1024 stay in Ko/s, which includes the negative one, and zero means no limit.
    // From 1024 on, the value is divided by 1024 and the fraction dropped: 1536 gives 1 Mo/s and
    // 51200 gives 50.
    const std::pair<int, const char *> rates[] = {
        {0, "Sans limite"}, {256, "256 Ko/s"}, {512, "512 Ko/s"},  {1023, "1023 Ko/s"}, {1024, "1 Mo/s"},
        {1536, "1 Mo/s"},   {5120, "5 Mo/s"},  {51200, "50 Mo/s"}, {-5, "-5 Ko/s"},
    };
    for (const auto &[kb, text] : rates)
        EXPECT_EQ(rateLabel(kb), QString::fromUtf8(text)) << kb;
    EXPECT_EQ(parallelLabel(0), QStringLiteral("Automatique (selon le débit mesuré)"));
    EXPECT_EQ(parallelLabel(6), QStringLiteral("6"));
}

TEST(SettingsTexts, ConcurrencyNowTakesThePluralFromTwoAndTheChannelInLowerCase) {
    using C = EventListener::Channel;
    // French keeps the singular for zero as well as one, so only the rows with 2 and 3 take the
    // plural ending.
    const std::tuple<int, C, const char *> cases[] = {
        {3, C::stream, "3 simultanés · changements reçus en direct"},
        {1, C::polling, "1 simultané · vérification toutes les 30 s"},
        {0, C::off, "0 simultané · écoute arrêtée"},
        {2, C::off, "2 simultanés · écoute arrêtée"},
    };
    for (const auto &[count, channel, text] : cases)
        EXPECT_EQ(concurrencyNow(count, channel), QString::fromUtf8(text));
}

TEST(SettingsTexts, PowerNow) {
    const auto power = [](bool battery, bool saver, std::optional<double> level) {
        PowerState state;
        state.onBattery = battery;
        state.lowPowerMode = saver;
        state.level = level;
        return powerNow(state);
    };
    // A known level alone says nothing: with neither battery nor saver there is no text to show.
    EXPECT_EQ(power(false, false, 0.5), std::nullopt);
    // Saver mode wins over the battery and drops the level. The next case shows that it also
    // applies on mains power.
    EXPECT_EQ(power(true, true, 0.5), QStringLiteral("Mode Économie d’énergie"));
    EXPECT_EQ(power(false, true, std::nullopt), QStringLiteral("Mode Économie d’énergie"));
    EXPECT_EQ(power(true, false, std::nullopt), QStringLiteral("Sur batterie"));
    // The percentage is cut, not rounded: 0.429 gives 42.9 and shows 42. Likewise 0.999 shows 99,
    // so 100 appears only for a full battery.
    EXPECT_EQ(power(true, false, 0.429), QStringLiteral("Sur batterie · 42 %"));
    EXPECT_EQ(power(true, false, 0.999), QStringLiteral("Sur batterie · 99 %"));
    // Levels no source should give: no level part for NaN, saturation for infinity.
    EXPECT_EQ(power(true, false, std::nan("")), QStringLiteral("Sur batterie"));
    // Converting an infinite double to an integer is undefined in C++, so the value has to be
    // clamped first. The number expected is the largest signed 64-bit integer.
    EXPECT_EQ(power(true, false, std::numeric_limits<double>::infinity()),
              QStringLiteral("Sur batterie · 9223372036854775807 %"));
}

// The kind, client and name vary between cases, while the address and method stay fixed because
// the tests look for them at the end of the detail and origin lines.
NextLoginSession nextSession(std::optional<QString> kind, std::optional<ClientInfo> client,
                             std::optional<QString> name = std::nullopt,
                             QString ip = QStringLiteral("10.0.0.2")) {
    NextLoginSession session;
    session.id = QStringLiteral("s1");
    session.kind = std::move(kind);
    session.client = std::move(client);
    session.deviceName = std::move(name);
    session.ip = std::move(ip);
    session.method = QStringLiteral("passkey");
    return session;
}

TEST(SettingsTexts, DevicesBySymbolNameAndClientLabel) {
    ManualTime time;
    const std::optional<QString> device = QStringLiteral("device");
    struct Case {
        NextLoginSession session;
        const char *symbol;
        const char *name;
        // Stops after the word "vu", since what follows tells when the session was last seen.
        const char *detailStart;
    };
    // The symbol follows a known client platform first and the kind otherwise, while the name
    // follows only the device name and the kind. That is why the first row pairs a laptop symbol
    // with Navigateur. A missing system version leaves just the platform's name, and an empty
    // device name counts as none.
    const Case cases[] = {
        {nextSession(std::nullopt,
                     ClientInfo{QStringLiteral("macos"), QStringLiteral("2.1"), QStringLiteral("14.5")}),
         "laptopcomputer", "Navigateur", "macOS 14.5 · Nubo 2.1 · vu "},
        {nextSession(device, ClientInfo{QStringLiteral("ios"), QStringLiteral("3"), std::nullopt}), "iphone",
         "Application", "iOS · Nubo 3 · vu "},
        {nextSession(device, ClientInfo{QStringLiteral("ipados"), QStringLiteral("3"), std::nullopt}), "ipad",
         "Application", "iPadOS · Nubo 3 · vu "},
        {nextSession(device, std::nullopt), "desktopcomputer", "Application",
         "Application (version non déclarée) · vu "},
        {nextSession(std::nullopt, std::nullopt, QString()), "globe", "Navigateur", "Navigateur web · vu "},
        {nextSession(QStringLiteral("browser"), std::nullopt, QStringLiteral("Poste")), "globe", "Poste",
         "Navigateur web · vu "},
        // A platform without a name of ours is shown as sent; the symbol follows the kind.
        {nextSession(device, ClientInfo{QStringLiteral("linux"), QStringLiteral("1.0"), std::nullopt}),
         "desktopcomputer", "Application", "linux · Nubo 1.0 · vu "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(deviceSymbol(c.session), QString::fromUtf8(c.symbol));
        EXPECT_EQ(sessionName(c.session.deviceName, c.session.kind), QString::fromUtf8(c.name));
        EXPECT_TRUE(deviceDetail(c.session).startsWith(QString::fromUtf8(c.detailStart)))
            << deviceDetail(c.session).toStdString();
        EXPECT_TRUE(deviceDetail(c.session).endsWith(QStringLiteral(" · 10.0.0.2")));
    }
    // An empty address still ends the line with the separator.
    EXPECT_TRUE(deviceDetail(nextSession(device, std::nullopt, std::nullopt, QString()))
                    .endsWith(QStringLiteral(" · ")));
    // The date between the two parts is left unchecked.
    EXPECT_TRUE(deviceOrigin(nextSession(device, std::nullopt)).startsWith(QStringLiteral("Connecté le ")));
    EXPECT_TRUE(deviceOrigin(nextSession(device, std::nullopt)).endsWith(QStringLiteral(" par passkey")));
}

TEST(SettingsTexts, CoreSessions) {
    ManualTime time;
    DeviceSession session;
    session.ip = QStringLiteral("10.1.1.1");
    // Last seen at the test clock's present moment, so no time has passed and the text must be "vu
    // maintenant".
    session.lastSeenAt = time->now();
    EXPECT_EQ(coreSessionSymbol(session), QStringLiteral("globe"));
    EXPECT_EQ(coreSessionTitle(session), QStringLiteral("Navigateur"));
    EXPECT_EQ(coreSessionDetail(session), QStringLiteral("10.1.1.1 · vu maintenant"));
    // The same session is turned into a device. Without a client platform to go by, the symbol
    // here is a laptop, unlike the desktop that deviceSymbol gives a device without a client.
    session.kind = QStringLiteral("device");
    // An empty name is treated like a missing one, so the title falls back to Application, and the
    // current session adds its suffix after that.
    session.deviceName = QString();
    session.current = true;
    EXPECT_EQ(coreSessionSymbol(session), QStringLiteral("laptopcomputer"));
    EXPECT_EQ(coreSessionTitle(session), QStringLiteral("Application — cet appareil"));
}

TEST(SettingsTexts, SignOutMessageFollowsThePendingCount) {
    EXPECT_TRUE(signOutMessage(0).startsWith(QStringLiteral("La session de cet ordinateur sera révoquée")));
    // A negative count reads as nothing pending and gives the same message as zero.
    EXPECT_TRUE(signOutMessage(-3).startsWith(QStringLiteral("La session")));
    EXPECT_TRUE(
        signOutMessage(1).startsWith(QStringLiteral("Attention : 1 modification(s) de cet ordinateur")));
    // This count does not fit in 32 bits, so it fails if any step on the way to the text narrows
    // it.
    EXPECT_TRUE(
        signOutMessage(12345678901).startsWith(QStringLiteral("Attention : 12345678901 modification(s)")));
}

AIProvider provider(QString label, bool local, bool configured, QStringList models) {
    AIProvider p;
    // The id is copied before the label is moved into the next field; swapped, the id would be
    // taken from a moved-from string.
    p.id = label;
    p.label = std::move(label);
    p.local = local;
    p.configured = configured;
    for (const QString &m : models)
        p.models.push_back(AIModel{m, m, std::nullopt});
    return p;
}

TEST(SettingsTexts, AIProvidersLocalModelsAndExplanation) {
    AIProviders providers;
    EXPECT_EQ(localModels(providers), QStringLiteral("aucun configuré sur ce serveur"));
    // A local provider that is not configured does not count, so its model Z stays out.
    providers.providers = {provider(QStringLiteral("Off"), true, false, {QStringLiteral("Z")})};
    EXPECT_EQ(localModels(providers), QStringLiteral("aucun configuré sur ce serveur"));
    // Models are joined across the local, configured providers in list order. Ext is skipped as
    // external, which leaves A and B from L1 and C from L2.
    providers.providers = {
        provider(QStringLiteral("L1"), true, true, {QStringLiteral("A"), QStringLiteral("B")}),
        provider(QStringLiteral("Ext"), false, true, {QStringLiteral("X")}),
        provider(QStringLiteral("L2"), true, true, {QStringLiteral("C")}),
        provider(QStringLiteral("Ext2"), false, false, {})};
    EXPECT_EQ(localModels(providers), QStringLiteral("A, B, C"));
    // A provider without models must not leave a stray separator behind.
    providers.providers.push_back(provider(QStringLiteral("Empty"), true, true, {}));
    EXPECT_EQ(localModels(providers), QStringLiteral("A, B, C"));
    AIProviders bare;
    bare.providers = {provider(QStringLiteral("Empty"), true, true, {})};
    // The "aucun configuré" text depends on having no configured local provider, not on having no
    // models. One provider with an empty list therefore gives an empty text.
    EXPECT_EQ(localModels(bare), QString());

    const QString administrator = QStringLiteral("L’administrateur de ce serveur n’a pas activé");
    EXPECT_TRUE(externalExplanation(providers).startsWith(administrator));
    // The first flag decides: while it is false the administrator's text stays, even with the
    // second one true. No external block at all reads the same way.
    providers.external = AIProviders::External{false, true};
    EXPECT_TRUE(externalExplanation(providers).startsWith(administrator));
    // Once allowed, the text names the configured external providers only: Ext is listed, Ext2 is
    // not configured, and the local ones are left out.
    providers.external = AIProviders::External{true, false};
    EXPECT_EQ(externalExplanation(providers),
              QStringLiteral(
                  "Fournisseurs externes configurés : Ext. Activé, des passages de vos documents leur sont "
                  "envoyés à chaque question que vous posez avec l’un de leurs modèles."));
    // Allowed as well, but the only provider here is local, so the text says that no external one
    // is configured.
    bare.external = AIProviders::External{true, true};
    EXPECT_EQ(externalExplanation(bare),
              QStringLiteral("Le serveur autorise les fournisseurs externes, mais aucun n’est configuré."));
}

TEST(SettingsTexts, AboutRows) {
    EXPECT_EQ(versionText(QStringLiteral("1.4.0"), QStringLiteral("812")), QStringLiteral("1.4.0 (812)"));
    EXPECT_EQ(versionText(QStringLiteral("1.4.0"), QString()), QStringLiteral("1.4.0"));
    // Only the host is kept; scheme, port and path are dropped. A file URL has no host and gives
    // an empty text.
    EXPECT_EQ(serverHost(QUrl(QStringLiteral("https://drive.example.org:8443/x"))),
              QStringLiteral("drive.example.org"));
    EXPECT_EQ(serverHost(QUrl(QStringLiteral("file:///tmp"))), QString());
}

} // namespace
} // namespace nubo::test
