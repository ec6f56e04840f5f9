// Dragged items: the reference's wire form both ways, what a drag offers to
// this process and to others (local copies made only when another program
// asks, within a bounded wait), and the one drop handler: moves from this
// process, uploads from elsewhere, and what it refuses.

#include "app/browser/ItemDrag.h"
#include "tests/app/actions/ActionsFixture.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace nubo;
using namespace nubo::test;

namespace {

DriveItem itemOf(const QString &id, ItemKind kind, bool trashed = false) {
    DriveItem item;
    item.id = id;
    item.kind = kind;
    item.name = id + QStringLiteral(".txt");
    item.parentID = QStringLiteral("parent");
    if (trashed) item.trashedAt = Date::fromSeconds(1);
    return item;
}

QMimeData *foreignData(const QByteArray &refs, const QList<QUrl> &urls, const QString &text = {}) {
    auto *data = new QMimeData;
    if (!refs.isNull()) data->setData(itemDragType(), refs);
    if (!urls.isEmpty()) data->setUrls(urls);
    if (!text.isEmpty()) data->setText(text);
    return data;
}

} // namespace

TEST(ItemRefTest, TheWireFormBothWays) {
    EXPECT_EQ(itemDragType(), QStringLiteral("application/x-org.nubo.Nubo.item"));
    EXPECT_EQ(ItemRef{QStringLiteral("abc")}.wireForm(), QByteArray(R"({"id":"abc"})"));
    // Quotes, backslashes, line breaks and other scripts survive one line.
    const QString odd = QStringLiteral("a\"b\\c\nd é 𝄞");
    const QByteArray wire = ItemRef{odd}.wireForm();
    EXPECT_FALSE(wire.contains('\n'));
    EXPECT_EQ(ItemRef::fromWireForm(wire), std::optional<ItemRef>(ItemRef{odd}));

    const struct {
        const char *wire;
        std::optional<QString> id;
    } cases[] = {
        {R"({"id":"x1"})", QStringLiteral("x1")},
        {R"({"id":"x1","name":"ignoré","n":3})", QStringLiteral("x1")},
        {R"(  {"id" : "x1"}  )", QStringLiteral("x1")},
        {R"({"id":3})", std::nullopt},
        {R"({"id":null})", std::nullopt},
        {R"({"ID":"x1"})", std::nullopt},
        {R"({"id":"a\u0000b"})", std::nullopt},
        {R"(["x1"])", std::nullopt},
        {R"("x1")", std::nullopt},
        {R"({"id":"x1")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<ItemRef> ref = ItemRef::fromWireForm(c.wire);
        EXPECT_EQ(ref ? std::optional<QString>(ref->id) : std::nullopt, c.id) << c.wire;
    }

    // Several references, one per line; the lines that do not decode are skipped.
    const std::vector<ItemRef> refs{{QStringLiteral("a")}, {QStringLiteral("b")}};
    EXPECT_EQ(ItemRef::wireLines(refs), QByteArray("{\"id\":\"a\"}\n{\"id\":\"b\"}"));
    EXPECT_EQ(ItemRef::fromWireLines(ItemRef::wireLines(refs)), refs);
    const QByteArray mixed = "{\"id\":\"a\"}\r\nnot json\n\n{\"id\":7}\n{\"id\":\"c\"}\n";
    EXPECT_EQ(ItemRef::fromWireLines(mixed), (std::vector<ItemRef>{{QStringLiteral("a")}, {QStringLiteral("c")}}));
}

TEST(ItemDragDataTest, FilesOfferTheirCopiesOnlyWhileLive) {
    const struct {
        std::vector<DriveItem> items;
        QStringList formats;
    } cases[] = {
        {{itemOf(QStringLiteral("f"), ItemKind::file)}, {itemDragType(), uriListType()}},
        {{itemOf(QStringLiteral("d"), ItemKind::folder)}, {itemDragType()}},
        {{itemOf(QStringLiteral("t"), ItemKind::file, true)}, {itemDragType()}},
        {{itemOf(QStringLiteral("d"), ItemKind::folder), itemOf(QStringLiteral("f"), ItemKind::file)},
         {itemDragType(), uriListType()}},
    };
    for (const auto &c : cases) {
        ItemDragData data(nullptr, c.items);
        EXPECT_EQ(data.formats(), c.formats) << c.items.size();
        EXPECT_EQ(data.hasUrls(), c.formats.contains(uriListType()));
        std::vector<ItemRef> refs;
        for (const DriveItem &item : c.items)
            refs.push_back({item.id});
        // The references are there at once, and asking for them copies nothing.
        EXPECT_EQ(ItemRef::fromWireLines(data.data(itemDragType())), refs);
        EXPECT_FALSE(data.copiesStarted());
    }
}

namespace {

class DropTest : public ActionsTest {
protected:
    ~DropTest() override { ItemDragData::setCopyWaitSeconds(-1); }

    // The queued work of a drop.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    std::optional<QString> parentOf(const QString &id) const {
        const std::optional<DriveItem> item = model->item(id);
        return item ? item->parentID : std::nullopt;
    }
    std::vector<Transfer> uploads() const {
        std::vector<Transfer> found;
        for (const Transfer &t : transferRows())
            if (t.direction == TransferDirection::upload) found.push_back(t);
        return found;
    }
};

} // namespace

