#pragma once

#include "platform/Clock.h"
#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/Enumeration.h"
#include "platform/fileprovider/Progress.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::fp {

// The clipboard as the extension's actions use it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const QString &text) = 0;
};

// A pasteboard in memory (hosts without a desktop session, and tests).
class MemoryPasteboard : public Pasteboard {
public:
    void clearContents() override;
    void setString(const QString &text) override;
    std::optional<QString> string() const;

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_text;
};

// Opens the drive's application.
class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    // Starts (or brings forward) the application; the completion hears whether it could.
    virtual void openApplication(bool activate, ErrorCompletion completion) = 0;
};

// Starts one installed program by its absolute path, never through a search
// of PATH: a relative path, a missing file or one that is not executable is
// refused.
class InstalledAppLauncher : public AppLauncher {
public:
    explicit InstalledAppLauncher(QString absolutePath);
    const QString &path() const { return m_path; }
    void openApplication(bool activate, ErrorCompletion completion) override;

private:
    QString m_path;
};

// Who the request came from; extensions do not read it.
struct Request {
    bool fromHost = true;
};

using ItemCompletion = std::function<void(ItemRef item, std::optional<ProviderError> error)>;
using FetchCompletion =
    std::function<void(std::optional<QString> file, ItemRef item, std::optional<ProviderError> error)>;
// The item as stored, the fields still to be sent later, whether the host
// must fetch the contents again, and the error.
using ChangeCompletion = std::function<void(ItemRef item, int pendingFields, bool fetchContents,
                                            std::optional<ProviderError> error)>;
using ThumbnailHandler = std::function<void(const ItemID &identifier, std::optional<QByteArray> image,
                                            std::optional<ProviderError> error)>;

// The storage of the account behind a domain, in bytes.
struct StorageQuota {
    qint64 limit = 0;
    qint64 used = 0;
    bool operator==(const StorageQuota &) const = default;
};
using QuotaCompletion = std::function<void(std::optional<StorageQuota> quota, std::optional<ProviderError> error)>;

// The extension that serves one domain. The host calls it from threads of its
// own, possibly many calls at once; each call returns at once and answers
// through its completion exactly once.
class ReplicatedExtension {
public:
    virtual ~ReplicatedExtension() = default;

    virtual void invalidate() = 0;

    virtual std::shared_ptr<Progress> item(const ItemID &identifier, const Request &request,
                                           ItemCompletion completion) = 0;
    // `version` is the version the host asks for; absent for the current one.
    virtual std::shared_ptr<Progress> fetchContents(const ItemID &identifier,
                                                    const std::optional<ItemVersion> &version,
                                                    const Request &request, FetchCompletion completion) = 0;
    // `contents` is the local file with the new item's bytes; absent for folders
    // and for documents made without contents. `options` holds createOption bits.
    virtual std::shared_ptr<Progress> createItem(ItemRef itemTemplate, int fields,
                                                 const std::optional<QString> &contents, int options,
                                                 const Request &request, ChangeCompletion completion) = 0;
    virtual std::shared_ptr<Progress> modifyItem(ItemRef item, const ItemVersion &baseVersion,
                                                 int changedFields, const std::optional<QString> &contents,
                                                 int options, const Request &request,
                                                 ChangeCompletion completion) = 0;
    virtual std::shared_ptr<Progress> deleteItem(const ItemID &identifier, const ItemVersion &baseVersion,
                                                 int options, const Request &request,
                                                 ErrorCompletion completion) = 0;

    // The enumerator of a container (a folder, the trash or the working set).
    // Throws ProviderError.
    virtual std::shared_ptr<ItemEnumerator> enumerator(const ItemID &container, const Request &request) = 0;

    // The host's item sets changed; each completion runs exactly once.
    virtual void materializedItemsDidChange(std::function<void()> completion) = 0;
    virtual void pendingItemsDidChange(std::function<void()> completion) = 0;

    // Thumbnails, one answer per identifier in order, then the completion.
    virtual std::shared_ptr<Progress> fetchThumbnails(const QStringList &identifiers, QSize size,
                                                      ThumbnailHandler perThumbnail,
                                                      ErrorCompletion completion) = 0;
    // Written contents that the host kept aside instead of handing them over
    // (an earlier run of it ended first): `contents` was to become
    // `itemTemplate` (a new item when it has no identifier, else a new
    // version of it). The extension gives up what it may have begun sending
    // of them. An extension that begins nothing answers at once.
    virtual std::shared_ptr<Progress> abandonContents(ItemRef itemTemplate, const QString &contents,
                                                      ErrorCompletion completion) {
        (void)itemTemplate;
        (void)contents;
        completion(std::nullopt);
        return std::make_shared<Progress>();
    }
    // A command of the extension's own on the selected items.
    virtual std::shared_ptr<Progress> performAction(const QString &actionIdentifier,
                                                    const QStringList &identifiers,
                                                    ErrorCompletion completion) = 0;
    // The account's storage, for a host that shows the free space of the
    // domain's location. An extension that cannot tell answers
    // featureUnsupported.
    virtual std::shared_ptr<Progress> storageQuota(QuotaCompletion completion) {
        completion(std::nullopt, ProviderError::general(errorCode::featureUnsupported));
        return std::make_shared<Progress>();
    }
};

// What the host hands to the extension it creates.
struct ExtensionContext {
    Domain domain;
    std::shared_ptr<DomainManager> manager; // null when the host has none for the domain
    std::shared_ptr<Pasteboard> pasteboard; // null: the extension's default
    std::shared_ptr<AppLauncher> launcher;  // null: the extension's default

    // Set only by hosts that run the extension against a test server: the
    // server address and the session token to use instead of the built-in
    // address and the secret store.
    std::optional<QUrl> serverURL;
    std::function<std::optional<QString>()> readToken;
    // The host's time: the extension takes "now" and its waits from it, so
    // that the plug-in (which carries its own copy of the kit) runs on the
    // host's clock. Null: the plug-in keeps its own; loadExtension() fills in
    // a clock that follows the host's shared clock.
    std::shared_ptr<Clock> clock;
};

// The one entry point a plug-in exports, with C linkage: it makes the
// extension for a domain; the caller owns the result.
using ExtensionFactory = ReplicatedExtension *(*)(const ExtensionContext *context);
inline constexpr const char *extensionFactorySymbol = "nubo_fp_create_extension";

// Loads a plug-in by path and makes its extension through the factory entry;
// without a clock in `context`, the extension is handed one that follows the
// host's shared clock. The library stays loaded for the life of the process. Throws
// std::runtime_error when the library or its entry cannot be found.
std::shared_ptr<ReplicatedExtension> loadExtension(const QString &pluginPath,
                                                   const ExtensionContext &context);

} // namespace nubo::fp
