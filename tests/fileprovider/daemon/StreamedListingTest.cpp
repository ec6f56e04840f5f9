// A folder opened while it is being listed: the daemon's file system, mounted
// in this process over an extension whose listing pages the test hands out
// one at a time, read with plain getdents calls from other threads.
#include "fileprovider/daemon/DriveFilesystem.h"
#include "tests/fileprovider/daemon/DaemonFixture.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace nubo::test {
namespace {

using namespace fp::errorCode;

struct PageCall {
    std::shared_ptr<fp::EnumerationObserver> observer;
    fp::Page page;
};

// Keeps every page asked for until the test answers it.
class HeldEnumerator : public fp::ItemEnumerator {
public:
    explicit HeldEnumerator(std::shared_ptr<std::vector<PageCall>> calls)
        : m_calls(std::move(calls)) {}
    void enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, const fp::Page &page) override {
        m_calls->push_back({std::move(observer), page});
    }

private:
    std::shared_ptr<std::vector<PageCall>> m_calls;
};

// An extension that only lists: the top folder through a HeldEnumerator.
class ListingExtension : public fp::ReplicatedExtension {
public:
    std::shared_ptr<std::vector<PageCall>> calls = std::make_shared<std::vector<PageCall>>();

    void invalidate() override {}
    std::shared_ptr<fp::Progress> item(const fp::ItemID &identifier, const fp::Request &,
                                       fp::ItemCompletion completion) override {
        auto root = std::make_shared<fp::TemplateItem>();
        root->identifier = identifier;
        root->type = fp::ContentType::folder();
        completion(root, std::nullopt);
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::Progress> fetchContents(const fp::ItemID &, const std::optional<fp::ItemVersion> &,
                                                const fp::Request &,
                                                fp::FetchCompletion completion) override {
        completion(std::nullopt, nullptr, unsupported());
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::Progress> createItem(fp::ItemRef, int, const std::optional<QString> &, int,
                                             const fp::Request &, fp::ChangeCompletion completion) override {
        completion(nullptr, 0, false, unsupported());
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::Progress> modifyItem(fp::ItemRef, const fp::ItemVersion &, int,
                                             const std::optional<QString> &, int, const fp::Request &,
                                             fp::ChangeCompletion completion) override {
        completion(nullptr, 0, false, unsupported());
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::Progress> deleteItem(const fp::ItemID &, const fp::ItemVersion &, int,
                                             const fp::Request &, fp::ErrorCompletion completion) override {
        completion(unsupported());
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::ItemEnumerator> enumerator(const fp::ItemID &container,
                                                   const fp::Request &) override {
        if (container == fp::containers::workingSet)
            return std::make_shared<fp::ListEnumerator>(fp::ItemList());
        return std::make_shared<HeldEnumerator>(calls);
    }
    void materializedItemsDidChange(std::function<void()> completion) override { completion(); }
    void pendingItemsDidChange(std::function<void()> completion) override { completion(); }
    std::shared_ptr<fp::Progress> fetchThumbnails(const QStringList &, QSize, fp::ThumbnailHandler,
                                                  fp::ErrorCompletion completion) override {
        completion(unsupported());
        return std::make_shared<fp::Progress>();
    }
    std::shared_ptr<fp::Progress> performAction(const QString &, const QStringList &,
                                                fp::ErrorCompletion completion) override {
        completion(unsupported());
        return std::make_shared<fp::Progress>();
    }

private:
    static fp::ProviderError unsupported() { return fp::ProviderError::general(featureUnsupported); }
};

// A thread that opens a folder and reads it with getdents until its end (or
// `reads` calls), recording what each call gave. A thread still blocked when
// its test ends (a failed expectation) is let go; the stop of the mount at
// the test's end frees it.
class Reader {
public:
    explicit Reader(const QString &folder, int reads = -1)
        : m_state(std::make_shared<State>()) {
        m_thread = std::thread(
            [state = m_state, path = QFile::encodeName(folder), reads] { run(*state, path, reads); });
    }
    ~Reader() {
        if (m_state->done)
            m_thread.join();
        else
            m_thread.detach();
    }

    bool opened() const { return m_state->opened; }
    bool done() const { return m_state->done; }
    int error() const { return m_state->error; }
    bool ended() const { return m_state->ended; }
    // The names read so far, "." and ".." left out.
    QStringList names() const {
        const std::lock_guard lock(m_state->mutex);
        return m_state->names;
    }

private:
    struct State {
        std::mutex mutex;
        QStringList names;
        std::atomic<bool> opened = false;
        std::atomic<bool> done = false;
        std::atomic<bool> ended = false;
        std::atomic<int> error = 0;
    };

    static void run(State &state, const QByteArray &path, int reads) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            state.error = errno;
            state.done = true;
            return;
        }
        state.opened = true;
        std::vector<char> buffer(64 * 1024);
        for (int read = 0; read != reads; ++read) {
            const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
            if (got <= 0) {
                state.error = got < 0 ? errno : 0;
                state.ended = got == 0;
                break;
            }
            const std::lock_guard lock(state.mutex);
            for (long at = 0; at < got;) {
                // struct linux_dirent64: inode, offset, record length, type, name.
                const char *record = buffer.data() + at;
                unsigned short length = 0;
                std::memcpy(&length, record + 16, sizeof length);
                const QString name = QFile::decodeName(record + 19);
                if (name != QStringLiteral(".") && name != QStringLiteral("..")) state.names.append(name);
                at += length;
            }
        }
        ::close(fd);
        state.done = true;
    }

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// A stat of a name in the folder, on its own thread.
class Statter {
public:
    explicit Statter(const QString &path)
        : m_state(std::make_shared<State>()) {
        m_thread = std::thread([state = m_state, native = QFile::encodeName(path)] {
            struct stat info {};
            state->result = ::stat(native.constData(), &info) == 0 ? 0 : errno;
            state->done = true;
        });
    }
    ~Statter() {
        if (m_state->done)
            m_thread.join();
        else
            m_thread.detach();
    }
    bool done() const { return m_state->done; }
    int result() const { return m_state->result; }

private:
    struct State {
        std::atomic<bool> done = false;
        std::atomic<int> result = -1;
    };
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

fp::ItemRef fileItem(int number) {
    auto item = std::make_shared<fp::TemplateItem>();
    item->identifier = QStringLiteral("f%1").arg(number);
    // Names in the opposite of their sorted order: the pages' order shows.
    item->name = QStringLiteral("n%1").arg(9999 - number, 4, 10, QLatin1Char('0'));
    item->type = fp::ContentType::data();
    return item;
}

QStringList namesOf(const fp::ItemList &items) {
    QStringList names;
    for (const fp::ItemRef &item : items)
        names.append(item->filename());
    return names;
}

class StreamedListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::optional<QString> reason = fuseUnavailable()) GTEST_SKIP() << reason->toStdString();
        fphost::DriveFilesystem::Config config;
        config.domain = {QStringLiteral("streamed"), QStringLiteral("Streamed")};
        config.mountPoint = dir.file(QStringLiteral("mnt/Nubo"));
        config.cacheFolder = dir.file(QStringLiteral("cache"));
        config.dirtyFolder = dir.file(QStringLiteral("dirty"));
        fs = std::make_unique<fphost::DriveFilesystem>(config);
        fs->setExtension(extension);
        fs->mount();
    }
    void TearDown() override {
        if (fs) stop();
    }

    void stop() {
        bool done = false;
        auto unmount = [](fphost::DriveFilesystem *filesystem) -> QCoro::Task<void> {
            co_await filesystem->unmount(false);
        };
        auto running = flagWhenDone(unmount(fs.get()), &done);
        EXPECT_TRUE(waitUntil([&] { return done; }));
        fs.reset();
    }

    std::vector<PageCall> &calls() { return *extension->calls; }
    // Waits until the listing asked for its page number `index` (from 0).
    bool asked(size_t index) {
        return waitUntil([&] { return calls().size() > index; });
    }
    // Answers page `index` with `items`, the last one when `last`.
    void serve(size_t index, const fp::ItemList &items, bool last) {
        const PageCall call = calls().at(index);
        call.observer->didEnumerate(items);
        call.observer->finishEnumerating(
            last ? std::nullopt : std::optional<fp::Page>(QByteArray::number(qint64(index + 1))));
    }
    void fail(size_t index, int code) {
        calls().at(index).observer->finishEnumeratingWithError(fp::ProviderError::provider(code));
    }
    QString top() const { return fs->config().mountPoint; }

    TempDir dir;
    std::shared_ptr<ListingExtension> extension = std::make_shared<ListingExtension>();
    std::unique_ptr<fphost::DriveFilesystem> fs;
};

// Each page shows in the open folder as it comes, in the pages' order, before
// the next one is asked for; the end shows only once the last page is in;
// and a listed folder is shown from what was listed, without asking again.
TEST_F(StreamedListingTest, AnOpenFolderShowsEachPageAsItComes) {
    struct Case {
        const char *name;
        std::vector<int> pages; // items per page
    };
    const Case cases[] = {
        {"an empty folder", {0}},
        {"one page", {3}},
        {"three pages", {4, 4, 1}},
        {"an empty page between", {2, 0, 2}},
        {"pages larger than one read", {1500, 1500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        extension = std::make_shared<ListingExtension>();
        TearDown();
        SetUp();
        Reader reader(top());
        ASSERT_TRUE(asked(0));
        QStringList expected;
        int next = 0;
        for (size_t page = 0; page < c.pages.size(); ++page) {
            const bool last = page + 1 == c.pages.size();
            // The folder opens with the first page, and nothing shows before it.
            if (page == 0) {
                settle();
                EXPECT_FALSE(reader.opened());
            }
            fp::ItemList items;
            for (int i = 0; i < c.pages[page]; ++i)
                items.push_back(fileItem(next++));
            expected += namesOf(items);
            serve(page, items, last);
            if (last) break;
            ASSERT_TRUE(asked(page + 1));
            ASSERT_TRUE(waitUntil([&] { return reader.names().size() == expected.size(); }));
            settle();
            EXPECT_EQ(reader.names(), expected);
            EXPECT_FALSE(reader.done());
        }
        ASSERT_TRUE(waitUntil([&] { return reader.done(); }));
        EXPECT_TRUE(reader.ended());
        EXPECT_EQ(reader.error(), 0);
        EXPECT_EQ(reader.names(), expected);

        const size_t pagesAsked = calls().size();
        Reader again(top());
        ASSERT_TRUE(waitUntil([&] { return again.done(); }));
        EXPECT_EQ(again.error(), 0);
        QStringList sorted = expected;
        sorted.sort();
        EXPECT_EQ(again.names(), sorted);
        EXPECT_EQ(calls().size(), pagesAsked);
    }
}

// A listing that fails: a folder that showed nothing fails to open, one that
// showed a page fails its next read, both with the error's errno; the folder
// is not taken as listed, so opening it again lists it again.
TEST_F(StreamedListingTest, AFailedListingFailsWhatWaitsAndIsListedAgain) {
    struct Case {
        const char *name;
        size_t failedPage;
        int code;
        int expected;
    };
    const Case cases[] = {
        {"before the first page", 0, serverUnreachable, EHOSTUNREACH},
        {"after the first page", 1, serverUnreachable, EHOSTUNREACH},
        {"after two pages", 2, noSuchItem, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        extension = std::make_shared<ListingExtension>();
        TearDown();
        SetUp();
        Reader reader(top());
        QStringList shown;
        for (size_t page = 0; page < c.failedPage; ++page) {
            ASSERT_TRUE(asked(page));
            const fp::ItemList items{fileItem(int(2 * page)), fileItem(int(2 * page + 1))};
            shown += namesOf(items);
            serve(page, items, false);
        }
        ASSERT_TRUE(asked(c.failedPage));
        ASSERT_TRUE(waitUntil([&] { return reader.names().size() == shown.size(); }));
        fail(c.failedPage, c.code);
        ASSERT_TRUE(waitUntil([&] { return reader.done(); }));
        EXPECT_EQ(reader.opened(), c.failedPage > 0);
        EXPECT_EQ(reader.error(), c.expected);
        EXPECT_FALSE(reader.ended());
        EXPECT_EQ(reader.names(), shown);

        // Listed anew, from its first page.
        const size_t before = calls().size();
        Reader again(top());
        ASSERT_TRUE(asked(before));
        EXPECT_EQ(calls().at(before).page, fp::page::initialSortedByName);
        serve(before, {fileItem(7)}, true);
        ASSERT_TRUE(waitUntil([&] { return again.done(); }));
        EXPECT_EQ(again.error(), 0);
        EXPECT_EQ(again.names(), QStringList{fileItem(7)->filename()});
    }
}

// A folder opened while a listing runs follows that listing: it opens at
// once with the pages in so far, and ends with all of them. A handle closed
// while the listing goes on is left out of it. (Reads of one folder reach
// the daemon one at a time: the kernel holds the folder while a read waits.)
TEST_F(StreamedListingTest, HandlesOpenedDuringOneListingFollowIt) {
    Reader first(top());
    ASSERT_TRUE(asked(0));
    const fp::ItemList one{fileItem(0), fileItem(1)};
    serve(0, one, false);
    ASSERT_TRUE(asked(1));
    ASSERT_TRUE(waitUntil([&] { return first.names() == namesOf(one); }));
    Reader second(top());
    Reader closed(top(), 0);
    ASSERT_TRUE(waitUntil([&] { return second.opened() && closed.done(); }));
    EXPECT_EQ(closed.error(), 0);
    const fp::ItemList two{fileItem(2), fileItem(3)};
    serve(1, two, false);
    ASSERT_TRUE(asked(2));
    const fp::ItemList three{fileItem(4)};
    serve(2, three, true);
    const QStringList all = namesOf(one) + namesOf(two) + namesOf(three);
    for (const Reader *reader : {&first, &second}) {
        ASSERT_TRUE(waitUntil([&] { return reader->done(); }));
        EXPECT_TRUE(reader->ended());
        EXPECT_EQ(reader->names(), all);
    }
    // One listing served them all.
    EXPECT_EQ(calls().size(), 3u);
}

// A lookup in a folder being listed is answered once the listing ends: a
// name of a later page is found, a name of no page is not.
TEST_F(StreamedListingTest, ALookupDuringAListingIsAnsweredAtItsEnd) {
    Reader reader(top());
    ASSERT_TRUE(asked(0));
    Statter found(top() + u'/' + fileItem(1)->filename());
    Statter missing(top() + QStringLiteral("/absent"));
    serve(0, {fileItem(0)}, false);
    ASSERT_TRUE(asked(1));
    settle();
    EXPECT_FALSE(found.done());
    EXPECT_FALSE(missing.done());
    serve(1, {fileItem(1)}, true);
    ASSERT_TRUE(waitUntil([&] { return found.done() && missing.done() && reader.done(); }));
    EXPECT_EQ(found.result(), 0);
    EXPECT_EQ(missing.result(), ENOENT);
    EXPECT_EQ(reader.names(), namesOf({fileItem(0), fileItem(1)}));
}

// Stopping while an opendir or a readdir waits for the listing answers it
// with an error at once, and the stop ends.
TEST_F(StreamedListingTest, StoppingAnswersWhatWaitsForAListing) {
    for (const bool afterFirstPage : {false, true}) {
        SCOPED_TRACE(afterFirstPage ? "a read waits" : "the open waits");
        extension = std::make_shared<ListingExtension>();
        TearDown();
        SetUp();
        Reader reader(top());
        ASSERT_TRUE(asked(0));
        if (afterFirstPage) {
            serve(0, {fileItem(0)}, false);
            ASSERT_TRUE(asked(1));
            ASSERT_TRUE(waitUntil([&] { return reader.names().size() == 1; }));
        }
        stop();
        ASSERT_TRUE(waitUntil([&] { return reader.done(); }));
        EXPECT_EQ(reader.opened(), afterFirstPage);
        EXPECT_NE(reader.error(), 0);
        EXPECT_FALSE(reader.ended());
    }
}

} // namespace
} // namespace nubo::test
