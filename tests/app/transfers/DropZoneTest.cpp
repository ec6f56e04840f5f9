#include "app/browser/ItemDrag.h"
#include "app/model/AppSettings.h"
#include "app/transfers/DropZoneController.h"
#include "app/transfers/DropZoneView.h"
#include "app/ui/AppDelegate.h"
#include "core/model/ShownText.h"
#include "tests/app/actions/ActionsFixture.h"
#include "tests/app/transfers/TransfersFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace nubo;
using namespace nubo::test;

namespace {

class FakeScreens : public ScreenProvider {
public:
    QList<QRect> availableAreas() const override { return areas; }
    std::optional<QRect> primaryArea() const override { return primary; }
    QList<QRect> areas{QRect(0, 25, 1440, 875)};
    std::optional<QRect> primary = QRect(0, 25, 1440, 875);
};

std::unique_ptr<QMimeData> urls(const QList<QUrl> &list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// A signed-in model over a mirror with the folder "Projets" and a trashed
// one, a controller over fake screens, and a local file to drop.
class DropZoneTest : public MirrorTest {
protected:
    DropZoneTest() {
        add(QStringLiteral("projets"), QStringLiteral("Projets"));
        DriveItem old = add(QStringLiteral("old"), QStringLiteral("Jeté"));
        old.trashedAt = Date::fromSeconds(1'700'000'000);
        old.rev = ++revs;
        store->upsert({old});
        model.setPhase(AppModel::Phase::signedIn);
        local = dir.path() + QStringLiteral("/photo.jpg");
        QFile out(local);
        out.open(QIODevice::WriteOnly);
        out.write("jpeg");
    }

    std::unique_ptr<QSettings> defaults() { return model.environment().defaults(); }
    // A drop, after the drag's enter as the window system sends them.
    bool sendDrop(DropZoneView &view, const QMimeData *data) {
        sendEnter(view, data);
        QDropEvent event(QPointF(48, 48), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    bool sendEnter(DropZoneView &view, const QMimeData *data) {
        QDragEnterEvent event(QPoint(48, 48), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }

    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    QTemporaryDir dir;
    QString local;
};

} // namespace

TEST(DropZoneLooks, FirstStateThatHoldsGivesTheLook) {
    struct Case {
        bool targeted, flash, hovered;
        const char *symbol;
        bool accent;
        bool dashed;
        qreal scale, opacity;
        NBOTheme::Elevation shadow;
    };
    const auto lifted = NBOTheme::Elevation{40, 16, 0.24};
    const auto resting = NBOTheme::Elevation{3, 1, 0.07};
    const Case cases[] = {
        {true, false, true, "arrow.down.doc", true, false, 1.12, 1, lifted},
        {true, true, false, "checkmark", true, false, 1.12, 1, lifted},
        {false, true, true, "checkmark", true, true, 1, 1, resting},
        {false, false, true, "arrow.down.doc", false, true, 1, 1, resting},
        {false, false, false, "arrow.down.doc", false, true, 1, 0.55, resting},
    };
    for (const Case &c : cases) {
        const DropZoneLook look = dropZoneLook(c.targeted, c.flash, c.hovered);
        EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(look.accentFill, c.accent);
        EXPECT_EQ(look.symbolColor, c.accent ? &NBOTheme::onAccent() : &NBOTheme::accent());
        EXPECT_EQ(look.nameColor, c.accent ? &NBOTheme::onAccent() : &NBOTheme::textSecondary());
        EXPECT_EQ(look.border, c.targeted ? &NBOTheme::accent() : &NBOTheme::hairline());
        EXPECT_EQ(look.dashed, c.dashed);
        EXPECT_DOUBLE_EQ(look.scale, c.scale);
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
        EXPECT_EQ(look.shadow, c.shadow);
    }
}

TEST(DropZonePlacement, SavedCoordinatesReadOnlyWhenTheyAreNumbers) {
    const struct {
        QVariant value;
        std::optional<double> read;
    } cases[] = {
        {QVariant(), std::nullopt},
        {QVariant(QStringLiteral("100")), 100.0},
        {QVariant(-250.5), -250.5},
        {QVariant(1'000'000.0), 1'000'000.0},
        {QVariant(QStringLiteral("à gauche")), std::nullopt},
        {QVariant(QStringLiteral("nan")), std::nullopt},
        {QVariant(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {QVariant(QStringLiteral("inf")), std::nullopt},
        {QVariant(-std::numeric_limits<double>::infinity()), std::nullopt},
        {QVariant(1e6 + 1), std::nullopt},
        {QVariant(QStringLiteral("-3e9")), std::nullopt},
        {QVariant(QStringList{QStringLiteral("1"), QStringLiteral("2")}), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dropZoneCoordinate(c.value), c.read) << c.value.toString().toStdString();
}

TEST(DropZonePlacement, ComesBackWhereItWasLeftWhileAScreenHoldsIt) {
    const QList<QRect> areas{QRect(0, 25, 1440, 875), QRect(1440, 0, 1920, 1080)};
    const QRect primary(0, 25, 1440, 875);
    const QPoint created(0, 0);
    const struct {
        std::optional<double> x, y;
        QPoint origin;
    } cases[] = {
        {100, 100, {100, 100}},
        // On the second screen.
        {2000, 500, {2000, 500}},
        // The centre off every screen (a display that went): the primary's corner.
        {5000, 100, {1324, 784}},
        {-60, 100, {1324, 784}},
        // No y: it reads 0, and the centre at y = 48 lies on the first screen.
        {100, std::nullopt, {100, 0}},
        // Nothing saved.
        {std::nullopt, 300, {1324, 784}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dropZoneOrigin(c.x, c.y, areas, primary, created), c.origin);
    // No screen at all: where it was made.
    EXPECT_EQ(dropZoneOrigin(5000, 0, {}, std::nullopt, QPoint(7, 9)), QPoint(7, 9));
}

TEST_F(DropZoneTest, ShowsOnlyWhileOnSignedInAndUnlockedAndFollowsTheLock) {
    DropZoneController zone(screens);
    zone.update(model);
    EXPECT_FALSE(zone.isShown());

    model.settings()->setDropZone(true);
    zone.update(model);
    ASSERT_TRUE(zone.isShown());
    QWidget *window = zone.window();
    EXPECT_EQ(window->objectName(), QStringLiteral("drop-zone"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zone de dépôt Nubo"));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(window->size(), QSize(96, 96));
    // Nothing saved: 20 points inside the primary screen's bottom-right corner.
    EXPECT_EQ(window->pos(), QPoint(1324, 784));
    // Placing wrote nothing.
    EXPECT_FALSE(defaults()->contains(QStringLiteral("dropZoneX")));

    // Again while shown: the same window, where it is.
    window->move(300, 200);
    zone.update(model);
    EXPECT_EQ(zone.window(), window);
    EXPECT_EQ(window->pos(), QPoint(300, 200));

    // The lock hides it without a call, its end brings it back.
    model.setLocked(true);
    EXPECT_FALSE(zone.isShown());
    settleEvents();
    model.setLocked(false);
    ASSERT_TRUE(zone.isShown());
    model.setPhase(AppModel::Phase::signedOut);
    EXPECT_FALSE(zone.isShown());
    model.setPhase(AppModel::Phase::signedIn);
    EXPECT_TRUE(zone.isShown());
    zone.hide();
    zone.hide();
    EXPECT_FALSE(zone.isShown());
    settleEvents();
}

TEST_F(DropZoneTest, MovesAreRememberedAndHidingKeepsThem) {
    model.settings()->setDropZone(true);
    DropZoneController zone(screens);
    zone.update(model);
    ASSERT_TRUE(zone.isShown());
    zone.window()->move(100, 100);
    EXPECT_DOUBLE_EQ(defaults()->value(QStringLiteral("dropZoneX")).toDouble(), 100);
    EXPECT_DOUBLE_EQ(defaults()->value(QStringLiteral("dropZoneY")).toDouble(), 100);
    zone.window()->move(400, 250);
    EXPECT_DOUBLE_EQ(defaults()->value(QStringLiteral("dropZoneX")).toDouble(), 400);
    EXPECT_DOUBLE_EQ(defaults()->value(QStringLiteral("dropZoneY")).toDouble(), 250);
    zone.hide();
    settleEvents();
    EXPECT_TRUE(defaults()->contains(QStringLiteral("dropZoneX")));
    zone.update(model);
    EXPECT_EQ(zone.window()->pos(), QPoint(400, 250));
    zone.hide();

    // A display that went, or a value that is no position: the corner.
    for (const char *x : {"5000", "nan", "n'importe quoi"}) {
        defaults()->setValue(QStringLiteral("dropZoneX"), QString::fromUtf8(x));
        zone.update(model);
        EXPECT_EQ(zone.window()->pos(), QPoint(1324, 784)) << x;
        zone.hide();
    }
    settleEvents();
}

TEST_F(DropZoneTest, TheDestinationIsTheChosenFolderWhileItLivesElseTheRoot) {
    DropZoneView view(&model, {});
    EXPECT_EQ(view.destination()->id, QStringLiteral("root"));
    EXPECT_EQ(view.destinationName(), QStringLiteral("Mon Drive"));
    model.settings()->setDropZoneFolderID(QStringLiteral("projets"));
    EXPECT_EQ(view.destinationName(), QStringLiteral("Projets"));
    EXPECT_EQ(view.accessibleName(),
              QStringLiteral("Zone de dépôt Nubo, destination ") + shownName("Projets"));
    QMenu menu;
    view.fillMenu(&menu);
    EXPECT_EQ(menu.actions().value(0)->text(), QStringLiteral("Dépose dans ") + quotedName("Projets"));
    EXPECT_FALSE(menu.actions().value(0)->isEnabled());
    for (const char *gone : {"old", "not-in-the-mirror"}) {
        model.settings()->setDropZoneFolderID(QString::fromUtf8(gone));
        EXPECT_EQ(view.destination()->id, QStringLiteral("root")) << gone;
        EXPECT_EQ(view.destinationName(), QStringLiteral("Mon Drive"));
    }
    // Without a mirror there is no destination, and the zone still says "Mon Drive".
    model.setStore(nullptr);
    EXPECT_FALSE(view.destination());
    EXPECT_EQ(view.destinationName(), QStringLiteral("Mon Drive"));
    const auto data = urls({QUrl::fromLocalFile(local)});
    EXPECT_FALSE(sendDrop(view, data.get()));
    EXPECT_FALSE(view.flash());
}

TEST_F(DropZoneTest, OnlyLocalFilesAreTakenAndNothingUnderTheLock) {
    DropZoneView view(&model, {});
    QMimeData text;
    text.setText(QStringLiteral("/tmp/photo.jpg"));
    const auto web = urls({QUrl(QStringLiteral("https://example.invalid/a.pdf"))});
    QMimeData reference; // the internal type from another process
    reference.setData(itemDragType(), ItemRef{QStringLiteral("projets")}.wireForm());
    for (const QMimeData *data : std::initializer_list<const QMimeData *>{&text, web.get(), &reference}) {
        EXPECT_FALSE(dropZoneTakes(data, false)) << data->formats().join(u',').toStdString();
        EXPECT_FALSE(sendEnter(view, data));
        EXPECT_FALSE(view.targeted());
        EXPECT_FALSE(sendDrop(view, data));
    }
    // Items dragged in this process: only when the drag offers files, and
    // their list is never read before the drop (that would copy them).
    const DriveItem folder = *model.item(QStringLiteral("projets"));
    ItemDragData folderOnly(&model, {folder});
    EXPECT_FALSE(dropZoneTakes(&folderOnly, true));
    ItemDragData withFile(&model, {add(QStringLiteral("f"), QStringLiteral("a.txt"), ItemKind::file)});
    EXPECT_TRUE(dropZoneTakes(&withFile, true));
    EXPECT_FALSE(withFile.copiesStarted());

    const auto files = urls({QUrl::fromLocalFile(local)});
    EXPECT_TRUE(sendEnter(view, files.get()));
    EXPECT_TRUE(view.targeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.targeted());
    model.setLocked(true);
    EXPECT_FALSE(sendEnter(view, files.get()));
    EXPECT_FALSE(sendDrop(view, files.get()));
    EXPECT_FALSE(view.flash());
}

TEST_F(DropZoneTest, EachDropFlashesForItsOwnTimeOnTheClock) {
    ManualTime time;
    DropZoneView view(&model, {});
    const auto files = urls({QUrl::fromLocalFile(local)});
    EXPECT_TRUE(sendDrop(view, files.get()));
    EXPECT_TRUE(view.flash());
    EXPECT_EQ(view.symbol(), QStringLiteral("checkmark"));
    ASSERT_TRUE(time->waitForSleepers(1));
    time->advance(0.8);
    // A second drop while the first still shows is taken like any other.
    EXPECT_TRUE(sendDrop(view, files.get()));
    ASSERT_TRUE(time->waitForSleepers(2));
    time->advance(0.4);
    settleEvents();
    // The first wait ends the confirmation 1.2 s after the first drop.
    EXPECT_FALSE(view.flash());
    EXPECT_EQ(view.symbol(), QStringLiteral("arrow.down.doc"));
    time->advance(1);
    settleEvents();
    EXPECT_FALSE(view.flash());
}

TEST_F(DropZoneTest, HidingFromItsMenuTurnsTheSettingOff) {
    model.settings()->setDropZone(true);
    DropZoneController zone(screens);
    zone.update(model);
    ASSERT_TRUE(zone.isShown());
    QMenu menu;
    zone.view()->fillMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("Ouvrir Nubo"));
    EXPECT_EQ(menu.actions()[2]->text(), QStringLiteral("Masquer la zone de dépôt"));
    menu.actions()[2]->trigger();
    EXPECT_FALSE(model.settings()->dropZone());
    EXPECT_FALSE(zone.isShown());
    settleEvents();
}

namespace {

class DropZoneSessionTest : public ActionsTest {
protected:
    std::vector<Transfer> uploads() const {
        std::vector<Transfer> found;
        for (const Transfer &t : transferRows())
            if (t.direction == TransferDirection::upload) found.push_back(t);
        return found;
    }
};

} // namespace

// A file dropped from another program becomes an upload into the folder the
// settings chose, through the browser's drop handler.
TEST_F(DropZoneSessionTest, ADroppedFileIsUploadedIntoTheChosenFolder) {
    startSession();
    const QString target = serverFolder(QStringLiteral("Arrivée"));
    pulled(target);
    pauseSync();
    model->settings()->setDropZoneFolderID(target);
    DropZoneView view(model.get(), {});
    EXPECT_EQ(view.destinationName(), QStringLiteral("Arrivée"));
    TempDir dir;
    const QString local = dir.path() + QStringLiteral("/relevé.pdf");
    QFile out(local);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("%PDF");
    out.close();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(local)});
    QDragEnterEvent enter(QPoint(48, 48), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(48, 48), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(view.flash());
    waitUntil([&] { return !uploads().empty(); });
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(uploads()[0].name, QStringLiteral("relevé.pdf"));
    EXPECT_EQ(uploads()[0].parentID, std::optional<QString>(target));
}
