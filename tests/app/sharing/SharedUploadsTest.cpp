// Uploads into a shared folder: the requests of a batch against a scripted
// server (chunks, progress, the note of a failed file, the drop box's banner,
// the reload, an entry that is no file), and a batch that the stateful
// server stores and the reload then lists.

#include "app/sharing/SharedWithMeState.h"
#include "app/shell/FileChooser.h"
#include "app/ui/KeyedTask.h"
#include "nextapi/ServerMeta.h"
#include "tests/app/session/SessionFixture.h"
#include "tests/app/sharing/SharedSamples.h"
#include "tests/app/sharing/SharingFixture.h"

#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

using namespace nubo;
using namespace nubo::test;
using testserver::ScriptedReply;

namespace {

// Taken from the state, so file sizes and scripted replies follow a change of it. The offsets
// written out in the first test do not: 4194304 is one chunk and 8388608 is two.
constexpr qint64 chunk = SharedWithMeState::uploadChunkSize;

// Returns an empty path when the file cannot be opened. The QFile closes on return, so the bytes
// are on disk before an upload reads them.
QString writeFile(const QTemporaryDir &dir, const QString &name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray bytes(size, 'x');
    // The pattern repeats every 23 bytes, which does not divide the chunk size: 4194304 % 23 is 1,
    // so the second chunk starts with 'b' where the first starts with 'a'. A chunk stored in the
    // wrong place therefore changes the content.
    for (qint64 at = 0; at < size; ++at)
        bytes[at] = char('a' + at % 23);
    file.write(bytes);
    return path;
}

// The status follows from the numbers: "active" while bytes are missing, "received" once
// `received` reaches `size`. An empty file would be "received" from the start.
QByteArray uploadJson(const char *id, const QString &name, qint64 size, qint64 received) {
    return QJsonDocument(QJsonObject{{"id", id},
                                     {"name", name},
                                     {"size", size},
                                     {"received", received},
                                     {"status", received < size ? "active" : "received"}})
        .toJson(QJsonDocument::Compact);
}

QByteArray resultJson(const char *id, const QString &name) {
    return QJsonDocument(
               QJsonObject{{"id", id},
                           {"status", "completed"},
                           {"file", QJsonObject{{"id", QStringLiteral("new-") + name}, {"name", name}}}})
        .toJson(QJsonDocument::Compact);
}

// The state under test on top of a scripted server. A test queues its replies, starts a batch,
// waits with idle(), then reads the recorded requests, the note and the banner.
class SharedUploadsTest : public SharingTest {
protected:
    SharedUploadsTest() {
        ServerMeta meta;
        meta.features = {QStringLiteral("collab")};
        model.setMeta(meta);
        state = SharedWithMeState::create(&model);
    }
    // The state works on the inherited model, so it is let go before the base class takes the
    // model down.
    ~SharedUploadsTest() override { state.reset(); }

    // Checks the model's tasks and the state's own loads, since either one still running could
    // send a request after the test has counted them.
    bool idle() {
        return waitUntil([&] { return model.backgroundTaskCount() == 0 && !state->loads()->isRunning(); });
    }
    // Scripts a whole upload of `size` bytes as session `id`, chunk after chunk.
    void scriptUpload(const char *id, const QString &name, qint64 size) {
        // Replies for the same method and path are used up in the order they were queued. Files
        // must therefore be scripted in the order in which the batch sends them.
        server.enqueue("POST", "/api/v1/shared/g/uploads",
                       ScriptedReply::json(200, uploadJson(id, name, size, 0)));
        const QByteArray path = QByteArray("/api/v1/shared/g/uploads/") + id;
        // The loop ends at the break, because min() stops `held` at `size`. For 2 * chunk + 1000
        // it gives 4194304, 8388608 and 8389608, so three PATCH replies; for 5 bytes it gives one.
        for (qint64 held = std::min(chunk, size);; held = std::min(held + chunk, size)) {
            // The path is queued without its query. The offset takes no part in choosing the
            // reply, so the tests check it in the recorded requests.
            server.enqueue("PATCH", path, ScriptedReply::json(200, uploadJson(id, name, size, held)));
            if (held == size) break;
        }
        server.enqueue("POST", path + "/complete", ScriptedReply::json(200, resultJson(id, name)));
    }
    // The target includes the query, so a wrong offset or folder shows in the comparison.
    QList<QByteArray> requestLines() const {
        QList<QByteArray> out;
        for (const testserver::RecordedRequest &request : server.requests())
            out.append(request.method + ' ' + request.target);
        return out;
    }

