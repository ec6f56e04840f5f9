// The status bar (counts, selection size, offline notice, thumbnail-size
// slider), the drop label and the drop overlay's geometry in its two states.

#include "app/browser/BrowserStatusBar.h"
#include "app/browser/DropOverlay.h"
#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "app/ui/Components.h"
#include "app/ui/Formatting.h"
#include "core/model/DriveItem.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"
#include "tests/app/support/AppTestSupport.h"

#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

// The id doubles as the name, so a test that needs a particular display name sets it afterwards.
// An item sits under "root" unless told otherwise; passing std::nullopt gives an item with no
// parent, as the root itself needs.
DriveItem entry(const QString &id, ItemKind kind, qint64 size = 0, std::optional<QString> parent = QStringLiteral("root")) {
    DriveItem item;
    item.id = id;
    item.name = id;
    item.kind = kind;
    item.size = size;
    item.parentID = std::move(parent);
    return item;
}

class StatusBarTest : public ::testing::Test {
protected:
    StatusBarTest()
        : model(env.environment) {}
    // Must stay declared before model: members are constructed in declaration order, and model's
    // constructor takes env.environment. Destruction runs the other way, so the model goes while
    // its environment still exists.
    TestEnvironment env;
    AppModel model;
};

} // namespace

TEST(StatusTextTest, CountsAndSelection) {
    // Two files of this size cannot be added in a qint64. The expected text is that of the maximum
    // itself, so the total has to saturate instead of wrapping to a negative number.
    const qint64 huge = std::numeric_limits<qint64>::max();
    const DriveItem file = entry(QStringLiteral("f"), ItemKind::file, 1'500'000);
    const DriveItem folder = entry(QStringLiteral("d"), ItemKind::folder, 4096);
    // Each row with a selection passes a count of 5 that its text never mentions: a selection
    // replaces the count. Folders count as selected but add no bytes, so file, folder, file gives
    // 3 selected and 1,500,000 × 2 = 3,000,000, without the folder's 4096. Zero takes the
    // singular, and a negative size reaches the formatter unchanged.
    const struct {
        qint64 count;
        std::vector<DriveItem> selection;
        QString text;
    } cases[] = {
        {0, {}, QStringLiteral("0 élément")},
        {1, {}, QStringLiteral("1 élément")},
        {2, {}, QStringLiteral("2 éléments")},
        {100000, {}, QStringLiteral("100000 éléments")},
        {5, {file}, QStringLiteral("1 sélectionné · ") + formatByteCount(1'500'000)},
        {5, {folder, folder}, QStringLiteral("2 sélectionnés · ") + formatByteCount(0)},
        {5, {file, folder, file}, QStringLiteral("3 sélectionnés · ") + formatByteCount(3'000'000)},
        {5,
         {entry(QStringLiteral("a"), ItemKind::file, huge), entry(QStringLiteral("b"), ItemKind::file, huge)},
         QStringLiteral("2 sélectionnés · ") + formatByteCount(huge)},
        {5, {entry(QStringLiteral("n"), ItemKind::file, -5)}, QStringLiteral("1 sélectionné · ") + formatByteCount(-5)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrowserStatusBar::statusText(c.count, c.selection), c.text) << c.text.toStdString();
}

TEST_F(StatusBarTest, OfflineNoticeAndTheThumbnailSlider) {
    model.setOnline(true);
    BrowserStatusBar bar(&model);
    bar.resize(700, 24);
    bar.show();
    EXPECT_EQ(bar.height(), 24);
    EXPECT_FALSE(bar.showsOfflineNotice());
    // No event is processed between this change and the check, so the notice has to follow the
    // model synchronously.
    model.setOnline(false);
    EXPECT_TRUE(bar.showsOfflineNotice());
    EXPECT_NE(bar.findChild<QWidget *>(QStringLiteral("offline-notice")), nullptr);
    model.setOnline(true);
    EXPECT_FALSE(bar.showsOfflineNotice());

    bar.setContents(3, {}, false);
    EXPECT_EQ(bar.text(), QStringLiteral("3 éléments"));
    QSlider *slider = bar.slider();
    // isHidden() reads the slider's own flag, which the last argument of setContents drives: false
    // hides the slider, true offers it.
    EXPECT_TRUE(slider->isHidden());
    bar.setContents(3, {}, true);
    EXPECT_FALSE(slider->isHidden());
    EXPECT_EQ(slider->accessibleName(), QStringLiteral("Taille des vignettes"));
    EXPECT_EQ(slider->width(), 84);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 2);

    // The slider shows the setting, clamped, and showing it writes nothing.
    AppSettings *settings = model.settings();
    EXPECT_EQ(slider->value(), settings->gridSize());
    // 7 lies above the slider's maximum of 2, so the handle goes to 2 while the setting keeps 7.
    // If the slider's own value change were written back here, the stored 7 would turn into 2.
    settings->setGridSize(7);
    EXPECT_EQ(slider->value(), 2);
    EXPECT_EQ(settings->gridSize(), 7);
    settings->setGridSize(-3);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(settings->gridSize(), -3);

    // Moving it writes the step it stops on.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The step starts from the position shown, not from the stored value: -3 is shown as 0, and
    // one step gives 1, where stepping the setting itself would give -2.
    EXPECT_EQ(settings->gridSize(), 1);
    slider->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(settings->gridSize(), 2);
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(settings->gridSize(), 2);
}

