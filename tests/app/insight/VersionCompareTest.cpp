/*
 * Checks the view that compares two versions of a file, from download to the page it ends on. Each
 * test seeds a file on the test server, which also fills the fixture's old and current versions,
 * builds a VersionCompare from them and lets it reload until its mode is decided. The mode's value
 * then holds text lines, a pair of images, a pair of PDFs or a statement, and the stacked pages
 * must show the matching one. Making every request fail tells which results need no server.
 */
#include "tests/app/session/SessionFixture.h"

#include "app/insight/VersionCompare.h"
#include "app/ui/Components.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

QByteArray png(int width, int height) {
    return encodedImage(width, height, "PNG");
}

QByteArray pdf(int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    // The writer starts with a page already open, so newPage is called only from the second one
    // on; otherwise the document would have one page too many.
    for (int page = 0; page < pages; ++page) {
        if (page > 0) writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(page + 1));
    }
    // Ending the painter completes the PDF, so it must come before the bytes are returned.
    painter.end();
    return bytes;
}

class VersionCompareTest : public SessionTest {
protected:
    void SetUp() override {
        startSession();
        blockOn(model->refreshMeta());
        ASSERT_TRUE(model->next());
    }
    void TearDown() override { server.server.setFaultPlan({}); }

    // A file of two versions; gives the item, old version first.
    DriveItem seed(const QString &name, const QByteArray &first, const QByteArray &second) {
        DriveItem item;
        item.id = server.endpoints.addFile(name, first);
        item.name = name;
        server.endpoints.addVersion(item.id, second);
        const VersionList list = blockOn(next::versions(*model->next(), item.id));
        // Versions are told apart by their current flag, not by their place in the list. Both
        // fields are overwritten by every seed, so a comparison has to be built before the next
        // file is seeded.
        for (const VersionInfo &version : list.versions)
            (version.current ? current : old) = version;
        return item;
    }
    // Every request fails from now on: a comparison that still decides asked nothing.
    void failEveryRequest() {
        server.server.setFaultPlan([](const httplib::Request &) {
            return testserver::DriveServer::Fault{testserver::DriveServer::Fault::Kind::status, 500, {}};
        });
    }
    // Runs the event loop for up to 10 seconds and gives false if the mode is still loading then.
    // A failure also counts as decided.
    static bool decide(VersionCompare &view) {
        view.reload();
        return QTest::qWaitFor([&] { return !view.mode().isLoading(); }, 10000);
    }
    // Takes the versions from the fixture's fields at the moment of the call, so a test can alter
    // them first.
    std::unique_ptr<VersionCompare> compare(const DriveItem &item) {
        return std::make_unique<VersionCompare>(model.get(), item, old, current);
    }

    VersionInfo old;
    VersionInfo current;
};

} // namespace