    // Removed from disk with its files when the test ends.
    QTemporaryDir dir;
    std::shared_ptr<SharedWithMeState> state;
};

} // namespace

TEST_F(SharedUploadsTest, AnEditorsBatchGoesInChunksWithItsProgressThenReloads) {
    const QString big = writeFile(dir, QStringLiteral("gros.bin"), 2 * chunk + 1000);
    const QString small = writeFile(dir, QStringLiteral("petit.txt"), 5);
    scriptUpload("u1", QStringLiteral("gros.bin"), 2 * chunk + 1000);
    scriptUpload("u2", QStringLiteral("petit.txt"), 5);
    // The count of -1 keeps this reply for every listing asked: the one of open() and the one
    // after the batch.
    server.enqueue("GET", "/api/v1/shared/g/children",
                   ScriptedReply::json(200, listingBody("g", "editor", "f-root", "Projets",
                                                        {{"f-root", "Projets"}}, {{"f-a", "Plans"}}, {})),
                   -1);
    const SharedGrant editor = grantSample("g", GrantRole::editor, "f-root", "Projets", "Camille");
    state->open(editor);
    ASSERT_TRUE(idle());
    // The files go into the folder on screen.
    state->setFolderID(QStringLiteral("f-a"));
    // An older message, there to be cleared by the batch.
    state->setNote(QStringLiteral("avant"));
    // The listing loaded by open() is dropped from the record, so that the list below starts with
    // the batch.
    server.clearRequests();

    std::vector<double> seen;
    // The signal does not say which file changed, so the row is looked up by name. Signals sent
    // while gros.bin has no row, such as those for petit.txt, add nothing.
    QObject::connect(state.get(), &SharedWithMeState::uploadsChanged, [&] {
        const auto found = state->uploads().constFind(QStringLiteral("gros.bin"));
        if (found != state->uploads().constEnd()) seen.push_back(*found);
    });
    state->upload({big, small}, editor);
    ASSERT_TRUE(idle());

    const QList<testserver::RecordedRequest> requests = server.requests();
    // An assertion that stops the test, because the lines below read requests 0 to 3. The order
    // also shows that petit.txt is announced after gros.bin is complete, and that one reload
    // follows the whole batch.
    ASSERT_EQ(
        requestLines(),
        (QList<QByteArray>{
            "POST /api/v1/shared/g/uploads", "PATCH /api/v1/shared/g/uploads/u1?offset=0",
            "PATCH /api/v1/shared/g/uploads/u1?offset=4194304",
            "PATCH /api/v1/shared/g/uploads/u1?offset=8388608", "POST /api/v1/shared/g/uploads/u1/complete",
            "POST /api/v1/shared/g/uploads", "PATCH /api/v1/shared/g/uploads/u2?offset=0",
            "POST /api/v1/shared/g/uploads/u2/complete", "GET /api/v1/shared/g/children?folderId=f-a"}));
    EXPECT_EQ(requests.at(1).body.size(), chunk);
    EXPECT_EQ(requests.at(2).body.size(), chunk);
    EXPECT_EQ(requests.at(3).body.size(), 1000);
    // Announced with the file's own name, into the folder on screen, without a conflict rule.
    const QJsonObject announced = QJsonDocument::fromJson(requests.at(0).body).object();
    EXPECT_EQ(announced.value("name").toString(), QStringLiteral("gros.bin"));
    EXPECT_EQ(announced.value("folderId").toString(), QStringLiteral("f-a"));
    EXPECT_FALSE(announced.contains("onConflict"));

    // Progress in order, from 0 to the whole file, and the row gone at the end.
    const double total = double(2 * chunk + 1000);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0.0);
    // Equal neighbours pass, so a fraction may be signalled more than once; a step back fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    for (double fraction : seen)
        EXPECT_TRUE(fraction == 0.0 || fraction == chunk / total || fraction == 2 * chunk / total ||
                    fraction == 1.0)
            << fraction;
    EXPECT_TRUE(state->uploads().isEmpty());
    // Success clears the note; an editor gets no banner.
    EXPECT_EQ(state->note(), std::nullopt);
    EXPECT_FALSE(model.banner().has_value());
}

