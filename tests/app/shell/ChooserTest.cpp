/*
 * Checks the file panels at two levels. The fixture's tests put a fake behind the shared chooser,
 * then compare the request each helper function makes and how it turns the answer into its result.
 * The last test drives a real Qt dialog instead, through a callback queued before the blocking
 * call and run inside the dialog's own event loop. It covers a mixed selection, a cancelled dialog
 * and a single file.
 */
#include "app/shell/FileChooser.h"
#include "tests/app/shell/CommandsFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Installs the fake for the length of one test and takes it out again, since the shared chooser is
// global and would otherwise carry over into later tests.
class ChooserTest : public ::testing::Test {
protected:
    ChooserTest() { FileChooser::setShared(fake); }
    ~ChooserTest() override { FileChooser::setShared(nullptr); }

    std::shared_ptr<FakeChooser> fake = std::make_shared<FakeChooser>();
};

// Creates an empty file. ASSERT_TRUE needs a function returning void, and on failure it leaves
// only this helper: the calling test goes on.
void touch(const QString &path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST_F(ChooserTest, UploadPanelOffersFilesAndFoldersAndReturnsThemAsChosen) {
    // The fake's answer starts out empty, which stands for a cancelled panel.
    EXPECT_TRUE(chooseUploadURLs().isEmpty()); // cancelled
    ASSERT_EQ(fake->asked.size(), 1u);
    // A reference into the fake's vector: another choose() appends to it and may move its
    // elements, so the request is read before the next call.
    const FileChooser::Request &request = fake->asked[0];
    EXPECT_TRUE(request.files);
    EXPECT_TRUE(request.folders);
    EXPECT_TRUE(request.multiple);
    EXPECT_EQ(request.prompt, QStringLiteral("Téléverser"));
    EXPECT_EQ(request.message, QStringLiteral("Choisissez les fichiers et dossiers à envoyer sur Nubo"));

    // The order is deliberately neither alphabetical nor grouped by kind, so any sorting on the
    // way would show.
    fake->answer = {QUrl::fromLocalFile(QStringLiteral("/tmp/b")), QUrl::fromLocalFile(QStringLiteral("/tmp/a dossier")),
                    QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))};
    EXPECT_EQ(chooseUploadURLs(), fake->answer);
}

TEST_F(ChooserTest, NewVersionPanelTakesOneFile) {
    // An empty answer becomes nullopt here, where the upload helper returns an empty list.
    EXPECT_EQ(chooseSingleFile(QStringLiteral("Nouvelle version de « a.txt »")), std::nullopt);
    const FileChooser::Request &request = fake->asked[0];
    EXPECT_TRUE(request.files);
    EXPECT_FALSE(request.folders);
    EXPECT_FALSE(request.multiple);
    EXPECT_EQ(request.prompt, QStringLiteral("Choisir"));
    EXPECT_EQ(request.message, QStringLiteral("Nouvelle version de « a.txt »"));
    fake->answer = {QUrl::fromLocalFile(QStringLiteral("/tmp/v2.txt"))};
    EXPECT_EQ(chooseSingleFile(QStringLiteral("x")), QUrl::fromLocalFile(QStringLiteral("/tmp/v2.txt")));
}

// The real panel: a Qt file dialog that confirms folders together with files.
TEST(DialogChooserTest, ConfirmsMixedSelectionsAndCancels) {
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dossier")));
    touch(dir.path() + QStringLiteral("/note.txt"));
    DialogFileChooser chooser;
    FileChooser::Request request;
    request.files = true;
    request.folders = true;
    request.multiple = true;
    request.prompt = QStringLiteral("Téléverser");
    // A message that names an item keeps its "[*]" as text.
    request.message = QStringLiteral("Choisissez « plan[*] »");

    // choose() blocks in the modal dialog's event loop, so the answer has to be queued before the
    // call; the zero timer then fires inside that loop. The callback is copied because
    // answerWith() has returned by then. The folder is set first, as the callbacks use bare file
    // names.
    const auto answerWith = [&dir](std::function<void(QFileDialog *)> act) {
        QTimer::singleShot(0, [act, &dir] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) return;
            dialog->setDirectory(dir.path());
            act(dialog);
        });
    };
    // Filled from inside the dialog and checked after choose() returns, because the dialog may be
    // gone by then.
    QString title, acceptLabel;
    answerWith([&](QFileDialog *dialog) {
        title = dialog->windowTitle();
        acceptLabel = dialog->labelText(QFileDialog::Accept);
        // Qt's file dialog reads several quoted names in its name field as several files, which
        // lets a folder and a file be chosen together.
        dialog->selectFile(QStringLiteral("\"dossier\" \"note.txt\""));
        // QFileDialog declares accept() protected, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QList<QUrl> chosen = chooser.choose(request);
    // Qt treats "[*]" in a window title as the place of the modified marker, and a doubled one as
    // the literal text. windowTitle() returns the raw string, so "plan[*]" is expected back as
    // "plan[*][*]".
    EXPECT_EQ(title, QStringLiteral("Choisissez « plan[*][*] »"));
    EXPECT_EQ(acceptLabel, QStringLiteral("Téléverser"));
    // The test does not depend on the order of the chosen files. Sorted, "dossier" comes before
    // "note.txt".
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (QList<QUrl>{QUrl::fromLocalFile(dir.path() + QStringLiteral("/dossier")),
                                   QUrl::fromLocalFile(dir.path() + QStringLiteral("/note.txt"))}));

    answerWith([](QFileDialog *dialog) {
        dialog->selectFile(QStringLiteral("note.txt"));
        // A file is selected first, to show that rejecting the dialog discards the selection.
        dialog->reject();
    });
    EXPECT_TRUE(chooser.choose(request).isEmpty());

    // One file only: a folder cannot be confirmed.
    request.folders = false;
    // The request is reused with files still true, which leaves one existing file as the only
    // choice.
    request.multiple = false;
    answerWith([](QFileDialog *dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        dialog->selectFile(QStringLiteral("note.txt"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(chooser.choose(request), QList<QUrl>{QUrl::fromLocalFile(dir.path() + QStringLiteral("/note.txt"))});
}
