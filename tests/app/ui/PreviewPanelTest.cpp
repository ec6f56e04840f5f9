/*
 * Exercises file previews from a temporary folder: first the loader that sorts a path into image,
 * PDF, text or other, then the floating panel a shared coordinator shows for it. The panel tests
 * hand a file URL, sometimes with an item id, to the coordinator, then look at the panel it made,
 * its pages, its keys and its zoom source. Because that coordinator is shared by the whole
 * process, each panel test first declares a guard that closes the panel and clears the key
 * handler, so no state leaks into the next test.
 */
#include "app/ui/Appearance.h"
#include "app/ui/Bridges.h"
#include "app/ui/Components.h"
#include "app/ui/MainWindows.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "core/model/ShownText.h"
#include "tests/app/support/AppTestSupport.h"

#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace nubo;
using namespace nubo::test;

namespace {

// Files of every kind in a temporary folder.
class Files {
public:
    // The readable files come from Qt's own writers or plain text. The two broken ones carry a
    // .png and a .pdf extension over unusable contents, so a loader that trusted the extension
    // alone would report the wrong kind. The member dir is built before this body runs, although
    // it is declared last.
    Files() {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        picture.save(image());
        {
            // The inner scope ends the painter before the writer, and both before the constructor
            // goes on. The PDF is only complete once painting has ended, so a test that read it
            // earlier would see a partial document.
            QPdfWriter writer(pdf());
            QPainter painter(&writer);
            painter.drawText(QPointF(200, 200), QStringLiteral("Bonjour"));
        }
        writeFile(text(), "première ligne\nseconde ligne\n");
        // The length is given because the data starts with a zero byte. Without it QByteArray
        // would stop there and the file would be empty.
        writeFile(other(), QByteArray("\x00\x01\x02\x03", 4));
        writeFile(dir.file(QStringLiteral("cassée.png")), "not a picture at all");
        writeFile(dir.file(QStringLiteral("cassé.pdf")), "%PDF-1.7\nthis is no document");
    }
    QString image() const { return dir.file(QStringLiteral("photo.png")); }
    QString pdf() const { return dir.file(QStringLiteral("rapport.pdf")); }
    QString text() const { return dir.file(QStringLiteral("notes.txt")); }
    QString other() const { return dir.file(QStringLiteral("archive.bin")); }
    QString file(const QString &name) const { return dir.file(name); }

    TempDir dir;
};

// The coordinator's panel closed and its key handler cleared at the end of a test.
struct CleanPanel {
    // The panel tests declare this guard first, so it is destroyed last, after the temporary
    // folder and any window. The handler must go because it may hold references to a test's
    // locals. No event loop runs between tests, so deferred deletions are delivered by hand.
    ~CleanPanel() {
        QuickLookCoordinator::shared()->close();
        QuickLookCoordinator::shared()->onKey = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST(PreviewContentTest, EachKindAndWhatCannotBeRead) {
    Files files;
    struct Case {
        QString path;
        PreviewKind kind;
    };
    const Case cases[] = {
        {files.image(), PreviewKind::image},
        {files.pdf(), PreviewKind::pdf},
        {files.text(), PreviewKind::text},
        {files.other(), PreviewKind::other},
        {files.file(QStringLiteral("cassée.png")), PreviewKind::other},
        {files.file(QStringLiteral("cassé.pdf")), PreviewKind::other},
        {files.file(QStringLiteral("disparu.txt")), PreviewKind::other}, // deleted meanwhile
    };
    // Loading never fails outright: broken and missing files come back as the kind "other" and
    // still carry their file name.
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        const PreviewContent content = PreviewContent::load(c.path);
        EXPECT_EQ(content.kind, c.kind);
        EXPECT_EQ(content.fileName, QFileInfo(c.path).fileName());
    }
    EXPECT_EQ(PreviewContent::load(files.text()).text, QStringLiteral("première ligne\nseconde ligne\n"));
    EXPECT_EQ(PreviewContent::load(files.image()).image.size(), QSize(64, 48));

    // A huge text shows a bounded prefix, never a split character.
    QByteArray huge(PreviewContent::textLimit - 1, 'a');
    // The é takes two bytes in UTF-8 and starts at offset textLimit - 1, so the limit falls
    // between its bytes. The loader has to drop the half character, which leaves textLimit - 1
    // letters.
    huge += "é and more after the limit";
    writeFile(files.file(QStringLiteral("long.txt")), huge);
    const PreviewContent long_ = PreviewContent::load(files.file(QStringLiteral("long.txt")));
    EXPECT_EQ(long_.kind, PreviewKind::text);
    EXPECT_TRUE(long_.truncated);
    EXPECT_EQ(long_.text, QString(PreviewContent::textLimit - 1, u'a'));
}

TEST(PreviewPanelTest, ShowsEachKindAndSwitchesWhileVisible) {
    CleanPanel clean;
    Files files;
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QuickLookCoordinator *coordinator = QuickLookCoordinator::shared();

    coordinator->show(QUrl::fromLocalFile(files.image()), QStringLiteral("id-photo"));
    PreviewPanel *panel = coordinator->panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->objectName(), QStringLiteral("preview-panel"));
    EXPECT_EQ(panel->windowType(), Qt::Tool);
    EXPECT_EQ(panel->kind(), PreviewKind::image);
    EXPECT_EQ(coordinator->itemID(), std::optional<QString>(QStringLiteral("id-photo")));
    // The panel never counts as a main window.
    EXPECT_EQ(MainWindows::ordered(), QList<QWidget *>{&window});