TEST_F(SharedUploadsTest, AFailedFileLeavesItsNoteAndTheBatchGoesOn) {
    const QString first = writeFile(dir, QStringLiteral("refusé.pdf"), 10);
    const QString second = writeFile(dir, QStringLiteral("accepté.pdf"), 10);
    // The success is queued before the refusal, although it belongs to the variable named
    // `second`: the batch below sends that file first.
    scriptUpload("u2", QStringLiteral("accepté.pdf"), 10);
    server.enqueue("POST", "/api/v1/shared/g/uploads",
                   ScriptedReply::json(413, R"({"error":"quota_exceeded","message":"full"})"));

    // A drop box: the last file failed, no banner; a folder and a vanished
    // file fail before any request.
    const SharedGrant box = grantSample("g", GrantRole::uploader, "f-box", "Boîte", "Louis");
    state->open(box);
    // The refused file goes last, so no later success can clear its note.
    state->upload({second, first}, box);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(state->note().has_value());
    // The start alone is compared: the file's name is fixed, while the reason after it is the
    // error's own text.
    EXPECT_TRUE(state->note()->startsWith(QStringLiteral("« refusé.pdf » : ")))
        << state->note()->toStdString();
    // No banner, even though the other file of the batch was stored.
    EXPECT_FALSE(model.banner().has_value());

    server.clearRequests();
    // One path is a folder, the other was never created. Neither has a scripted reply, as neither
    // may reach the server.
    state->upload({dir.path(), dir.filePath(QStringLiteral("parti.txt"))}, box);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(requestLines().isEmpty());
    // There is room for one note, and it names the last entry that failed, not the folder before
    // it.
    EXPECT_EQ(state->note(),
              std::optional<QString>(QStringLiteral("« parti.txt » : ce n’est pas un fichier")));
    EXPECT_TRUE(state->uploads().isEmpty());
}

TEST_F(SharedUploadsTest, TheDropBoxBannerCountsTheFiles) {
    struct Case {
        int files;
        QString banner;
    };
    // Both the noun and the participle change with the count.
    const Case cases[] = {{1, QStringLiteral("1 fichier déposé chez Louis Bernard.")},
                          {2, QStringLiteral("2 fichiers déposés chez Louis Bernard.")}};
    const SharedGrant box = grantSample("g", GrantRole::uploader, "f-box", "Boîte", "Louis Bernard");
    state->open(box);
    for (const Case &c : cases) {
        QStringList files;
        for (int at = 0; at < c.files; ++at) {
            // The batch size is part of the name, so the rounds do not share files: reçu-1-0.pdf,
            // then reçu-2-0.pdf and reçu-2-1.pdf.
            const QString name = QStringLiteral("reçu-%1-%2.pdf").arg(c.files).arg(at);
            files.append(writeFile(dir, name, 3));
            // One session id serves all files, since their replies are queued and used one after
            // the other.
            scriptUpload("u", name, 3);
        }
        state->upload(files, box);
        ASSERT_TRUE(idle());
        ASSERT_TRUE(model.banner().has_value());
        EXPECT_EQ(model.banner()->text, c.banner);
        EXPECT_FALSE(model.banner()->isError);
    }
    // A drop box is never listed, not even after a batch.
    for (const QByteArray &line : requestLines())
        EXPECT_FALSE(line.contains("/children")) << line.constData();

    // An empty batch (a cancelled chooser) does nothing at all.
    model.setBanner(std::nullopt);
    server.clearRequests();
    state->upload({}, box);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(requestLines().isEmpty());
    EXPECT_FALSE(model.banner().has_value());
}