TEST_F(StatusBarTest, ALongerCountTakesItsWidthAtOnce) {
    BrowserStatusBar bar(&model);
    bar.resize(700, 24);
    bar.show();
    bar.setContents(0, {}, false);
    // Lets the layout settle around the short "0 élément", so the longer text that follows has a
    // narrower, older width to outgrow.
    QCoreApplication::processEvents();
    // A folder of ten thousand items opens: a paint before the next turn of
    // the event loop shows the whole count.
    bar.setContents(10039, {}, false);
    // Events are deliberately not processed before this point: a width that only arrived with a
    // posted layout request would still be the old one, and the text would be elided.
    auto *text = bar.findChild<NBOText *>(QStringLiteral("status-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isElided());
    EXPECT_EQ(text->shownLines(), QStringList{QStringLiteral("10039 éléments")});
}

TEST_F(StatusBarTest, TheDropLabelNamesTheFolder) {
    auto store = std::make_shared<MetadataStore>(env.container.file(QStringLiteral("mirror.sqlite")));
    DriveItem folder = entry(QStringLiteral("d"), ItemKind::folder);
    // The angle brackets have to come out literally in the label, so the name must not be read as
    // markup.
    folder.name = QStringLiteral("<b>Projets</b>");
    // The root row is itself named "root", yet its label says "Mon Drive": the label for the root
    // does not come from the item's name.
    store->upsert({entry(QStringLiteral("root"), ItemKind::folder, 0, std::nullopt), folder});
    model.setStore(store);
    EXPECT_EQ(readText(dropLabel(model, QStringLiteral("root"))), QStringLiteral("Déposer dans « Mon Drive »"));
    EXPECT_EQ(readText(dropLabel(model, QStringLiteral("d"))), QStringLiteral("Déposer dans « <b>Projets</b> »"));
    EXPECT_EQ(dropLabel(model, QStringLiteral("inconnu")), QString());
    EXPECT_EQ(dropLabel(model, std::nullopt), QString());
    // Without a store even the root has no label, although its text does not depend on the row's
    // name.
    model.setStore(nullptr);
    EXPECT_EQ(readText(dropLabel(model, QStringLiteral("root"))), QString());
}

TEST(DropOverlayTest, MarginsPillAndVisibilityFollowTheState) {
    QWidget area;
    area.resize(600, 400);
    // The overlay belongs to area through Qt's parent ownership and is deleted with it.
    auto *overlay = new DropOverlay(&area);
    area.show();
    EXPECT_EQ(overlay->geometry(), area.rect());
    // Only the parent is resized; the overlay has to pick up the new rectangle by itself. The
    // numbers below rest on this 640 × 420 size.
    area.resize(640, 420);
    EXPECT_EQ(overlay->geometry(), area.rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Inactive: invisible, 14 from the edges, the pill 10 below its place.
    overlay->setLabel(QStringLiteral("Déposer dans « Mon Drive »"));
    EXPECT_EQ(overlay->progress(), 0);
    EXPECT_EQ(overlay->margin(), 14);
    // 420 - 24 = 396 is the resting place of the pill's bottom edge; inactive, it sits 10 lower,
    // at 406.
    EXPECT_DOUBLE_EQ(overlay->pillRect().bottom(), 420 - 24 + 10);
    // Active (animations take no time here): 6 from the edges, the pill 24 above the bottom, centred.
    overlay->setActive(true);
    EXPECT_EQ(overlay->progress(), 1);
    EXPECT_EQ(overlay->margin(), 6);
    const QRectF pill = overlay->pillRect();
    EXPECT_DOUBLE_EQ(pill.bottom(), 420 - 24);
    EXPECT_DOUBLE_EQ(pill.center().x(), 320);
    EXPECT_EQ(overlay->shownLabel(), QStringLiteral("Déposer dans « Mon Drive »"));
    // A name too long for the area is shortened in its middle.
    overlay->setLabel(QStringLiteral("Déposer dans « ") + QString(200, u'x') + QStringLiteral(" »"));
    EXPECT_TRUE(overlay->shownLabel().startsWith(QStringLiteral("Déposer dans « ")));
    EXPECT_TRUE(overlay->shownLabel().contains(u'…'));
    // At a margin of 6 on each side the pill may take at most 640 - 12 = 628, which 200 letters
    // have to be shortened to fit.
    EXPECT_LE(overlay->pillRect().width(), 640 - 2 * 6);
    // No label, no pill.
    overlay->setLabel(QString());
    EXPECT_TRUE(overlay->pillRect().isEmpty());
    overlay->setActive(false);
    EXPECT_EQ(overlay->progress(), 0);
}
