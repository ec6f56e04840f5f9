/*
 * Drives a file provider extension, loaded as a plugin, against a scripted HTTP server, so that a
 * test can call it like plain blocking functions. Each call hands the extension a callback or
 * observer that fills a shared box, waits until the box holds a value, then returns it. The
 * account, settings and mirror database live in a temporary data folder that must be in place
 * before the extension loads. The free functions at the end build drive items and the JSON bodies
 * the scripted server replies with.
 */
#include "tests/fileprovider/ExtensionHost.h"

#include "core/sharedconfig/SharedConfig.h"
#include "platform/BuildConfig.h"
#include "platform/Json.h"

#include <QDBusConnection>
#include <QFile>

namespace nubo::test {

void ExtensionHost::SetUp() {
    // Each test has its own shared container: defaults, account and mirror.
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    // Comes before the account and the mirror are set up, since both are reached through
    // SharedConfig and must land in this test's folder.
    qputenv("XDG_DATA_HOME", dir.file(QStringLiteral("data")).toUtf8());
    setAccount(account);
    m_mirror = openMirror(account);
    m_mirror->setMeta(QStringLiteral("root"), root);
    m_mirror->upsert({folderItem(root, std::nullopt, QStringLiteral("Drive"))});
    manager = std::make_shared<fp::LocalDomainManager>(dir.file(QStringLiteral("fp-tmp")));
    // Only this process's signals: other test programs share the bus.
    m_watcher = std::make_unique<fp::ChangeSignalWatcher>(QDBusConnection::sessionBus().baseService());
    // The server has to run before load(), which gives its base URL to the extension.
    server.start();
    load(server.baseUrl());
}

void ExtensionHost::TearDown() {
    // The extension goes first, while the server and the mirror it works with still exist; the
    // environment is put back last.
    extension.reset();
    server.stop();
    m_mirror.reset();
    qputenv("XDG_DATA_HOME", m_previousDataHome);
}

// Can be called again within a test to replace the extension, for example with another server URL.
// The manager, pasteboard, launcher and token box are shared with the new one.
void ExtensionHost::load(const QUrl &serverURL) {
    fp::ExtensionContext context;
    context.domain = {QStringLiteral("nubo"), QStringLiteral("Nubo")};
    context.manager = manager;
    context.pasteboard = pasteboard;
    context.launcher = launcher;
    context.serverURL = serverURL;
    // The closure holds the box rather than the fixture, so it stays valid however long the
    // extension keeps it. The token is read at each call, so a later setToken() takes effect
    // without a reload.
    std::shared_ptr<TokenBox> box = m_token;
    context.readToken = [box]() -> std::optional<QString> {
        std::lock_guard lock(box->mutex);
        return box->token;
    };
    extension = fp::loadExtension(QStringLiteral(NUBO_FILEPROVIDER_PLUGIN), context);
}

// Passing nullopt makes readToken report that there is no token. The lock pairs with the one in
// readToken, which may run on another thread.
void ExtensionHost::setToken(std::optional<QString> token) {
    std::lock_guard lock(m_token->mutex);
    m_token->token = std::move(token);
}

void ExtensionHost::setAccount(std::optional<QString> id) {
    auto defaults = SharedConfig::defaults();
    if (id)
        defaults->setValue(QStringLiteral("accountID"), *id);
    else
        defaults->remove(QStringLiteral("accountID"));
    defaults->sync();
}

// Opens a further store on the account's database file, owned by the caller. The path depends on
// XDG_DATA_HOME, so call it only between SetUp and TearDown.
std::unique_ptr<MetadataStore> ExtensionHost::openMirror(const QString &accountID) const {
    return std::make_unique<MetadataStore>(SharedConfig::databaseURL(accountID));
}

namespace {

constexpr int answerTimeoutMs = 20000;

// On timeout the test is marked failed but carries on with a default Answer. For calls that return
// only an optional error, that default reads as "no error", so the recorded failure is the sole
// sign. The box is shared with the callback, so an answer that arrives after the timeout still
// writes to live memory.
template <class Answer> Answer waitFor(const std::shared_ptr<std::optional<Answer>> &box) {
    EXPECT_TRUE(waitUntil([&] { return box->has_value(); }, answerTimeoutMs))
        << "no answer from the extension";
    return box->value_or(Answer{});
}

// Gathers one page.
struct PageObserver : fp::EnumerationObserver {
    // Stays empty until one of the finish methods copies the answer in, so a waiter never takes a
    // half-gathered page for a complete one.
    std::shared_ptr<std::optional<PageAnswer>> box = std::make_shared<std::optional<PageAnswer>>();
    PageAnswer answer;
    void didEnumerate(const fp::ItemList &items) override {
        for (const auto &item : items) {
            answer.ids.append(item->itemIdentifier());
            answer.items.push_back(item);
        }
    }
    void finishEnumerating(const std::optional<fp::Page> &next) override {
        answer.next = next;
        *box = answer;
    }
    void finishEnumeratingWithError(const fp::ProviderError &error) override {
        answer.error = error;
        *box = answer;
    }
};

// Works like PageObserver for one batch of changes: updates and deletions pile up in the answer
// and reach the box only at the end. After an error, the answer still holds what came before it.
struct ChangesObserver : fp::ChangeObserver {
    std::shared_ptr<std::optional<ChangesAnswer>> box = std::make_shared<std::optional<ChangesAnswer>>();
    ChangesAnswer answer;
    void didUpdate(const fp::ItemList &items) override {
        for (const auto &item : items) {
            answer.updated.append(item->itemIdentifier());
            answer.items.push_back(item);
        }
    }
    void didDeleteItems(const QStringList &ids) override { answer.deleted += ids; }
    void finishEnumeratingChanges(const fp::SyncAnchor &anchor, bool more) override {
        answer.anchor = anchor;
        answer.more = more;
        *box = answer;
    }
    void finishEnumeratingWithError(const fp::ProviderError &error) override {
        answer.error = error;
        *box = answer;
    }
};

} // namespace

ItemAnswer ExtensionHost::lookUp(const fp::ItemID &id) {
    auto box = std::make_shared<std::optional<ItemAnswer>>();
    extension->item(id, fp::Request(), [box](fp::ItemRef item, std::optional<fp::ProviderError> error) {
        *box = ItemAnswer{std::move(item), std::move(error)};
    });
    return waitFor(box);
}

FetchAnswer ExtensionHost::fetch(const fp::ItemID &id, std::shared_ptr<fp::Progress> *progress,
                                 const std::function<void(const std::shared_ptr<fp::Progress> &)> &started) {
    auto box = std::make_shared<std::optional<FetchAnswer>>();
    auto fetching = extension->fetchContents(
        id, std::nullopt, fp::Request(),
        [box](std::optional<QString> file, fp::ItemRef item, std::optional<fp::ProviderError> error) {
            *box = FetchAnswer{std::move(file), std::move(item), std::move(error)};
        });
    // Handed out before the wait, so that the caller or the started hook can act on the progress,
    // such as cancelling it, while the fetch may still be running.
    if (progress) *progress = fetching;
    if (started && fetching) started(fetching);
    return waitFor(box);
}

namespace {

// The progress is left null because the callback may run before createItem or modifyItem has
// returned it; create() and modify() fill it in after the wait.
fp::ChangeCompletion changeRecorder(const std::shared_ptr<std::optional<ChangeAnswer>> &box) {
    return [box](fp::ItemRef item, int pending, bool fetchContents, std::optional<fp::ProviderError> error) {
        *box = ChangeAnswer{std::move(item), pending, fetchContents, std::move(error), nullptr};
    };
}

} // namespace

ChangeAnswer ExtensionHost::create(const QString &name, const fp::ItemID &parent, const fp::ContentType &type,
                                   const std::optional<QString> &contents, int options) {
    auto item = std::make_shared<fp::TemplateItem>();
    item->name = name;
    item->parent = parent;
    item->type = type;
    auto box = std::make_shared<std::optional<ChangeAnswer>>();
    auto progress = extension->createItem(item, 0, contents, options, fp::Request(), changeRecorder(box));
    ChangeAnswer answer = waitFor(box);
    answer.progress = progress;
    return answer;
}

ChangeAnswer ExtensionHost::modify(std::shared_ptr<fp::TemplateItem> item, const fp::ItemVersion &base,
                                   int fields, const std::optional<QString> &contents) {
    auto box = std::make_shared<std::optional<ChangeAnswer>>();
    auto progress =
        extension->modifyItem(item, base, fields, contents, 0, fp::Request(), changeRecorder(box));
    ChangeAnswer answer = waitFor(box);
    answer.progress = progress;
    return answer;
}

std::optional<fp::ProviderError> ExtensionHost::remove(const fp::ItemID &id) {
    // The outer optional tells whether the extension has answered, the inner one whether it
    // reported an error. A success is therefore a box that holds an empty optional, which ends the
    // wait.
    auto box = std::make_shared<std::optional<std::optional<fp::ProviderError>>>();
    extension->deleteItem(id, fp::ItemVersion(), 0, fp::Request(),
                          [box](std::optional<fp::ProviderError> error) { *box = std::move(error); });
    return waitFor(box);
}

PageAnswer ExtensionHost::list(const fp::ItemID &container, const fp::Page &page) {
    std::shared_ptr<fp::ItemEnumerator> enumerator;
    // The extension may refuse a container by throwing instead of through the observer. Both ways
    // end up in the answer's error, so tests check a single place.
    try {
        enumerator = extension->enumerator(container, fp::Request());
    } catch (const fp::ProviderError &error) {
        return PageAnswer{{}, {}, std::nullopt, error};
    }
    auto observer = std::make_shared<PageObserver>();
    auto box = observer->box;
    enumerator->enumerateItems(observer, page);
    return waitFor(box);
}

// Reads all pages through one enumerator, feeding each page's next token into the following
// request. It stops at an error or when no next page is given, and a timeout also ends it, since
// the default answer has no next. The between hook runs only when another page follows: three
// pages call it twice. Unlike list(), an exception from enumerator() reaches the caller.
std::vector<PageAnswer> ExtensionHost::listPages(const fp::ItemID &container,
                                                 const std::function<void()> &between) {
    std::vector<PageAnswer> pages;
    const std::shared_ptr<fp::ItemEnumerator> enumerator = extension->enumerator(container, fp::Request());
    fp::Page page = fp::page::initialSortedByName;
    for (;;) {
        auto observer = std::make_shared<PageObserver>();
        auto box = observer->box;
        enumerator->enumerateItems(observer, page);
        pages.push_back(waitFor(box));
        if (pages.back().error || !pages.back().next) break;
        page = *pages.back().next;
        if (between) between();
    }
    enumerator->invalidate();
    return pages;
}

ChangesAnswer ExtensionHost::changes(const fp::ItemID &container, const fp::SyncAnchor &anchor) {
    auto enumerator = extension->enumerator(container, fp::Request());
    auto observer = std::make_shared<ChangesObserver>();
    auto box = observer->box;
    enumerator->enumerateChanges(observer, anchor);
    return waitFor(box);
}

fp::SyncAnchor ExtensionHost::currentAnchor(const fp::ItemID &container) {
    fp::SyncAnchor anchor;
    // There is no wait here: the callback writes to a local by reference, so it has to run before
    // currentSyncAnchor returns. A missing anchor becomes an empty one.
    extension->enumerator(container, fp::Request())->currentSyncAnchor([&](std::optional<fp::SyncAnchor> a) {
        anchor = a.value_or(fp::SyncAnchor());
    });
    return anchor;
}

// Takes the short action name and adds the app's prefix, so tests pass only the part after
// "fileprovider.action.".
std::optional<fp::ProviderError> ExtensionHost::action(const QString &name, const QStringList &ids,
                                                       std::shared_ptr<fp::Progress> *progress) {
    auto box = std::make_shared<std::optional<std::optional<fp::ProviderError>>>();
    auto started =
        extension->performAction(QStringLiteral(NUBO_APP_ID ".fileprovider.action.") + name, ids,
                                 [box](std::optional<fp::ProviderError> error) { *box = std::move(error); });
    if (progress) *progress = started;
    return waitFor(box);
}

ThumbnailAnswer ExtensionHost::thumbnails(const QStringList &ids, std::shared_ptr<fp::Progress> *progress) {
    auto answer = std::make_shared<ThumbnailAnswer>();
    auto started = extension->fetchThumbnails(
        ids, QSize(64, 64),
        [answer](const fp::ItemID &id, std::optional<QByteArray> image,
                 std::optional<fp::ProviderError> error) {
            // Calls are kept in order of arrival, which need not be the order of the ids. An error
            // for a single thumbnail fails the test at once, while the overall error is returned
            // for the test to judge.
            answer->calls.append({id, image});
            if (error) ADD_FAILURE() << "a thumbnail came with an error";
        },
        [answer](std::optional<fp::ProviderError> error) {
            answer->error = error;
            // Set last, because the wait below ends on this flag and the error must be in place by
            // then.
            answer->completed = true;
        });
    if (progress) *progress = started;
    EXPECT_TRUE(waitUntil([&] { return answer->completed; }, answerTimeoutMs));
    return *answer;
}

QString ExtensionHost::localFile(const QString &name, const QByteArray &bytes) {
    const QString path = dir.file(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

void ExtensionHost::settle() {
    // The condition never holds, so this waits the full 100 ms and gives late events time to
    // arrive.
    waitUntil([] { return false; }, 100);
}

// Checks for exactly count new signals, not just at least that many. With before 2 and count 1 it
// waits for a total of 3, settles, and fails if a fourth has come in. With count 0 the first wait
// passes at once and only the settling time can reveal an unwanted signal.
void ExtensionHost::expectChangeSignalsSince(int before, int count) {
    if (before < 0) return; // no session bus
    EXPECT_TRUE(waitUntil([&] { return changeSignals() >= before + count; }, answerTimeoutMs));
    settle();
    EXPECT_EQ(changeSignals(), before + count);
}

// The path is given without the API prefix and must begin with a slash, as it is simply appended
// to "/api/v1".
void ExtensionHost::reply(const QByteArray &method, const QByteArray &path, int status,
                          const QByteArray &body, int times) {
    server.enqueue(method, "/api/v1" + path, testserver::ScriptedReply::json(status, body), times);
}

void ExtensionHost::replyError(const QByteArray &method, const QByteArray &path, int status,
                               const QString &code, int times) {
    reply(method, path, status, errorJSON(code), times);
}

// An empty name falls back to the id, and a parent of nullopt makes a root, as SetUp does.
DriveItem folderItem(const QString &id, const std::optional<QString> &parent, const QString &name) {
    DriveItem item;
    item.id = id;
    item.kind = ItemKind::folder;
    item.name = name.isEmpty() ? id : name;
    item.parentID = parent;
    item.sha256 = QString();
    item.rev = 1;
    return item;
}

DriveItem fileItem(const QString &id, const QString &parent, const QString &name, qint64 rev) {
    DriveItem item;
    item.id = id;
    item.kind = ItemKind::file;
    item.name = name.isEmpty() ? id + QStringLiteral(".txt") : name;
    item.parentID = parent;
    // Size and digest are fixed and not computed from any content; the digest merely has the
    // 64-character length of a SHA-256 in hex. A test that compares real bytes has to set both
    // itself.
    item.size = 3;
    item.sha256 = QString(64, u'a');
    item.rev = rev;
    return item;
}

QByteArray itemJSON(const DriveItem &item) {
    return json::encode(item);
}

QByteArray itemListJSON(const std::vector<DriveItem> &folders, const std::vector<DriveItem> &files) {
    return "{\"folders\":" + json::encode(folders) + ",\"files\":" + json::encode(files) + '}';
}

QByteArray listingJSON(const DriveItem &folder, const std::vector<DriveItem> &children) {
    std::vector<DriveItem> folders;
    std::vector<DriveItem> files;
    // Splits the children into the two arrays of the reply, keeping their relative order within
    // each.
    for (const DriveItem &child : children)
        (child.isFolder() ? folders : files).push_back(child);
    return "{\"folder\":" + itemJSON(folder) + ",\"breadcrumbs\":[],\"folders\":" + json::encode(folders) +
           ",\"files\":" + json::encode(files) + '}';
}

// Describes a client that is up to date: nothing changed, nothing more to fetch, and head equal to
// cursor. The first arg() fills both %1 places, so cursor 7 gives "cursor":7 and "head":7, and the
// second fills %2.
QByteArray emptyChangesJSON(qint64 cursor) {
    return QStringLiteral(
               "{\"items\":[],\"deleted\":[],\"cursor\":%1,\"more\":false,\"head\":%1,\"rootId\":\"%2\"}")
        .arg(cursor)
        .arg(QStringLiteral("root-id"))
        .toUtf8();
}

// The code goes into both fields without JSON escaping, so it must not contain quotes or
// backslashes.
QByteArray errorJSON(const QString &code) {
    return QStringLiteral("{\"error\":\"%1\",\"message\":\"server says %1\"}").arg(code).toUtf8();
}

} // namespace nubo::test