TEST_F(SharedUploadsTest, DropsTakeLocalFilesOnlyAndNeverForAViewer) {
    const QString file = writeFile(dir, QStringLiteral("a.txt"), 3);
    QMimeData local;
    // A mixed drop: one local file and one web address.
    local.setUrls({QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://example.org/b.txt"))});
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/b.txt"))});
    QMimeData text;
    // The text equals the name of an existing file, yet plain text is not taken for a path.
    text.setText(QStringLiteral("a.txt"));

    const SharedGrant viewer = grantSample("g", GrantRole::viewer, "f", "F", "O");
    // The same grant with another role, so a different answer can come from the role alone.
    const SharedGrant editor = grantSample("g", GrantRole::editor, "f", "F", "O");
    EXPECT_FALSE(state->acceptDrop(&local, false, viewer));
    EXPECT_FALSE(state->acceptDrop(&remote, false, editor));
    EXPECT_FALSE(state->acceptDrop(&text, false, editor));
    // Waits before counting, so an upload started in spite of the refusal would be seen.
    ASSERT_TRUE(idle());
    EXPECT_TRUE(requestLines().isEmpty());

    scriptUpload("u", QStringLiteral("a.txt"), 3);
    // One local file is enough for the drop to be accepted; the web address beside it is left out.
    EXPECT_TRUE(state->acceptDrop(&local, false, editor));
    ASSERT_TRUE(idle());
    // Only the local file went.
    int announced = 0;
    // A true comparison adds 1. A file is announced by one such line; its chunks and its
    // completion have other methods or paths.
    for (const QByteArray &line : requestLines())
        announced += line == "POST /api/v1/shared/g/uploads";
    EXPECT_EQ(announced, 1);
}

namespace {

class SharedUploadsSessionTest : public SessionTest {};

} // namespace

// Goes through the whole upload without scripted replies: the server keeps the bytes, and both its
// store and the reloaded listing are checked.
TEST_F(SharedUploadsSessionTest, TheServerHoldsTheFilesAndTheReloadListsThem) {
    startSession();
    // Account, folder and grant are made in this order because each later one needs the id of an
    // earlier one: the folder belongs to this account, the grant opens it to the signed-in user.
    const testserver::TestAccount camille =
        server.endpoints.addAccount(QStringLiteral("Camille Martin"), QStringLiteral("camille@nubo.test"));
    server.endpoints.seedFolder(QStringLiteral("d-shared"), QStringLiteral("Projets"), QString(),
                                QStringLiteral("2026-01-01T00:00:00.000Z"), QString(), camille.id);
    const QString grantId =
        server.endpoints.seedGrant(QStringLiteral("d-shared"), accountID(), QStringLiteral("editor"));
    SharedGrant editor;
    // The id must be the one the server gave out; the uploads are addressed by it.
    editor.grantId = grantId;
    editor.role = GrantRole::editor;
    editor.owner.displayName = QStringLiteral("Camille Martin");
    editor.folder.id = QStringLiteral("d-shared");
    editor.folder.name = QStringLiteral("Projets");

    QTemporaryDir dir;
    // Two chunks, of 4194304 and 7 bytes, so the server has to join them.
    const QString big = writeFile(dir, QStringLiteral("gros.bin"), chunk + 7);
    const std::shared_ptr<SharedWithMeState> state = SharedWithMeState::create(model.get());
    state->open(editor);
    // Starts without waiting for the first listing. The one checked below is the one left after
    // the reload that ends the batch.
    state->upload({big}, editor);
    ASSERT_TRUE(waitUntil([&] { return model->backgroundTaskCount() == 0 && !state->loads()->isRunning(); }));
    EXPECT_EQ(state->note(), std::nullopt);
    EXPECT_EQ(server.endpoints.fileNames(QStringLiteral("d-shared")),
              QStringList{QStringLiteral("gros.bin")});
    ASSERT_TRUE(state->listing().isReady());
    // Stops the test when the list is empty, since the next line reads its first file.
    ASSERT_EQ(state->listing().value()->files.size(), 1u);
    const NextFile &stored = state->listing().value()->files.at(0);
    QFile local(big);
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(server.endpoints.content(stored.id), local.readAll());
}

namespace {

// Stands in for the file dialog: it keeps what was asked and returns the files set beforehand,
// without opening a window.
class PickingChooser : public FileChooser {
public:
    QList<QUrl> choose(const Request &request) override {
        asked = request;
        return picked;
    }
    QList<QUrl> picked;
    // Empty until choose() is called, which tells "not asked" from "asked with default values".
    std::optional<Request> asked;
};

} // namespace

TEST_F(SharedUploadsTest, TheChooserOffersFilesAndFoldersAndOnlyFilesGo) {
    const auto chooser = std::make_shared<PickingChooser>();
    // The chooser is shared by the whole process; the one before is kept to be put back at the
    // end.
    const std::shared_ptr<FileChooser> previous = FileChooser::setShared(chooser);
    const QString file = writeFile(dir, QStringLiteral("choisi.txt"), 4);
    chooser->picked = {QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(file)};
    scriptUpload("u", QStringLiteral("choisi.txt"), 4);
    const SharedGrant box = grantSample("g", GrantRole::uploader, "f-box", "Boîte", "Louis Bernard");
    state->open(box);
    state->chooseFiles(box);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(chooser->asked.has_value());
    // Folders can be picked even though this path does not upload them; they are dropped from the
    // batch afterwards.
    EXPECT_TRUE(chooser->asked->files && chooser->asked->folders && chooser->asked->multiple);
    EXPECT_EQ(chooser->asked->prompt, QStringLiteral("Téléverser"));
    // The folder was left out: one file announced, and the banner counts one.
    int announced = 0;
    for (const QByteArray &line : requestLines())
        announced += line == "POST /api/v1/shared/g/uploads";
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(model.banner().has_value());
    EXPECT_EQ(model.banner()->text, QStringLiteral("1 fichier déposé chez Louis Bernard."));

    // Cancelled: an empty batch, nothing changes.
    model.setBanner(std::nullopt);
    server.clearRequests();
    // An empty answer is what a cancelled dialog gives.
    chooser->picked.clear();
    state->chooseFiles(box);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(requestLines().isEmpty());
    EXPECT_FALSE(model.banner().has_value());
    // Tests that run later in this process must not get this chooser.
    FileChooser::setShared(previous);
}

TEST_F(SharedUploadsTest, FilesKeepToTheirGrantWhenTheScreenMovesToAnother) {
    const QString one = writeFile(dir, QStringLiteral("un.txt"), 3);
    const QString two = writeFile(dir, QStringLiteral("deux.txt"), 3);
    // Queued in the order of the batch, as both files are announced at the same path.
    scriptUpload("u1", QStringLiteral("un.txt"), 3);
    scriptUpload("u2", QStringLiteral("deux.txt"), 3);
    const SharedGrant editor = grantSample("g", GrantRole::editor, "f-root", "Projets", "Camille");
    state->setGrant(editor);
    state->setFolderID(QStringLiteral("f-a"));
    // Returns while the batch is still under way, which leaves room to change the screen on the
    // next lines.
    state->upload({one, two}, editor);
    // Another grant opens while the first file goes: the second one still
    // goes to the folder shown last of its own grant.
    state->open(grantSample("g2", GrantRole::uploader, "f-box", "Boîte", "Louis"));
    ASSERT_TRUE(idle());
    QStringList folders;
    for (const testserver::RecordedRequest &request : server.requests())
        if (request.method == "POST" && request.path() == "/api/v1/shared/g/uploads")
            folders.append(QJsonDocument::fromJson(request.body).object().value("folderId").toString());
    // Two entries also prove that the second file was sent at all and not dropped with the old
    // screen.
    EXPECT_EQ(folders, (QStringList{QStringLiteral("f-a"), QStringLiteral("f-a")}));
}
