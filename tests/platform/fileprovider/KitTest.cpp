/*
 * Exercises the file-provider building blocks without a running provider: content types, progress,
 * the local domain manager, errors, the change signal and the application launcher. Most results
 * are read straight after the call, so these tests also fix that handlers and completions run
 * before the call returns. The enumerator tests collect answers in a Gatherer and pass the page it
 * received into the next request. The change signal is the exception: it travels over the session
 * bus, so its test waits on the event loop and skips where no bus is reachable.
 */
#include "platform/BuildConfig.h"
#include "platform/fileprovider/ChangeSignal.h"
#include "platform/fileprovider/ContentType.h"
#include "platform/fileprovider/DomainManager.h"
#include "platform/fileprovider/Progress.h"
#include "platform/fileprovider/ReplicatedExtension.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QFile>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::fp;

namespace {

// The found types are dereferenced without a check, so the test relies on gz and txt being known
// where it runs.
TEST(ContentTypeTest, ExtensionsFolderLinksAndData) {
    const ContentType gz = *ContentType::forFilenameExtension(QStringLiteral("gz"), ContentType::data());
    EXPECT_EQ(gz.name(), QStringLiteral("application/gzip"));
    EXPECT_TRUE(gz.conformsTo(ContentType::data()));
    EXPECT_FALSE(gz.conformsTo(ContentType::folder()));

    // The upper-case extension must find the same kind of type as the lower-case one: lookup
    // ignores case.
    const ContentType text = *ContentType::forFilenameExtension(QStringLiteral("TXT"), ContentType::data());
    EXPECT_TRUE(text.conformsTo(ContentType(QStringLiteral("text/plain"))));

    // An unknown or empty extension gives no value, not a generic data type, so callers have to
    // choose their own fallback.
    EXPECT_FALSE(ContentType::forFilenameExtension(QStringLiteral("zz-unknown"), ContentType::data()));
    EXPECT_FALSE(ContentType::forFilenameExtension(QString(), ContentType::data()));
    // A registered type that does not conform to the asked base is no answer.
    EXPECT_FALSE(ContentType::forFilenameExtension(QStringLiteral("txt"), ContentType::folder()));

    // Conformance has a direction and includes the type itself. A folder is a directory but not
    // data, and a symbolic link is not data either, so a check against data() cannot take one for
    // a regular file.
    EXPECT_TRUE(ContentType::folder().conformsTo(ContentType::directory()));
    EXPECT_FALSE(ContentType::folder().conformsTo(ContentType::data()));
    EXPECT_FALSE(ContentType::symbolicLink().conformsTo(ContentType::data()));
    EXPECT_TRUE(ContentType::symbolicLink().conformsTo(ContentType::symbolicLink()));
    EXPECT_TRUE(ContentType::aliasFile().conformsTo(ContentType::aliasFile()));
    EXPECT_FALSE(ContentType::data().conformsTo(ContentType::aliasFile()));
}

// Setting replaces the count and adding builds on it: 2, then 1 more, gives 3.
TEST(ProgressTest, CountsAndCancelsOnce) {
    Progress progress(5);
    progress.setCompletedUnitCount(2);
    progress.addCompletedUnits(1);
    EXPECT_EQ(progress.completedUnitCount(), 3);
    int calls = 0;
    progress.setCancellationHandler([&] { ++calls; });
    progress.cancel();
    // The second cancel must not run the handler again; the count of 1 below depends on it.
    progress.cancel();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(progress.isCancelled());
    // A handler installed after the cancellation runs at once.
    progress.setCancellationHandler([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

// The observer hears every change of the count, of the file in progress
// (not a file named again) and of its check, and sees the new values when it
// does. The check belongs to the file it was told for.
TEST(ProgressTest, TheObserverHearsTheCountAndTheFileInProgress) {
    Progress progress(100);
    QStringList heard;
    progress.setObserver([&] {
        heard.append(QString::number(progress.completedUnitCount()) + u'@' + progress.fileInProgress() +
                     (progress.isFileChecked() ? QStringLiteral(" checked") : QString()));
    });
    progress.setFileChecked(); // no file yet: nothing to check
    progress.setFileInProgress(QStringLiteral("/tmp/a.part"));
    progress.setCompletedUnitCount(10);
    progress.setFileInProgress(QStringLiteral("/tmp/a.part"));
    progress.addCompletedUnits(5);
    progress.setFileChecked();
    progress.setFileChecked();
    progress.setFileInProgress(QStringLiteral("/tmp/b.part"));
    progress.setFileInProgress(QString());
    // Nine calls give six entries. The silent ones are the check made before there was a file,
    // a.part named a second time and the repeated check. Moving to b.part drops " checked", and
    // clearing the name keeps the count, which leaves "15@".
    EXPECT_EQ(heard, QStringList({QStringLiteral("0@/tmp/a.part"), QStringLiteral("10@/tmp/a.part"),
                                  QStringLiteral("15@/tmp/a.part"), QStringLiteral("15@/tmp/a.part checked"),
                                  QStringLiteral("15@/tmp/b.part"), QStringLiteral("15@")}));
    // An empty function removes the observer, so the change to 20 adds no seventh entry.
    progress.setObserver({});
    progress.setCompletedUnitCount(20);
    EXPECT_EQ(heard.size(), 6);
}

// Gathers what an enumerator answers.
struct Gatherer : EnumerationObserver {
    QStringList ids;
    // Where the enumeration continues; empty after the last page. The tests assert it before using
    // it where a missing page is possible.
    std::optional<Page> next;
    std::optional<ProviderError> error;
    // Counts both kinds of ending, so a test can tell that a request finished exactly once and did
    // not report an error as well as a page.
    int finishes = 0;
    void didEnumerate(const ItemList &items) override {
        for (const auto &item : items)
            ids.append(item->itemIdentifier());
    }
    void finishEnumerating(const std::optional<Page> &page) override {
        next = page;
        ++finishes;
    }
    void finishEnumeratingWithError(const ProviderError &e) override {
        error = e;
        ++finishes;
    }
};

// Three items in pages of two give a, b and then c. Without a planned failure the second page ends
// the set, which shows as an empty next page.
TEST(DomainManagerTest, SetsArePagedAndFailuresComeWherePlanned) {
    test::TempDir dir;
    LocalDomainManager manager(dir.file(QStringLiteral("tmp")));
    manager.setMaterializedItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    manager.setSetEnumeratorFailure(2, std::nullopt);
    auto enumerator = manager.enumeratorForMaterializedItems();
    auto first = std::make_shared<Gatherer>();
    enumerator->enumerateItems(first, page::initialSortedByName);
    EXPECT_EQ(first->ids, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_TRUE(first->next);
    auto second = std::make_shared<Gatherer>();
    enumerator->enumerateItems(second, *first->next);
    EXPECT_EQ(second->ids, QStringList{QStringLiteral("c")});
    EXPECT_FALSE(second->next);

    manager.setPendingItems({QStringLiteral("p"), QStringLiteral("q"), QStringLiteral("r")});
    // Same page size, but now with a failure planned at 1: the first page is served and the second
    // is refused. The enumerator is made after this call, so it starts with the plan in place.
    manager.setSetEnumeratorFailure(2, 1);
    auto failing = manager.enumeratorForPendingItems();
    auto served = std::make_shared<Gatherer>();
    failing->enumerateItems(served, page::initialSortedByName);
    EXPECT_EQ(served->ids.size(), 2);
    auto refused = std::make_shared<Gatherer>();
    // Three items leave one over after the first page, which is why there is a next page to ask
    // for here.
    failing->enumerateItems(refused, *served->next);
    EXPECT_TRUE(refused->ids.isEmpty());
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->finishes, 1);

    // The folder must exist by the time its path is returned. Once an error is set, the same call
    // throws it instead of returning a path.
    EXPECT_TRUE(QFile::exists(manager.temporaryDirectory()));
    manager.setTemporaryDirectoryError(ProviderError::provider(errorCode::cannotSynchronize));
    EXPECT_THROW(manager.temporaryDirectory(), ProviderError);

    std::optional<ProviderError> evictError;
    manager.setEvictionError(ProviderError::provider(errorCode::noSuchItem));
    // The completion writes to a local variable that is checked on the next line, so it has to run
    // before evictItem returns.
    manager.evictItem(QStringLiteral("a"), [&](std::optional<ProviderError> e) { evictError = e; });
    ASSERT_TRUE(evictError);
    EXPECT_EQ(evictError->code(), errorCode::noSuchItem);
    // The request is recorded even though it was answered with an error, so a test can see what
    // was asked for.
    EXPECT_EQ(manager.evictedItems(), QStringList{QStringLiteral("a")});
}

TEST(ProviderErrorTest, CollisionCarriesTheExistingItem) {
    auto existing = std::make_shared<TemplateItem>();
    existing->identifier = QStringLiteral("f1");
    const ProviderError error = ProviderError::collision(existing);
    EXPECT_TRUE(error.is(errorDomain::provider, errorCode::filenameCollision));
    ASSERT_TRUE(error.collidingItem());
    EXPECT_EQ(error.collidingItem()->itemIdentifier(), QStringLiteral("f1"));
    // The literal fixes the numeric value of the code; changing the constant alone fails here.
    EXPECT_TRUE(ProviderError::general(errorCode::userCancelled).is(errorDomain::general, 3072));
}

TEST(ChangeSignalTest, PostedSignalReachesAWatcherOnTheSessionBus) {
    // The watcher has to exist before the post, because D-Bus does not keep signals for listeners
    // that subscribe later. It is given this connection's own unique bus name.
    ChangeSignalWatcher watcher(QDBusConnection::sessionBus().baseService());
    if (!watcher.isListening()) GTEST_SKIP() << "no session bus";
    EXPECT_TRUE(changeSignal::post());
    EXPECT_TRUE(test::waitUntil([&] { return watcher.count() == 1; }));
    EXPECT_EQ(changeSignal::interfaceName(), QStringLiteral(NUBO_APP_ID));
}

TEST(AppLauncherTest, RefusesRelativeMissingAndNonExecutablePrograms) {
    test::TempDir dir;
    const QString plain = dir.file(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Three different reasons to refuse: a bare name, even one a shell would find on its search
    // path; a path with nothing there; and an existing file without execute permission.
    for (const QString &path : {QStringLiteral("sh"), dir.file(QStringLiteral("missing")), plain}) {
        std::optional<ProviderError> error;
        bool called = false;
        InstalledAppLauncher(path).openApplication(true, [&](std::optional<ProviderError> e) {
            called = true;
            error = e;
        });
        // Checked apart from the error, so that a completion that never ran is not mistaken for a
        // launch that succeeded.
        EXPECT_TRUE(called);
        EXPECT_TRUE(error) << qPrintable(path);
    }
}

} // namespace
