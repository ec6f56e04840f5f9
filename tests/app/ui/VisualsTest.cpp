/*
 * Checks the widgets and helpers that turn model state into badges, labels, icons, shortened text
 * and banners. One fixture gives the model a small tree of items in a metadata store; another puts
 * a banner in a shown window with a clock advanced by hand. Tests change the store or the model
 * and then read what the widget reports, and only the mark is also checked by its drawn pixels. A
 * change written straight to the store reaches an existing widget through a signal of the model,
 * whereas helpers called afresh read the current state.
 */
#include "app/model/AppModel.h"
#include "app/ui/BannerView.h"
#include "app/ui/Components.h"
#include "app/ui/ItemViews.h"
#include "app/ui/NextFileRow.h"
#include "app/ui/SecondFamily.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::test;

namespace {

// Files get ".pdf" after their id and folders the bare id, so a test that needs another extension,
// or none, sets the name afterwards. Only the root passes no parent.
DriveItem item(const QString &id, ItemKind kind = ItemKind::file, std::optional<QString> parent = QStringLiteral("root")) {
    DriveItem made;
    made.id = id;
    made.kind = kind;
    made.name = id + (kind == ItemKind::file ? QStringLiteral(".pdf") : QString());
    made.parentID = std::move(parent);
    return made;
}

class Visuals : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(env.environment);
        store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
        // Root holds albums, photo, docs and local-new, while song sits two levels down, in
        // albums/inner. A pin on albums must therefore be found through inner to reach song.
        store->upsert({item(QStringLiteral("root"), ItemKind::folder, std::nullopt),
                       item(QStringLiteral("albums"), ItemKind::folder), item(QStringLiteral("photo")),
                       item(QStringLiteral("inner"), ItemKind::folder, QStringLiteral("albums")),
                       item(QStringLiteral("song"), ItemKind::file, QStringLiteral("inner")),
                       item(QStringLiteral("docs"), ItemKind::folder), item(QStringLiteral("local-new"), ItemKind::folder)});
        model->setStore(store);
    }

    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<MetadataStore> store;
};

} // namespace

