/*
 * Checks the GNOME Shell search provider with real D-Bus calls on a private bus. The fixture fills
 * a metadata store with a small tree, signs the model in and runs the indexer, so that the search
 * index has content before a provider is published. Queries then read that index, while activating
 * a result calls back into the model to reveal the item. The last test covers which process role
 * may hold the bus name when several ask for it.
 */
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/model/Navigator.h"
#include "app/model/SearchIndex.h"
#include "app/model/SearchProvider.h"
#include "app/model/SpotlightIndexer.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "platform/BuildConfig.h"
#include "tests/app/support/AppTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingReply>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Only the root passes no parent.
DriveItem entry(const char *id, std::optional<QString> parent, const char *name, ItemKind kind = ItemKind::file) {
    DriveItem item;
    item.id = QString::fromUtf8(id);
    item.name = QString::fromUtf8(name);
    item.kind = kind;
    item.parentID = std::move(parent);
    item.rev = 1;
    return item;
}

// Calls the provider the way GNOME Shell does, through the bus daemon.
template <class... Reply>
QDBusPendingReply<Reply...> callProvider(QDBusConnection bus, const QString &method, const QVariantList &arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(SearchProvider::serviceName(), SearchProvider::objectPath(),
                                                       QStringLiteral("org.gnome.Shell.SearchProvider2"), method);
    call.setArguments(arguments);
    // The provider lives in this same thread, so a blocking call would stop the event loop that
    // has to serve it. The call is sent asynchronously and waitUntil lets events run until the
    // reply arrives.
    QDBusPendingReply<Reply...> reply = bus.asyncCall(call);
    waitUntil([&] { return reply.isFinished(); });
    return reply;
}

class SearchProviderTest : public ::testing::Test {
protected:
    SearchProviderTest() {
        // The default locale belongs to the whole process, so the destructor sets it back to C for
        // the tests that follow.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // The tree is root > Docs > two files. The root has an empty name, which the descriptions
        // below show as « Nubo ».
        store->upsert({entry("root", std::nullopt, "", ItemKind::folder),
                       entry("D", QStringLiteral("root"), "Docs", ItemKind::folder),
                       entry("R", QStringLiteral("D"), "Rapport annuel.pdf"), entry("N", QStringLiteral("D"), "notes.txt")});
        // Records which item is the root of the tree.
        store->setMeta(QStringLiteral("root"), QStringLiteral("root"));
        model->setStore(store);
        model->setPhase(AppModel::Phase::signedIn);
        // Indexing follows this setting, so it is turned on before the run. blockOn then holds the
        // constructor until the run has finished, and the tests can query at once.
        model->settings()->setSpotlightIndex(true);
        blockOn(model->spotlight()->run(model.get()));
    }
    ~SearchProviderTest() override { QLocale::setDefault(QLocale::c()); }

    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
    QStringList launched;
    // The provider owns the application's name: on a bus of the test's own.
    PrivateBus bus;
};