TEST_F(DropTest, AnotherProgramGetsLocalCopiesOfTheFilesOnlyWhenItAsks) {
    startSession();
    const DriveItem file = pulled(server.core.addFile(QStringLiteral("note.txt"), "le contenu"));
    const DriveItem folder = pulled(server.core.addFolder(QStringLiteral("Dossier")));

    ItemDragData data(model.get(), {folder, file});
    EXPECT_FALSE(data.copiesStarted());
    const QList<QUrl> urls = data.urls();
    EXPECT_TRUE(data.copiesStarted());
    ASSERT_EQ(urls.size(), 1);
    ASSERT_TRUE(urls[0].isLocalFile());
    EXPECT_EQ(QFileInfo(urls[0].toLocalFile()).fileName(), QStringLiteral("note.txt"));
    EXPECT_EQ(readFile(urls[0].toLocalFile()), "le contenu");
    // The text form another program reads, asked again: the same copy.
    EXPECT_EQ(data.data(uriListType()), urls[0].toEncoded() + "\r\n");

    // A file the server no longer has: no copy, no data.
    DriveItem gone = file;
    gone.id = QStringLiteral("disparu");
    gone.versionID = QStringLiteral("v-disparu");
    ItemDragData failed(model.get(), {gone});
    EXPECT_TRUE(failed.urls().isEmpty());
    EXPECT_TRUE(failed.data(uriListType()).isEmpty());
}

TEST_F(DropTest, TheWaitForCopiesIsBoundedOnTheKitsClock) {
    startSession();
    const DriveItem file = pulled(server.core.addFile(QStringLiteral("lent.bin"), "x"));
    // The server holds every content request until the test lets it go. The
    // gate is shared with the server's threads, which may still answer a
    // request after the test has returned.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        bool asked = false;
    };
    const auto gate = std::make_shared<Gate>();
    server.server.setFaultPlan([gate](const httplib::Request &request) {
        if (request.path.find("/content") != std::string::npos) {
            std::unique_lock lock(gate->mutex);
            gate->asked = true;
            gate->released.wait(lock, [&] { return gate->open; });
        }
        return testserver::DriveServer::Fault{};
    });
    auto release = [gate] {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->released.notify_all();
    };

    ItemDragData::setCopyWaitSeconds(5);
    ItemDragData data(model.get(), {file});
    // Inside the wait, time moves on by the bound once the server was asked.
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        std::lock_guard lock(gate->mutex);
        if (gate->asked && !gate->open) time->advance(5);
    });
    ticker.start();
    EXPECT_TRUE(data.data(uriListType()).isEmpty());
    {
        std::lock_guard lock(gate->mutex);
        EXPECT_TRUE(gate->asked);
        EXPECT_FALSE(gate->open); // it gave up while the copy was still on its way
    }
    ticker.stop();
    release();
}

