#include "core/api/TokenStore.h"
#include "core/model/DriveError.h"
#include "fileprovider/FileProviderExtension.h"
#include "platform/Clock.h"

namespace nubo {

namespace {

// The session token as a test host hands it over; the extension only reads it.
class HostTokenStore : public TokenStore {
public:
    explicit HostTokenStore(std::function<std::optional<QString>()> read)
        : m_read(std::move(read)) {}
    std::optional<QString> readToken() const override { return m_read(); }
    void writeToken(const QString &) override { refuse(); }
    void deleteToken() override { refuse(); }

private:
    [[noreturn]] static void refuse() { throw DriveError::local(QStringLiteral("jeton en lecture seule")); }

    std::function<std::optional<QString>()> m_read;
};

ServiceSource sourceFor(const fp::ExtensionContext &context) {
    ServiceSource source = ServiceSource::shared();
    if (context.serverURL) source.serverURL = *context.serverURL;
    if (context.readToken) source.tokens = std::make_shared<HostTokenStore>(context.readToken);
    return source;
}

} // namespace

} // namespace nubo

// The plug-in's one entry: the host makes the extension of a domain here.
extern "C" Q_DECL_EXPORT nubo::fp::ReplicatedExtension *
nubo_fp_create_extension(const nubo::fp::ExtensionContext *context) {
    nubo::fp::ExtensionContext given = *context;
    // The plug-in's "now" and waits follow the host's time.
    if (given.clock) nubo::Clock::setShared(given.clock);
    if (!given.pasteboard) given.pasteboard = std::make_shared<nubo::fp::MemoryPasteboard>();
    if (!given.launcher)
        given.launcher = std::make_shared<nubo::fp::InstalledAppLauncher>(QStringLiteral(NUBO_INSTALLED_APP));
    return new nubo::FileProviderExtension(given, [given] { return nubo::sourceFor(given); });
}