TEST_F(VersionCompareTest, TextVersionsShowTheirLineDifferenceAndReuseTheCache) {
    const DriveItem item = seed(u"Notes.md"_qs, "titre\nancien\n\nfin", "titre\nnouveau\n\nfin");
    auto view = compare(item);
    ASSERT_TRUE(decide(*view));
    // get_if gives null both for another kind of result and for a null value, so the ASSERT also
    // covers a failed comparison.
    const auto *lines = std::get_if<std::vector<LineDiff::Line>>(view->mode().value());
    ASSERT_TRUE(lines);
    EXPECT_EQ(view->pages()->currentWidget(), view->summaryLabel()->parentWidget());
    EXPECT_EQ(view->summaryLabel()->text(), u"1 ligne ajoutée, 1 retirée"_qs);
    EXPECT_EQ(view->summaryLabel()->objectName(), u"diff-summary"_qs);
    QAbstractItemModel *rows = view->diffList()->model();
    // Two lines changed places, one out and one in, between three that stay: titre, ancien,
    // nouveau, the empty line and fin.
    ASSERT_EQ(rows->rowCount(), 5);
    QStringList read;
    for (int row = 0; row < rows->rowCount(); ++row)
        read << rows->index(row, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_EQ(read, (QStringList{u"titre"_qs, u"Retiré : ancien"_qs, u"Ajouté : nouveau"_qs, QString(),
                                 u"fin"_qs}));
    EXPECT_EQ(rows->index(3, 0).data(Qt::DisplayRole).toString(), u" "_qs); // an empty line keeps its height

    // Copy takes the selected rows' lines in their order, whatever order they were picked in.
    QListView *list = view->diffList();
    // Emptied first, so that the text read below can only come from this copy.
    QGuiApplication::clipboard()->clear();
    // Picked as rows 4, 2, 3 but expected as 2, 3, 4. Row 3 is displayed as a space, yet it must
    // be copied as a truly empty line.
    list->selectionModel()->select(rows->index(4, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(rows->index(2, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(rows->index(3, 0), QItemSelectionModel::Select);
    QTest::keySequence(list, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"nouveau\n\nfin"_qs);

    // Shown again: both versions come from the cache, nothing is asked.
    failEveryRequest();
    auto again = compare(item);
    ASSERT_TRUE(decide(*again));
    EXPECT_TRUE(std::get_if<std::vector<LineDiff::Line>>(again->mode().value()));
}

TEST_F(VersionCompareTest, StatementsWithoutAnyRequest) {
    // Seeding needs the server, so the requests start to fail only afterwards. Equal fingerprints
    // then settle the comparison with nothing downloaded.
    const DriveItem same = seed(u"Même.md"_qs, "pareil", "pareil");
    failEveryRequest();
    auto view = compare(same);
    ASSERT_TRUE(decide(*view));
    EXPECT_EQ(view->pages()->currentWidget(), view->statementState());
    EXPECT_EQ(view->statementState()->titleView()->text(), u"Pas d’aperçu comparé"_qs);
    EXPECT_EQ(view->statementState()->messageView()->text(),
              u"Les deux versions ont exactement le même contenu (même empreinte SHA-256)."_qs);

    // The fault is lifted for a moment, because seed adds the file and lists its versions through
    // the server.
    server.server.setFaultPlan({});
    const DriveItem office = seed(u"Budget.xlsx"_qs, "un", "deux");
    failEveryRequest();
    view = compare(office);
    ASSERT_TRUE(decide(*view));
    // The format alone decides here; the message goes on with a description of the versions, so
    // only its start is compared.
    EXPECT_TRUE(view->statementState()->messageView()->text().startsWith(
        u"Ce format ne se compare pas visuellement. Les contenus diffèrent :\nVersion "_qs));
}

TEST_F(VersionCompareTest, UnreadableContentGivesItsStatement) {
    // The text case passes its length because the bytes contain a zero, at which a plain C string
    // would end. The PDF is cut after 200 bytes, which leaves it unreadable.
    const std::vector<std::tuple<QString, QByteArray, QString>> cases = {
        {u"Binaire.txt"_qs, QByteArray("\xff\xfe\x00\x01", 4),
         u"Ces versions ne sont pas du texte UTF-8 lisible.\n"_qs},
        {u"Photo.png"_qs, QByteArray("pas une image"), u"Image illisible.\n"_qs},
        {u"Rapport.pdf"_qs, pdf(1).left(200), u"PDF illisible ou protégé.\n"_qs},
    };
    for (const auto &[name, broken, statement] : cases) {
        SCOPED_TRACE(name.toStdString());
        // The current version is valid and of the same type, so one unreadable side must be enough
        // for the statement.
        const QByteArray good = name.endsWith(u"png"_qs)   ? png(4, 3)
                                : name.endsWith(u"pdf"_qs) ? pdf(1)
                                                           : QByteArray("texte");
        // seed runs before the body of compare, which therefore already sees this case's versions.
        auto view = compare(seed(name, broken, good));
        ASSERT_TRUE(decide(*view));
        EXPECT_EQ(view->pages()->currentWidget(), view->statementState());
        EXPECT_TRUE(view->statementState()->messageView()->text().startsWith(statement + u"Version "_qs))
            << view->statementState()->messageView()->text().toStdString();
    }
}

TEST_F(VersionCompareTest, ImagesAndPdfsSideBySide) {
    // Different sizes on the two sides reveal a swap of old and current.
    auto images = compare(seed(u"Photo.png"_qs, png(4, 3), png(8, 6)));
    ASSERT_TRUE(decide(*images));
    const auto *pair = std::get_if<VersionCompare::Images>(images->mode().value());
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->old.size(), QSize(4, 3));
    EXPECT_EQ(pair->current.size(), QSize(8, 6));
    EXPECT_EQ(images->pages()->currentWidget(), images->imagesPage());
    QStringList sizes;
    // The labels come in the order old, then current, the same order as the panes of the PDF page
    // below.
    for (const NBOText *text : images->imagesPage()->findChildren<NBOText *>())
        sizes << text->text();
    EXPECT_EQ(sizes, (QStringList{u"4 \u00d7 3 px"_qs, u"8 \u00d7 6 px"_qs}));

    auto pdfs = compare(seed(u"Rapport.pdf"_qs, pdf(1), pdf(3)));
    ASSERT_TRUE(decide(*pdfs));
    ASSERT_TRUE(std::get_if<VersionCompare::Pdfs>(pdfs->mode().value()));
    EXPECT_EQ(pdfs->pages()->currentWidget(), pdfs->pdfPage());
    const QList<PDFPane *> panes = pdfs->pdfPage()->findChildren<PDFPane *>();
    ASSERT_EQ(panes.size(), 2);
    ASSERT_TRUE(panes[0]->view()->document());
    // One page against three shows that each pane has loaded its own version.
    EXPECT_EQ(panes[0]->view()->document()->pageCount(), 1);
    EXPECT_EQ(panes[1]->view()->document()->pageCount(), 3);
    EXPECT_EQ(panes[0]->view()->pageMode(), QPdfView::PageMode::MultiPage);
}

TEST_F(VersionCompareTest, ADownloadFailureIsShownAndAMismatchLeavesNoFile) {
    // Seeded while the server still answers; only the downloads of the comparison are to fail.
    const DriveItem item = seed(u"Notes.md"_qs, "un", "deux");
    failEveryRequest();
    auto view = compare(item);
    ASSERT_TRUE(decide(*view));
    EXPECT_EQ(view->pages()->currentWidget(), view->failedState());
    EXPECT_EQ(view->failedState()->titleView()->text(), u"Comparaison impossible"_qs);
    EXPECT_FALSE(view->failedState()->messageView()->text().isEmpty());

    server.server.setFaultPlan({});
    // Only the test's own copy of the version changes; the content on the server stays intact. The
    // download therefore succeeds and the check of the fingerprint is what fails.
    old.sha256 = QString(64, u'0');
    view = compare(item);
    ASSERT_TRUE(decide(*view));
    EXPECT_EQ(view->pages()->currentWidget(), view->failedState());
    EXPECT_TRUE(view->failedState()->messageView()->text().contains(u"empreinte différente"_qs))
        << view->failedState()->messageView()->text().toStdString();
    // The path follows the cache's layout of file id, version id and extension. A file left there
    // would be taken as verified the next time.
    EXPECT_FALSE(QFileInfo::exists(env.environment.container + u"/cache/versions/"_qs + item.id + u"/"_qs +
                                   old.id + u".md"_qs));
}