TEST_F(SearchProviderTest, TheDesktopSearchFindsDescribesAndOpensItems) {
    if (!bus.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(bus.unavailable());
    // The first callback handles an activated result, the second a search handed over to the
    // application. Both use the fixture, which outlives this local provider.
    SearchProvider provider(
        model->environment().searchIndex, [this](const QString &id) { model->reveal(id); },
        [this](const QStringList &terms) { launched = terms; });
    // The provider gets a named connection of its own, apart from the one the calls are made on,
    // so the messages really cross the bus daemon.
    ASSERT_TRUE(provider.publish(bus.connection(QStringLiteral("provider"))));

    const auto initial = callProvider<QStringList>(bus.connection(), QStringLiteral("GetInitialResultSet"),
                                                   {QStringList{QStringLiteral("rap")}});
    ASSERT_TRUE(initial.isValid()) << qPrintable(initial.error().message());
    // "rap" finds « Rapport annuel.pdf »: the start of a word is enough, and case does not matter.
    EXPECT_EQ(initial.value(), QStringList{QStringLiteral("R")});
    // Quotes, operators and nothing at all are only text: no error, at worst no result.
    for (const QStringList &terms : {QStringList{QStringLiteral("\"NEAR(")}, QStringList{QStringLiteral("-")},
                                     QStringList{}, QStringList{QStringLiteral("*"), QStringLiteral(":")}}) {
        const auto odd = callProvider<QStringList>(bus.connection(), QStringLiteral("GetInitialResultSet"), {terms});
        ASSERT_TRUE(odd.isValid()) << qPrintable(odd.error().message());
        EXPECT_TRUE(odd.value().isEmpty());
    }

    // A narrowed search looks only among the ids of the earlier result: of R and N, "not" keeps N,
    // named notes.txt.
    const auto narrowed = callProvider<QStringList>(
        bus.connection(), QStringLiteral("GetSubsearchResultSet"),
        {QStringList{QStringLiteral("R"), QStringLiteral("N")}, QStringList{QStringLiteral("not")}});
    ASSERT_TRUE(narrowed.isValid());
    EXPECT_EQ(narrowed.value(), QStringList{QStringLiteral("N")});

    const auto metas = callProvider<QList<QVariantMap>>(
        bus.connection(), QStringLiteral("GetResultMetas"),
        {QStringList{QStringLiteral("R"), QStringLiteral("inconnu"), QStringLiteral("D")}});
    ASSERT_TRUE(metas.isValid()) << qPrintable(metas.error().message());
    ASSERT_EQ(metas.value().size(), 2); // the unknown id is left out
    // The entries follow the order of the ids asked for, so with the unknown one gone, index 0 is
    // R and index 1 is D.
    const QVariantMap report = metas.value()[0];
    EXPECT_EQ(report.value(QStringLiteral("id")).toString(), QStringLiteral("R"));
    EXPECT_EQ(readText(report.value(QStringLiteral("name")).toString()), QStringLiteral("Rapport annuel.pdf"));
    // The description is the path of the containing folders without the item itself: R lies in
    // Docs under the root, while D has just the root above it.
    EXPECT_EQ(readText(report.value(QStringLiteral("description")).toString()), QStringLiteral("Nubo › Docs"));
    EXPECT_EQ(report.value(QStringLiteral("gicon")).toString(), QStringLiteral("application-pdf"));
    EXPECT_EQ(metas.value()[1].value(QStringLiteral("gicon")).toString(), QStringLiteral("inode-directory"));
    EXPECT_EQ(readText(metas.value()[1].value(QStringLiteral("description")).toString()), QStringLiteral("Nubo"));

    // Activating a result reveals the item in the main window.
    const auto activated = callProvider<>(bus.connection(), QStringLiteral("ActivateResult"),
                                          {QStringLiteral("R"), QStringList{QStringLiteral("rap")}, 0u});
    ASSERT_TRUE(activated.isValid()) << qPrintable(activated.error().message());
    // Revealing a file opens its parent folder and selects the file there, then brings up the
    // window once.
    EXPECT_EQ(model->nav()->folderID(), QStringLiteral("D"));
    EXPECT_EQ(model->nav()->selection(), QSet<QString>{QStringLiteral("R")});
    EXPECT_EQ(env.windows->shown, 1);

    const auto launchedSearch = callProvider<>(bus.connection(), QStringLiteral("LaunchSearch"),
                                               {QStringList{QStringLiteral("rap")}, 0u});
    ASSERT_TRUE(launchedSearch.isValid());
    EXPECT_EQ(launched, QStringList{QStringLiteral("rap")});
}

TEST_F(SearchProviderTest, TheApplicationTakesTheNameFromTheSearchProviderMode) {
    if (!bus.unavailable().isEmpty()) GTEST_SKIP() << qPrintable(bus.unavailable());
    // The bus gives a name to a connection, not to an object, so each competing provider needs its
    // own.
    QDBusConnection helperConnection = bus.connection(QStringLiteral("helper"));
    QDBusConnection appConnection = bus.connection(QStringLiteral("application"));
    // No result is activated in this test, so both callbacks can be empty.
    SearchProvider helper(model->environment().searchIndex, {}, {});
    SearchProvider app(model->environment().searchIndex, {}, {});
    ASSERT_TRUE(helper.publish(helperConnection, SearchProvider::Owner::helper));
    // A second helper gets nothing while one serves.
    SearchProvider another(model->environment().searchIndex, {}, {});
    // The helper role does not take the name from another helper; only the application role does
    // so below.
    EXPECT_FALSE(another.publish(bus.connection(QStringLiteral("another")), SearchProvider::Owner::helper));

    // Created before the application publishes, or the signal could be missed.
    QSignalSpy lost(&helper, &SearchProvider::nameLost);
    EXPECT_TRUE(app.publish(appConnection, SearchProvider::Owner::application));
    // The loss is reported through the bus, so it arrives after publish has returned and has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return lost.count() == 1; }));
    // Asks the daemon itself who owns the name and compares the answer with the unique name of the
    // application's connection.
    EXPECT_EQ(appConnection.interface()->serviceOwner(SearchProvider::serviceName()).value(),
              appConnection.baseService());
}

} // namespace
