#pragma once

#include "core/model/DriveItem.h"
#include "core/store/MetadataStore.h"
#include "platform/fileprovider/ChangeSignal.h"
#include "platform/fileprovider/ReplicatedExtension.h"
#include "tests/support/TestSupport.h"
#include "testserver/ScriptedServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::test {

// Opens the application when asked, and remembers it.
class FakeLauncher : public fp::AppLauncher {
public:
    void openApplication(bool activate, fp::ErrorCompletion completion) override {
        ++opened;
        activated = activate;
        completion(std::nullopt);
    }
    int opened = 0;
    bool activated = false;
};

struct ItemAnswer {
    fp::ItemRef item;
    std::optional<fp::ProviderError> error;
};

struct FetchAnswer {
    std::optional<QString> file;
    fp::ItemRef item;
    std::optional<fp::ProviderError> error;
};

struct ChangeAnswer {
    fp::ItemRef item;
    int pendingFields = -1;
    bool fetchContents = false;
    std::optional<fp::ProviderError> error;
    std::shared_ptr<fp::Progress> progress;
};

struct PageAnswer {
    QStringList ids;
    fp::ItemList items;
    std::optional<fp::Page> next;
    std::optional<fp::ProviderError> error;
};

struct ChangesAnswer {
    QStringList updated;
    fp::ItemList items;
    QStringList deleted;
    std::optional<fp::SyncAnchor> anchor;
    bool more = false;
    std::optional<fp::ProviderError> error;
};

struct ThumbnailAnswer {
    QList<std::pair<QString, std::optional<QByteArray>>> calls;
    std::optional<fp::ProviderError> error;
    bool completed = false;
};

// Stands in for the system: an isolated shared container (its own data
// folder, account and mirror), a domain manager, a pasteboard and a launcher;
// it loads the extension plug-in through its factory entry and drives its
// entry points, waiting for each answer.
class ExtensionHost : public ::testing::Test {
protected:
    static inline const QString account = QStringLiteral("acct-1");
    static inline const QString root = QStringLiteral("root-id");

    void SetUp() override;
    void TearDown() override;

    // Loads the extension for a server address (the scripted one by default).
    void load(const QUrl &server);
    void setToken(std::optional<QString> token);
    void setAccount(std::optional<QString> id);
    // The mirror as the application sees it (its own connection to the file).
    MetadataStore &mirror() { return *m_mirror; }
    std::unique_ptr<MetadataStore> openMirror(const QString &accountID) const;

    ItemAnswer lookUp(const fp::ItemID &id);
    // `started` hears of the fetch's progress before anything is waited for.
    FetchAnswer fetch(const fp::ItemID &id, std::shared_ptr<fp::Progress> *progress = nullptr,
                      const std::function<void(const std::shared_ptr<fp::Progress> &)> &started = {});
    ChangeAnswer create(const QString &name, const fp::ItemID &parent, const fp::ContentType &type,
                        const std::optional<QString> &contents, int options = 0);
    ChangeAnswer modify(std::shared_ptr<fp::TemplateItem> item, const fp::ItemVersion &base, int fields,
                        const std::optional<QString> &contents = std::nullopt);
    std::optional<fp::ProviderError> remove(const fp::ItemID &id);
    PageAnswer list(const fp::ItemID &container, const fp::Page &page = fp::page::initialSortedByName);
    // Every page of one enumerator, from the first, until one gives no next
    // page or fails; `between` runs after each page but the last.
    std::vector<PageAnswer> listPages(const fp::ItemID &container, const std::function<void()> &between = {});
    ChangesAnswer changes(const fp::ItemID &container, const fp::SyncAnchor &anchor);
    fp::SyncAnchor currentAnchor(const fp::ItemID &container);
    std::optional<fp::ProviderError> action(const QString &name, const QStringList &ids,
                                            std::shared_ptr<fp::Progress> *progress = nullptr);
    ThumbnailAnswer thumbnails(const QStringList &ids, std::shared_ptr<fp::Progress> *progress = nullptr);

    // A file in the test's folder with these bytes.
    QString localFile(const QString &name, const QByteArray &bytes);
    // Counts change signals from now on; -1 when no session bus is there.
    int changeSignals() const { return m_watcher->isListening() ? m_watcher->count() : -1; }
    // Processes events for a moment, so that signals arrive.
    static void settle();
    // Expects `count` change signals since `before` (a changeSignals() value):
    // waits until they have arrived, then a moment more for any extra one.
    void expectChangeSignalsSince(int before, int count);

    // A scripted reply of the core family.
    void reply(const QByteArray &method, const QByteArray &path, int status, const QByteArray &body,
               int times = 1);
    void replyError(const QByteArray &method, const QByteArray &path, int status, const QString &code,
                    int times = 1);

    TempDir dir;
    testserver::ScriptedServer server;
    std::shared_ptr<fp::LocalDomainManager> manager;
    std::shared_ptr<fp::MemoryPasteboard> pasteboard = std::make_shared<fp::MemoryPasteboard>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    std::shared_ptr<fp::ReplicatedExtension> extension;

private:
    struct TokenBox {
        std::mutex mutex;
        std::optional<QString> token = QStringLiteral("tok-1");
    };
    std::shared_ptr<TokenBox> m_token = std::make_shared<TokenBox>();
    std::unique_ptr<MetadataStore> m_mirror;
    std::unique_ptr<fp::ChangeSignalWatcher> m_watcher;
    QByteArray m_previousDataHome;
};

// Drive items for the mirror and for scripted answers.
DriveItem folderItem(const QString &id, const std::optional<QString> &parent, const QString &name = {});
DriveItem fileItem(const QString &id, const QString &parent, const QString &name = {}, qint64 rev = 1);
QByteArray itemJSON(const DriveItem &item);
QByteArray itemListJSON(const std::vector<DriveItem> &folders, const std::vector<DriveItem> &files);
QByteArray listingJSON(const DriveItem &folder, const std::vector<DriveItem> &children);
QByteArray emptyChangesJSON(qint64 cursor = 0);
QByteArray errorJSON(const QString &code);

} // namespace nubo::test