TEST_F(DropTest, ReferencesFromThisProcessMoveIntoTheFolder) {
    startSession();
    const QString target = serverFolder(QStringLiteral("Cible"));
    const DriveItem a = pulled(server.core.addFile(QStringLiteral("a.txt"), "a"));
    const DriveItem b = pulled(server.core.addFolder(QStringLiteral("b")));
    const DriveItem inside = pulled(server.core.addFile(QStringLiteral("déjà.txt"), "c", target));
    const DriveItem folder = *model->item(target);
    pauseSync();
    const std::size_t before = operations().size();

    // Lines that do not decode and unknown ids are skipped; the target and
    // what already lies in it stay where they are; the local files of the
    // drag are not uploaded.
    QByteArray refs = ItemRef::wireLines({{a.id}, {QStringLiteral("inconnu")}, {target}, {inside.id}});
    refs += "\npas du json\n" + ItemRef{b.id}.wireForm();
    TempDir dir;
    writeFile(dir.path() + QStringLiteral("/local.txt"), "l");
    std::unique_ptr<QMimeData> data(foreignData(refs, {QUrl::fromLocalFile(dir.path() + QStringLiteral("/local.txt"))}));
    EXPECT_TRUE(handleDrop(data.get(), target, model.get(), true));
    // The answer comes before the move.
    EXPECT_EQ(parentOf(a.id), a.parentID);
    settle();
    EXPECT_EQ(parentOf(a.id), std::optional<QString>(target));
    EXPECT_EQ(parentOf(b.id), std::optional<QString>(target));
    EXPECT_EQ(parentOf(target), folder.parentID);
    ASSERT_EQ(operations().size(), before + 1); // one move of both
    EXPECT_EQ(operations().back().kind, OpKind::move);
    EXPECT_TRUE(uploads().empty());

    // Only undecodable references, or only items already there: accepted, nothing moves.
    for (const QByteArray &only : {QByteArray("{\"id\":1}\nrien"), ItemRef::wireLines({{a.id}, {target}})}) {
        std::unique_ptr<QMimeData> d(foreignData(only, {}));
        EXPECT_TRUE(handleDrop(d.get(), target, model.get(), true)) << only.constData();
        settle();
    }
    EXPECT_EQ(operations().size(), before + 1);
}

TEST_F(DropTest, FilesFromElsewhereAreUploadedAndTheirReferencesIgnored) {
    startSession();
    const QString target = serverFolder(QStringLiteral("Arrivée"));
    const DriveItem a = pulled(server.core.addFile(QStringLiteral("a.txt"), "a"));
    pulled(target);
    pauseSync();
    TempDir dir;
    const QString local = dir.path() + QStringLiteral("/photo.jpg");
    writeFile(local, "jpeg");

    // A foreign drag that claims the internal type: the reference is ignored,
    // the local file is uploaded, the web address is not.
    std::unique_ptr<QMimeData> data(foreignData(ItemRef{a.id}.wireForm(),
                                                {QUrl(QStringLiteral("https://example.invalid/x.pdf")),
                                                 QUrl::fromLocalFile(local)}));
    EXPECT_TRUE(handleDrop(data.get(), target, model.get(), false));
    EXPECT_TRUE(uploads().empty()); // queued after the answer
    waitUntil([&] { return !uploads().empty(); });
    settle();
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].name, QStringLiteral("photo.jpg"));
    EXPECT_EQ(uploads()[0].parentID, std::optional<QString>(target));
    EXPECT_EQ(parentOf(a.id), a.parentID);
}

TEST_F(DropTest, DropsWithNothingUsableAreRefused) {
    startSession();
    const QString target = serverFolder(QStringLiteral("Cible"));
    const DriveItem a = pulled(server.core.addFile(QStringLiteral("a.txt"), "a"));
    pauseSync();
    const QByteArray ref = ItemRef{a.id}.wireForm();
    TempDir dir;
    const QString local = dir.path() + QStringLiteral("/x.txt");
    writeFile(local, "x");

    const struct {
        const char *what;
        QByteArray refs;
        QList<QUrl> urls;
        QString text;
        bool fromThisProcess;
        QString folder;
        bool accepted;
    } cases[] = {
        {"text only", {}, {}, QStringLiteral("du texte"), false, target, false},
        {"web addresses", {}, {QUrl(QStringLiteral("https://example.invalid/a"))}, {}, false, target, false},
        {"a reference from elsewhere", ref, {}, {}, false, target, false},
        {"no folder", ref, {QUrl::fromLocalFile(local)}, {}, true, QString(), false},
        {"no folder, from elsewhere", {}, {QUrl::fromLocalFile(local)}, {}, false, QString(), false},
        {"a reference from here", ref, {}, {}, true, target, true},
        {"a local file from elsewhere", {}, {QUrl::fromLocalFile(local)}, {}, false, target, true},
        {"a local file from here", {}, {QUrl::fromLocalFile(local)}, {}, true, target, true},
    };
    for (const auto &c : cases) {
        std::unique_ptr<QMimeData> data(foreignData(c.refs, c.urls, c.text));
        EXPECT_EQ(acceptsDrop(data.get(), c.fromThisProcess), c.accepted || c.folder.isEmpty()) << c.what;
        EXPECT_EQ(handleDrop(data.get(), c.folder, model.get(), c.fromThisProcess), c.accepted) << c.what;
    }
    std::unique_ptr<QMimeData> data(foreignData(ref, {}));
    EXPECT_FALSE(handleDrop(data.get(), target, nullptr, true));
    EXPECT_FALSE(handleDrop(nullptr, target, model.get(), true));
    // The two accepted local files were queued.
    EXPECT_TRUE(waitUntil([&] { return uploads().size() == 2; }));
}