TEST_F(Visuals, BadgesInOrderWithTheirExclusions) {
    // The "local-" prefix of the id is what earns the first badge, the pending arrows. With the
    // star, the scan result, the pin, the download and the share, this one item meets every
    // condition tested here.
    DriveItem all = item(QStringLiteral("local-all"));
    all.starred = true;
    all.scan = QStringLiteral("infected");
    store->upsert({all});
    store->setPinned(QStringLiteral("local-all"), true);
    store->setMaterialized(QStringLiteral("local-all"), true, 10);
    model->setSharedIDs({QStringLiteral("local-all")});
    ItemBadges badges(model.get(), all);
    // Pinned and downloaded at once, the item still gets five badges, not six: the offline arrow
    // takes the place of the local copy's check mark. The order of the list matters as well as its
    // content.
    EXPECT_EQ(badges.symbols(), (QStringList{QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("star.fill"),
                                             QStringLiteral("link"), QStringLiteral("arrow.down.circle.fill"),
                                             QStringLiteral("exclamationmark.shield.fill")}));
    // Texts run parallel to the symbols, so index 3 belongs to the offline arrow.
    EXPECT_EQ(badges.texts().at(3), QStringLiteral("Disponible hors ligne"));
    // Each badge tells its text to the tooltip and to accessibility.
    const QList<NBOSymbol *> views = badges.findChildren<NBOSymbol *>();
    ASSERT_EQ(views.size(), 5);
    EXPECT_EQ(views.at(1)->accessibleName(), QStringLiteral("Favori"));
    EXPECT_TRUE(views.at(2)->toolTip().contains(QStringLiteral("Partagé par un lien")));

    // Unpinned but downloaded: the local copy instead; the model's signals redraw.
    store->setPinned(QStringLiteral("local-all"), false);
    // Changing the pin in the store does not by itself redraw the badges; this signal makes them
    // read the store again.
    model->bumpRevision();
    EXPECT_TRUE(badges.symbols().contains(QStringLiteral("checkmark.circle")));
    EXPECT_FALSE(badges.symbols().contains(QStringLiteral("arrow.down.circle.fill")));
    // Unlike the pin, the shared ids live in the model, so setting them is enough to redraw.
    model->setSharedIDs({});
    EXPECT_FALSE(badges.symbols().contains(QStringLiteral("link")));

    // Pinned through a parent: offline, never the local copy. Signed out: neither.
    store->setPinned(QStringLiteral("albums"), true);
    store->setMaterialized(QStringLiteral("song"), true, 10);
    store->setMaterialized(QStringLiteral("docs"), true, 10);
    // Song is downloaded and pinned only through albums, two levels up; a single badge shows that
    // the inherited pin hides the local copy.
    EXPECT_EQ(itemBadges(*model, *store->item(QStringLiteral("song"))).size(), 1u);
    EXPECT_EQ(itemBadges(*model, *store->item(QStringLiteral("song"))).front().symbol,
              QStringLiteral("arrow.down.circle.fill"));
    EXPECT_EQ(itemBadges(*model, *store->item(QStringLiteral("inner"))).front().symbol,
              QStringLiteral("arrow.down.circle.fill"));
    EXPECT_TRUE(itemBadges(*model, *store->item(QStringLiteral("docs"))).empty()); // a folder has no local copy
    // Stands for signing out. The fixture keeps its own pointer to the store, so items can still
    // be read from it below.
    model->setStore(nullptr);
    EXPECT_TRUE(itemBadges(*model, *store->item(QStringLiteral("song"))).empty());
    // The star is part of the item itself and survives without a store; the check mark, which
    // needs the store's download state, does not.
    EXPECT_TRUE(badges.symbols().contains(QStringLiteral("star.fill")));
    EXPECT_FALSE(badges.symbols().contains(QStringLiteral("checkmark.circle")));
}

// Most rows meet more than one condition, so the expected title shows which one wins: pending
// before trash, trash before offline, offline before the local copy, and the server when nothing
// else applies.
TEST_F(Visuals, SyncStateRows) {
    store->setPinned(QStringLiteral("albums"), true);
    store->setMaterialized(QStringLiteral("photo"), true, 10);
    store->setMaterialized(QStringLiteral("docs"), true, 10);
    // These are copies changed in memory; the store still holds song and local-new as not trashed.
    // The label must go by the item it is given.
    DriveItem trashedPinned = *store->item(QStringLiteral("song"));
    trashedPinned.trashedAt = Date::fromSeconds(5);
    DriveItem localTrashed = *store->item(QStringLiteral("local-new"));
    localTrashed.trashedAt = Date::fromSeconds(5);
    const struct {
        DriveItem item;
        const char *title;
        const char *symbol;
    } rows[] = {
        {localTrashed, "En attente", "arrow.triangle.2.circlepath"},
        {trashedPinned, "Corbeille", "trash"},
        {*store->item(QStringLiteral("inner")), "Hors ligne", "arrow.down.circle.fill"},
        {*store->item(QStringLiteral("photo")), "Sur cet ordinateur", "checkmark.circle"},
        {*store->item(QStringLiteral("docs")), "Sur Nubo", "cloud"},
    };
    // A label is built for each row, and the item's id is added to a failure so that the row can
    // be told apart.
    for (const auto &row : rows) {
        SyncStateLabel label(model.get(), row.item);
        EXPECT_EQ(label.title(), QString::fromUtf8(row.title)) << row.item.id.toStdString();
        EXPECT_EQ(label.property("symbol").toString(), QString::fromUtf8(row.symbol)) << row.item.id.toStdString();
    }
    // Signed out, a downloaded pinned file is on the server only.
    SyncStateLabel signedOut(model.get(), *store->item(QStringLiteral("song")));
    EXPECT_EQ(signedOut.title(), QStringLiteral("Hors ligne"));
    // The label already exists and is not refreshed by hand, so the next check also proves that it
    // follows the model when the store goes away.
    model->setStore(nullptr);
    EXPECT_EQ(signedOut.title(), QStringLiteral("Sur Nubo"));
}

