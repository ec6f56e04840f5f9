// The extension against the stateful test drive and a mirror that the
// application's process writes too.
#include "tests/fileprovider/DriveHost.h"

#include "core/sharedconfig/SharedConfig.h"

#include <QFile>
#include <QProcess>

namespace nubo::test {
namespace {

class SharedMirrorTest : public DriveHost {
protected:
    fp::SyncAnchor anchorNow() { return currentAnchor(fp::containers::workingSet); }
};

TEST_F(SharedMirrorTest, EnumerationsPullTheChangeFeedIntoTheMirror) {
    const QString a = routes->addFile(QStringLiteral("a.txt"), "a");
    ASSERT_FALSE(lookUp(fp::containers::root).error); // learns the root
    const fp::SyncAnchor before = anchorNow();
    const QString b = routes->addFile(QStringLiteral("b.txt"), "bb");
    const int signalsBefore = changeSignals();

    const PageAnswer working = list(fp::containers::workingSet);
    ASSERT_FALSE(working.error);
    EXPECT_TRUE(working.ids.contains(a));
    EXPECT_TRUE(working.ids.contains(b));
    const ChangesAnswer changed = changes(fp::containers::workingSet, before);
    EXPECT_TRUE(changed.updated.contains(b));
    EXPECT_FALSE(changed.more);
    // The application hears of what a pull brought, once; a pull that finds
    // nothing new says nothing.
    expectChangeSignalsSince(signalsBefore, 1);

    // A change made on the server reaches the next change batch.
    const fp::SyncAnchor after = *changed.anchor;
    const QString c = routes->addFile(QStringLiteral("c.txt"), "c");
    const ChangesAnswer next = changes(fp::containers::root, after);
    EXPECT_EQ(next.updated, QStringList{c});
    expectChangeSignalsSince(signalsBefore, 2);
    const PageAnswer top = list(fp::containers::root);
    EXPECT_EQ(top.ids, (QStringList{a, b, c}));
}

TEST_F(SharedMirrorTest, WritesOfAnotherProcessReachTheChangeEnumeration) {
    ASSERT_FALSE(lookUp(fp::containers::root).error);
    mirror().upsert(
        {fileItem(QStringLiteral("gone0"), driveRoot()), fileItem(QStringLiteral("gone1"), driveRoot())});
    const fp::SyncAnchor before = anchorNow();

    QProcess other;
    other.start(QStringLiteral(NUBO_STORE_HELPER),
                {QStringLiteral("stamp"), SharedConfig::databaseURL(account), QStringLiteral("gone"),
                 QStringLiteral("2")});
    ASSERT_TRUE(other.waitForReadyRead(30000));
    other.write("go\n");
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(30000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().constData();

    const ChangesAnswer changed = changes(fp::containers::workingSet, before);
    ASSERT_FALSE(changed.error);
    EXPECT_EQ(changed.deleted, (QStringList{QStringLiteral("gone0"), QStringLiteral("gone1")}));
    EXPECT_FALSE(lookUp(QStringLiteral("gone0")).item);
}

// Two fetches of one version at once share the partial file's name: they
// run one after the other and both hand over the whole contents.
TEST_F(SharedMirrorTest, ConcurrentFetchesOfOneVersionBothSucceed) {
    const QByteArray bytes(300000, 'z');
    const QString id = routes->addFile(QStringLiteral("big.bin"), bytes);
    ASSERT_FALSE(lookUp(id).error);
    auto first = std::make_shared<std::optional<FetchAnswer>>();
    auto second = std::make_shared<std::optional<FetchAnswer>>();
    for (const auto &box : {first, second}) {
        extension->fetchContents(
            id, std::nullopt, fp::Request(),
            [box](std::optional<QString> file, fp::ItemRef item, std::optional<fp::ProviderError> e) {
                *box = FetchAnswer{std::move(file), std::move(item), std::move(e)};
            });
    }
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }, 20000));
    for (const auto &box : {first, second}) {
        ASSERT_FALSE((*box)->error) << (*box)->error->what();
        QFile file(*(*box)->file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
    EXPECT_NE((*first)->file, (*second)->file);
}

} // namespace
} // namespace nubo::test