    struct Step {
        QString path;
        PreviewKind kind;
        const char *page;
    };
    // The order matters below: the text page is left before its editor is checked for being empty,
    // and the image is the last file, whose URL must outlive the panel.
    const Step steps[] = {
        {files.pdf(), PreviewKind::pdf, "preview-pdf"},
        {files.text(), PreviewKind::text, "preview-text"},
        {files.other(), PreviewKind::other, "preview-other"},
        {files.image(), PreviewKind::image, "preview-image"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.page);
        coordinator->show(QUrl::fromLocalFile(step.path));
        // The same panel switches at once.
        EXPECT_EQ(coordinator->panel(), panel);
        EXPECT_EQ(panel->kind(), step.kind);
        auto *page = panel->findChild<QWidget *>(QString::fromLatin1(step.page));
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->isVisible());
        EXPECT_EQ(readText(panel->findChild<NBOText *>(QStringLiteral("preview-name"))->text()),
                  QFileInfo(step.path).fileName());
    }
    // Two more files have been shown since the text, and the hidden page must not keep its
    // contents.
    EXPECT_EQ(panel->findChild<QPlainTextEdit *>(QStringLiteral("preview-text"))->toPlainText(), QString());

    // close() hides it (and it goes); a later close() makes none.
    QPointer<PreviewPanel> closed(panel);
    // The panel may be deleted at once or later, so the guarded pointer is tested before it is
    // asked about visibility.
    coordinator->close();
    EXPECT_FALSE(closed && closed->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closed);
    coordinator->close();
    EXPECT_EQ(coordinator->panel(), nullptr);
    // The file shown stays known.
    EXPECT_EQ(coordinator->url(), QUrl::fromLocalFile(files.image()));
}

TEST(PreviewPanelTest, NamesAreTextAndTheTitleKeepsItsBrackets) {
    CleanPanel clean;
    Files files;
    // Each odd part has its own trap: the tag could be rendered as rich text, the ampersand taken
    // for a shortcut mark, and Qt treats [*] in a window title as the place of the modified marker
    // and removes it.
    const QString name = QStringLiteral("<b>plan & co[*].txt");
    writeFile(files.file(name), "texte");
    QuickLookCoordinator::shared()->show(QUrl::fromLocalFile(files.file(name)));
    PreviewPanel *panel = QuickLookCoordinator::shared()->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(readText(panel->findChild<NBOText *>(QStringLiteral("preview-name"))->text()), name);
    // The native window holds the title after Qt has handled the marker, so this checks what is
    // really displayed and not the string that was set.
    ASSERT_TRUE(panel->windowHandle());
    EXPECT_EQ(readText(panel->windowHandle()->title()), name);
}

TEST(PreviewPanelTest, KeysGoToOnKeyFirst) {
    CleanPanel clean;
    Files files;
    QList<int> keys;
    QuickLookCoordinator *coordinator = QuickLookCoordinator::shared();
    coordinator->onKey = [&keys](QKeyEvent *event) {
        // The key is recorded before the answer is given. Returning true consumes it, and only
        // Escape returns false and reaches the panel's own handling.
        keys.append(event->key());
        return event->key() != Qt::Key_Escape;
    };
    coordinator->show(QUrl::fromLocalFile(files.text()));
    PreviewPanel *panel = coordinator->panel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // A real key press goes to the widget with the focus, or to the panel when no child has it.
    QWidget *focus = panel->focusWidget() ? panel->focusWidget() : panel;
    QTest::keyClick(focus, Qt::Key_Down);
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_EQ(keys, (QList<int>{Qt::Key_Down, Qt::Key_Space}));
    EXPECT_TRUE(panel->isVisible()); // consumed: Space did not close it
    // Not consumed: Escape closes the panel.
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(keys.last(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
}

TEST(PreviewPanelTest, TheZoomStartsAtTheAnchorUnlessMotionIsReduced) {
    CleanPanel clean;
    Files files;
    QMainWindow window;
    window.setGeometry(100, 100, 500, 400);
    auto *cell = new QWidget;
    window.setCentralWidget(cell);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The anchor ties the id to the cell's place on screen. It is declared after the window, so it
    // goes before the cell that the window owns.
    FrameAnchor anchor(cell, QStringLiteral("id-notes"));
    QuickLookCoordinator *coordinator = QuickLookCoordinator::shared();
    coordinator->show(QUrl::fromLocalFile(files.text()), QStringLiteral("id-notes"));
    EXPECT_EQ(coordinator->sourceFrame(), QRect(cell->mapToGlobal(QPoint(0, 0)), cell->size()));
    EXPECT_TRUE(coordinator->transitionImage());

    // The override is shared state, so it is put back to nullopt below. The checks in between are
    // EXPECTs, which do not return early and skip that reset.
    Appearance::shared()->setReduceMotionOverride(true);
    EXPECT_TRUE(coordinator->sourceFrame().isEmpty());
    EXPECT_TRUE(coordinator->transitionImage()); // still offered
    Appearance::shared()->setReduceMotionOverride(std::nullopt);

    // Without an id: no zoom and no picture.
    coordinator->show(QUrl::fromLocalFile(files.text()));
    // The previous call's id must not linger: the same file shown without one has no source frame,
    // even though the anchor still exists.
    EXPECT_TRUE(coordinator->sourceFrame().isEmpty());
    EXPECT_FALSE(coordinator->transitionImage());
}

} // namespace