TEST(Mark, ShadowSwitchesAboveFortyPoints) {
    // One size on each side of the limit: 40 still rests, 41 floats.
    DriveMark small(40), large(41);
    EXPECT_EQ(small.elevation(), NBOTheme::Elevation::resting());
    EXPECT_EQ(large.elevation(), NBOTheme::Elevation::floating());
    // The widget keeps room for the whole shadow around its tile.
    EXPECT_EQ(large.tileRect().size(), QSizeF(41, 41));
    // At least 32 points must remain under the tile, or the widget's edge would cut the shadow
    // off.
    EXPECT_GE(large.sizeHint().height() - large.tileRect().bottom(), 24 + 8);
    // Given its full hinted size, so that the grabbed image includes the margin holding the
    // shadow.
    large.resize(large.sizeHint());
    const QImage drawn = large.grab().toImage();
    // The grabbed image is measured in device pixels and the tile in logical ones: at a ratio of
    // 2, a point at 40 is read at pixel 80.
    const QPointF centre = large.tileRect().center() * drawn.devicePixelRatio();
    EXPECT_EQ(drawn.pixelColor(centre.toPoint()).alpha(), 255);
    // Just below the tile the floating shadow shows.
    const QPoint below(int(centre.x()), int((large.tileRect().bottom() + 6) * drawn.devicePixelRatio()));
    // Six points below the tile is outside its opaque area but within the reserved margin, so any
    // alpha found there comes from the shadow.
    EXPECT_GT(drawn.pixelColor(below).alpha(), 0);
}

TEST(Icons, KindsAndFallbacks) {
    EXPECT_EQ(contentTypeIconName(item(QStringLiteral("a"), ItemKind::folder)), QStringLiteral("folder"));
    DriveItem unknown = item(QStringLiteral("b"));
    unknown.name = QStringLiteral("notes.xyz");
    EXPECT_EQ(contentTypeIconName(unknown), QStringLiteral("application-x-generic"));
    // A name with no extension at all must end at the same fallback as an unknown one.
    unknown.name = QStringLiteral("LISEZMOI");
    EXPECT_EQ(contentTypeIconName(unknown), QStringLiteral("application-x-generic"));
    DriveItem picture = item(QStringLiteral("c"));
    // The upper-case extension checks that case plays no part in the match.
    picture.name = QStringLiteral("photo.JPG");
    EXPECT_EQ(contentTypeIconName(picture), QStringLiteral("image-x-generic"));
    EXPECT_FALSE(contentTypeIcon(picture).isNull());
    EXPECT_FALSE(contentTypeIcon(unknown).isNull());
    // The "local-" prefix alone dims the icon to 0.6; the other folder differs only in its id.
    ItemIcon local(item(QStringLiteral("local-1"), ItemKind::folder), 32);
    ItemIcon remote(item(QStringLiteral("x"), ItemKind::folder), 32);
    EXPECT_DOUBLE_EQ(local.opacity(), 0.6);
    EXPECT_DOUBLE_EQ(remote.opacity(), 1.0);
}

TEST(Text, OutsideNamesAreElidedPlainText) {
    const QString markup = QStringLiteral("<b>Contrat</b> & <i>annexes</i>");
    const QString lineBreaks = QStringLiteral("première ligne\nseconde ligne\r\ntroisième");
    // The override character makes the letters after it display backwards, so "fdp.exe" would read
    // as "exe.pdf" on screen. The name also holds the closing mark and a right-to-left mark.
    const QString rightToLeft = QStringLiteral("rapport \u202Efdp.exe\u202C final \u200F(copie).pdf");
    // Each "é" takes two bytes in UTF-8 but one unit in a QString, so the text has 154 units,
    // extension included.
    const QString longBytes = QString(QStringLiteral("é")).repeated(150) + QStringLiteral(".txt"); // 300 bytes
    for (const QString &name : {markup, lineBreaks, rightToLeft, longBytes}) {
        // Each name is tried with each mode, twelve cases in all, since the cut falls in a
        // different place each time.
        for (Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
            NBOText text(name, NBOTheme::body(), NBOTheme::textPrimary());
            text.setMaxLines(1);
            text.setElideMode(mode);
            text.show();
            // 120 is too narrow for any of the four names, which is why every case expects an
            // elided line.
            text.resize(120, text.heightForWidth(120));
            const QStringList lines = text.shownLines();
            ASSERT_EQ(lines.size(), 1) << name.toStdString();
            EXPECT_FALSE(lines.first().contains(u'\n'));
            // The half point of slack absorbs fractional glyph widths.
            EXPECT_LE(QFontMetricsF(NBOTheme::body()).horizontalAdvance(lines.first()), 120.5) << name.toStdString();
            EXPECT_TRUE(text.isElided());
            // The whole name, as text, is the tooltip.
            EXPECT_TRUE(text.toolTip().contains(name.left(5).toHtmlEscaped())) << name.toStdString();
        }
    }
    NBOText markupText(markup, NBOTheme::body(), NBOTheme::textPrimary());
    markupText.setMaxLines(1);
    // At its natural size the text has no reason to be cut, so the tags must appear exactly as
    // typed.
    markupText.resize(markupText.sizeHint());
    EXPECT_EQ(markupText.shownLines(), QStringList{markup});
    EXPECT_FALSE(markupText.isElided());
    // Qt takes a single & in an action's text as a shortcut marker; doubling it makes one &
    // appear.
    EXPECT_EQ(actionText(QStringLiteral("Renommer « A & B »")), QStringLiteral("Renommer « A && B »"));
    // The outer qt tag makes Qt read the tooltip as rich text, in which the escaped tags then show
    // as plain characters.
    EXPECT_EQ(plainToolTip(QStringLiteral("<b>x</b>")), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;</qt>"));
}

TEST(Text, SnippetHighlightsAreFormatsOverPlainText) {
    SearchMatch match;
    match.where = QStringLiteral("content");
    // The double brackets mark the match and are dropped from the shown text. The highlight then
    // starts at 6, after "avant ", and is 11 long, since the tags inside count as ordinary
    // characters.
    match.snippet = QStringLiteral("avant ⟦<b>gras</b>⟧ après");
    SnippetText snippet(match);
    EXPECT_EQ(snippet.plainText(), QStringLiteral("avant <b>gras</b> après"));
    const auto ranges = snippet.highlights();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(snippet.plainText().mid(ranges.first().start, ranges.first().length), QStringLiteral("<b>gras</b>"));
    EXPECT_EQ(ranges.first().format.fontWeight(), QFont::DemiBold);
    EXPECT_EQ(ranges.first().format.background().color(), NBOTheme::accentSoft().light);
    EXPECT_EQ(snippet.textView()->block().maxLines(), 3);
}

namespace {

// Holds a banner in a real, shown window, because the nine-second wait depends on the window being
// open. The window owns the content and, through it, the banner; being declared after the model,
// it is destroyed first, so the banner never outlives the model it uses.
class Banners : public ::testing::Test {
protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(env.environment);
        window.resize(600, 300);
        content = new QWidget(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(content);
        banner = new BannerView(model.get(), content);
        window.show();
    }
    // Ends any wait still running before the members go. One test has already stopped the model by
    // then, so stopping twice has to work.
    void TearDown() override { awaitStop(model->stop()); }
    void settle() { QCoreApplication::processEvents(); }

    ManualTime time;
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    QWidget window;
    QWidget *content = nullptr;
    BannerView *banner = nullptr;
};

} // namespace

TEST_F(Banners, DismissesNineSecondsAfterItAppeared) {
    EXPECT_EQ(banner->height(), 0);
    model->setBanner(Banner::make(QStringLiteral("<b>Renommer</b> : échec"), true));
    EXPECT_EQ(banner->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_GT(banner->height(), 0);
    // The tags in the message must stay visible as text rather than turn it bold.
    EXPECT_EQ(banner->findChild<QLabel *>(QStringLiteral("banner-text"))->textFormat(), Qt::PlainText);
    // The wait has to be on the clock before time moves, otherwise its nine seconds would be
    // counted from a later moment.
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(8.9);
    settle();
    EXPECT_TRUE(model->banner());
    // 8.9 + 0.2 = 9.1 seconds, just past the limit.
    time->advance(0.2);
    EXPECT_TRUE(waitUntil([&] { return !model->banner(); }));
    EXPECT_TRUE(waitUntil([&] { return banner->height() == 0; }));
}

TEST_F(Banners, AReplacedBannerKeepsItsOwnNineSeconds) {
    model->setBanner(Banner::make(QStringLiteral("Premier"), false));
    EXPECT_EQ(banner->symbol(), QStringLiteral("info.circle.fill"));
    ASSERT_TRUE(time->waitForSleepers(1));
    // The second banner appears at 5 seconds, so its own end is due at 14 and not at 9.
    time->advance(5);
    const Banner second = Banner::make(QStringLiteral("Second"), true);
    model->setBanner(second);
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(4.1); // nine seconds after the first, four after the second
    // Lets a dismissal by the first banner's wait run, if there were one, before the check that
    // the second is still there.
    settle();
    settle();
    ASSERT_TRUE(model->banner());
    EXPECT_EQ(model->banner()->id, second.id);
    // 4.1 + 4.95 = 9.05 seconds since the second banner appeared.
    time->advance(4.95);
    EXPECT_TRUE(waitUntil([&] { return !model->banner(); }));
}

// The wait is the model's work: stopping the model (what a quit does) ends
// it at once, and nothing of it is left suspended, whenever the quit comes.
TEST_F(Banners, AQuitDuringTheNineSecondsEndsTheWait) {
    model->setBanner(Banner::make(QStringLiteral("Le dossier de Nubo n’est pas disponible"), true));
    ASSERT_TRUE(time->waitForSleepers(1));
    // The wait is counted among the model's tasks, which is how stopping the model can reach it.
    EXPECT_EQ(model->backgroundTaskCount(), 1);
    time->advance(2);
    // Only two of the nine seconds have passed, so the stop itself has to end the wait.
    awaitStop(model->stop());
    EXPECT_EQ(model->backgroundTaskCount(), 0);
    EXPECT_FALSE(model->banner()); // the wait ran to its end
    EXPECT_EQ(time->sleeperCount(), 0);
}

TEST_F(Banners, TheCloseButtonAndAClosingWindowClearIt) {
    model->setBanner(Banner::make(QStringLiteral("Lien copié"), false));
    QToolButton *close = banner->findChild<QToolButton *>(QStringLiteral("banner-close"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Fermer le message"));
    QTest::mouseClick(close, Qt::LeftButton);
    // No waiting here: the click must clear the banner before it returns.
    EXPECT_FALSE(model->banner());

    model->setBanner(Banner::make(QStringLiteral("Encore"), false));
    ASSERT_TRUE(time->waitForSleepers(1));
    // The clock is not advanced, so only the closing can clear this banner.
    window.close();
    EXPECT_TRUE(waitUntil([&] { return !model->banner(); }));
    // A banner set while the window is closed waits for it to show again.
    model->setBanner(Banner::make(QStringLiteral("Plus tard"), false));
    settle();
    // The banner is set in the model, but no wait has begun, so its time is not used up while
    // nobody can see it.
    EXPECT_FALSE(banner->waitingFor());
    window.show();
    // Showing the window starts the wait at once, with no turn of the event loop in between.
    EXPECT_TRUE(banner->waitingFor());
}
