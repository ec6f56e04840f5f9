/*
 * Checks the app's look: the colours, fonts, motions and shadows it defines, how an appearance is
 * chosen, and the components drawn from them. Some tests compare resolved values with literal
 * tables, others draw widgets into images and read the pixels back. They share state that spans
 * the process: the shared Appearance, swapped for one scope by ScopedAppearance, the animation
 * switch, the environment, and a list of Qt warnings that is cleared before a message handler
 * fills it. The portal test serves fake settings on the session bus and runs the event loop until
 * the Appearance has followed them. FakePortal is a Q_OBJECT declared in a source file, hence the
 * moc include at the end.
 */
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/Elevation.h"
#include "app/ui/Look.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDialogButtonBox>
#include <QImage>
#include <QKeySequence>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

using namespace nubo;
using namespace nubo::test;

namespace {

QColor rgba(int r, int g, int b, double a = 1) {
    QColor color(r, g, b);
    color.setAlphaF(float(a));
    return color;
}

// Puts an appearance in place of the shared one for a test.
class ScopedAppearance {
public:
    // Takes ownership of the appearance, which must come from new, and keeps the one it displaced.
    // Scopes can nest, since each puts back what it found.
    explicit ScopedAppearance(Appearance *appearance)
        : m_previous(Appearance::replaceShared(appearance))
        , m_current(appearance) {}
    // The previous appearance goes back first, so the shared pointer never refers to a deleted
    // object.
    ~ScopedAppearance() {
        Appearance::replaceShared(m_previous);
        delete m_current;
    }

private:
    // Borrowed: it is put back at the end, not deleted here.
    Appearance *m_previous;
    // Owned: deleted once it is no longer the shared one.
    Appearance *m_current;
};

// Builds an appearance that depends on nothing outside the test: no portal service to ask, the
// environment ignored through the last constructor argument, and both the kind and reduced motion
// forced by overrides. The caller owns the result; the tests hand it straight to a
// ScopedAppearance.
Appearance *fixed(AppearanceKind kind, bool reduce = false) {
    auto *appearance = new Appearance(QDBusConnection(QStringLiteral("none")), QString(), false);
    appearance->setOverride(kind);
    appearance->setReduceMotionOverride(reduce);
    return appearance;
}

// The colour at the centre of a widget as drawn.
QColor drawnCentre(QWidget &widget) {
    // The grabbed image is in device pixels, so its centre is taken from the image's own size and
    // not from the widget's, which keeps it right at any pixel ratio.
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Every token is resolved for each kind by name first, which does not touch the shared appearance;
// only the last check goes through the shared one.
TEST(Theme, SixteenColoursInFourAppearances) {
    using K = AppearanceKind;
    // The columns are light, dark, high-contrast light and high-contrast dark. In the translucent
    // rows the high-contrast alpha is 1.6 times the plain one: accentSoft goes from 0.10 to 0.16
    // and from 0.18 to 0.288, hairline from 0.12 to 0.192. A change to a plain alpha therefore has
    // to be carried over to its high-contrast column.
    const struct {
        const char *name;
        const ThemeColor &token;
        QColor light, dark, hcLight, hcDark;
    } table[] = {
        {"accent", NBOTheme::accent(), rgba(109, 61, 242), rgba(152, 130, 255), rgba(79, 34, 201), rgba(183, 168, 255)},
        {"accentSecondary", NBOTheme::accentSecondary(), rgba(74, 85, 224), rgba(142, 151, 255), rgba(47, 57, 184),
         rgba(174, 181, 255)},
        {"accentSoft", NBOTheme::accentSoft(), rgba(109, 61, 242, 0.10), rgba(152, 130, 255, 0.18),
         rgba(79, 34, 201, 0.16), rgba(183, 168, 255, 0.288)},
        {"accentSelection", NBOTheme::accentSelection(), rgba(109, 61, 242, 0.16), rgba(152, 130, 255, 0.30),
         rgba(79, 34, 201, 0.256), rgba(183, 168, 255, 0.48)},
        {"canvas", NBOTheme::canvas(), rgba(255, 255, 255), rgba(27, 27, 31), rgba(255, 255, 255), rgba(0, 0, 0)},
        {"background", NBOTheme::background(), rgba(246, 246, 249), rgba(35, 35, 40), rgba(242, 242, 246),
         rgba(16, 16, 19)},
        {"surface", NBOTheme::surface(), rgba(255, 255, 255), rgba(43, 43, 49), rgba(255, 255, 255), rgba(26, 26, 30)},
        {"well", NBOTheme::well(), rgba(238, 238, 243), rgba(22, 22, 25), rgba(230, 230, 236), rgba(0, 0, 0)},
        {"hairline", NBOTheme::hairline(), rgba(0, 0, 0, 0.10), rgba(255, 255, 255, 0.12), rgba(0, 0, 0, 0.16),
         rgba(255, 255, 255, 0.192)},
        {"textPrimary", NBOTheme::textPrimary(), rgba(22, 22, 26), rgba(242, 242, 245), rgba(0, 0, 0),
         rgba(255, 255, 255)},
        {"textSecondary", NBOTheme::textSecondary(), rgba(92, 92, 102), rgba(166, 166, 176), rgba(51, 51, 58),
         rgba(212, 212, 220)},
        {"textTertiary", NBOTheme::textTertiary(), rgba(138, 138, 148), rgba(124, 124, 134), rgba(85, 85, 94),
         rgba(176, 176, 186)},
        {"onAccent", NBOTheme::onAccent(), rgba(255, 255, 255), rgba(20, 16, 43), rgba(255, 255, 255), rgba(0, 0, 0)},
        {"success", NBOTheme::success(), rgba(30, 142, 90), rgba(76, 195, 138), rgba(17, 107, 65), rgba(123, 224, 174)},
        {"warning", NBOTheme::warning(), rgba(183, 110, 0), rgba(240, 180, 84), rgba(138, 82, 0), rgba(255, 208, 132)},
        {"danger", NBOTheme::danger(), rgba(200, 50, 43), rgba(255, 107, 99), rgba(158, 28, 22), rgba(255, 154, 148)},
    };
    for (const auto &row : table) {
        EXPECT_EQ(row.token.resolved(K::light), row.light) << row.name;
        EXPECT_EQ(row.token.resolved(K::dark), row.dark) << row.name;
        EXPECT_EQ(row.token.resolved(K::highContrastLight), row.hcLight) << row.name;
        EXPECT_EQ(row.token.resolved(K::highContrastDark), row.hcDark) << row.name;
        // An appearance that matches none of the four takes the light column.
        EXPECT_EQ(row.token.resolved(std::nullopt), row.light) << row.name;
    }
    // Reading a token resolves it in the shared appearance.
    ScopedAppearance dark(fixed(K::highContrastDark));
    // Here no kind is passed, so the fourth column can only come from the appearance swapped in
    // above.
    EXPECT_EQ(NBOTheme::accentSoft().resolved(), rgba(183, 168, 255, 0.288));
}

// The test installs no translator itself: it passes only when Qt's French translations are already
// loaded as it starts. NativeText matters here, because PortableText gives the English key name in
// any language.
TEST(Theme, QtsOwnTextsAreFrench) {
    // Key names in menus and the standard buttons come from Qt's translations.
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Down).toString(QKeySequence::NativeText), QStringLiteral("Ctrl+Bas"));
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Close);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Close)->text(), QStringLiteral("Fermer"));
}

// Checks both what each font asks for and what the system gives for it, so the DejaVu families
// must be available where the tests run.
TEST(Theme, FontsAreDejaVu) {
    const struct {
        const QFont &font;
        int size;
        const char *family;
        bool strong;
    } table[] = {
        {NBOTheme::display(), 28, "DejaVu Serif", true},  {NBOTheme::title(), 20, "DejaVu Serif", true},
        {NBOTheme::headline(), 15, "DejaVu Sans", true},  {NBOTheme::body(), 13, "DejaVu Sans", false},
        {NBOTheme::callout(), 12, "DejaVu Sans", false},  {NBOTheme::caption(), 11, "DejaVu Sans", false},
        {NBOTheme::sectionLabel(), 10, "DejaVu Sans", true}, {NBOTheme::mono(), 11, "DejaVu Sans Mono", false},
        {NBOTheme::metric(), 22, "DejaVu Sans", true},
    };
    for (const auto &row : table) {
        // pixelSize() is -1 for a font sized in points, so this also holds the fonts to pixel
        // sizes, independent of the screen's resolution.
        EXPECT_EQ(row.font.pixelSize(), row.size) << row.family;
        // QFontInfo reports the family really used after matching. QFont::family() would only
        // repeat the request and hide a fallback.
        EXPECT_EQ(QFontInfo(row.font).family(), QString::fromUtf8(row.family)) << row.size;
        // Strong means DemiBold or heavier, so a Bold font passes as well, and a font not marked
        // strong must stay below DemiBold.
        EXPECT_EQ(row.font.weight() >= QFont::DemiBold, row.strong) << row.size;
    }
    // Digits of equal widths for the metric font.
    const QFontMetricsF metrics(NBOTheme::metric());
    // Four digits multiply a difference in width by four. With equal widths a number keeps its
    // place while its digits change.
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("1111")), metrics.horizontalAdvance(QStringLiteral("8888")));
}

// The animation switch belongs to the whole process. This test turns it on twice and must leave it
// off, the state the other tests run in; it uses no fatal assertion that could return before the
// last line.
TEST(Theme, MotionUnderReducedMotion) {
    using Motion = NBOTheme::Motion;
    // The tests run with animations switched off; this one looks at the table.
    Motion::setAnimationsEnabled(true);
    // Two outcomes are possible under reduced motion: the animation disappears (reducedNone), or
    // it stays with a shorter, plainer curve of the given duration. The 0 in the first three rows
    // is a filler that is never compared.
    const struct {
        const Motion &motion;
        const char *name;
        bool reducedNone;
        double reducedDuration;
    } table[] = {
        {Motion::select(), "select", true, 0},      {Motion::hover(), "hover", true, 0},
        {Motion::drop(), "drop", true, 0},          {Motion::navigate(), "navigate", false, 0.1},
        {Motion::reveal(), "reveal", false, 0.1},   {Motion::dismiss(), "dismiss", false, 0.1},
        {Motion::progress(), "progress", false, 0.2},
    };
    for (const auto &row : table) {
        EXPECT_EQ(row.motion.name, QString::fromUtf8(row.name));
        EXPECT_TRUE(row.motion.animation(false)) << row.name;
        // The result may be empty, so the duration is read only inside the check below.
        const auto reduced = row.motion.animation(true);
        EXPECT_EQ(!reduced, row.reducedNone) << row.name;
        if (reduced) {
            EXPECT_DOUBLE_EQ(reduced->duration, row.reducedDuration) << row.name;
        }
    }
    // Compares the whole animation, curve included, where the table compares only the duration.
    EXPECT_EQ(*Motion::navigate().animation(true), Motion::reducedEaseOut());
    EXPECT_EQ(Motion::progress().animation(true)->curve.type(), QEasingCurve::Linear);
    EXPECT_DOUBLE_EQ(Motion::hover().animation(false)->duration, 0.18);
    // The springs start at rest, overshoot a little and settle on 1.
    const QEasingCurve spring = Motion::reveal().full.curve;
    // Both ends must be exact: a spring that stopped near 1 would leave the animated value
    // slightly off its target.
    EXPECT_DOUBLE_EQ(spring.valueForProgress(0), 0);
    EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1);
    double peak = 0;
    // Samples the curve at 101 points, from 0.00 to 1.00 in steps of 0.01, and keeps the highest
    // value.
    for (int i = 0; i <= 100; ++i)
        peak = std::max(peak, spring.valueForProgress(i / 100.0));
    // A peak above 1 proves that the curve overshoots, and the next bound keeps the overshoot
    // under 5 %.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(peak, 1.05);
    // The one switch makes every animation none.
    Motion::setAnimationsEnabled(false);
    // Reduced motion is not asked for here, so the empty result comes from the switch alone.
    EXPECT_FALSE(Motion::progress().animation(false));

    // A modifier with no animation applies the change at once.
    ScopedAppearance reduced(fixed(AppearanceKind::light, true));
    // The switch goes back on so that the missing animation below comes from hover's
    // reduced-motion rule and not from the switch.
    Motion::setAnimationsEnabled(true);
    MotionModifier hover(Motion::hover());
    // Starts at a value outside the range of progress, so a step callback that is never called
    // cannot pass for one called with 1.
    double last = -1;
    bool done = false;
    // Both callbacks must have run by the time run() returns, since no event loop turns between
    // this call and the checks. Callers may thus rely on the final state at once.
    hover.run([&](qreal p) { last = p; }, [&] { done = true; });
    EXPECT_EQ(last, 1.0);
    EXPECT_TRUE(done);
    Motion::setAnimationsEnabled(false);
}

// A dark scheme multiplies the shadow's opacity by 1.7: 0.07 becomes 0.119. That product is not
// exact in floating point, hence the tolerance.
TEST(Theme, ElevationOpacityFollowsTheColourScheme) {
    const NBOTheme::Elevation resting = NBOTheme::Elevation::resting();
    EXPECT_DOUBLE_EQ(resting.effectiveOpacity(false), 0.07);
    EXPECT_NEAR(resting.effectiveOpacity(true), 0.119, 1e-12);
    EXPECT_TRUE(isDarkScheme(AppearanceKind::highContrastDark));
    EXPECT_FALSE(isDarkScheme(AppearanceKind::highContrastLight));

    // Drawn: the same shadow is darker in a dark scheme.
    auto shadowAlpha = [](bool dark) {
        // Only the shadow is painted on a transparent image, so the sum of all alphas measures how
        // strong it is. The rectangle leaves 30 pixels free at the left, top and right and 50
        // below for the blur to spread into.
        QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        ElevationModifier::paint(painter, QRectF(30, 30, 60, 40), 6, NBOTheme::Elevation::floating(), dark);
        painter.end();
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += image.pixelColor(x, y).alphaF();
        return sum;
    };
    const double light = shadowAlpha(false), dark = shadowAlpha(true);
    EXPECT_GT(light, 0);
    // The ratio is looser than the 1.7 of the opacities because each pixel's alpha is rounded to 8
    // bits before it is summed.
    EXPECT_NEAR(dark / light, 1.7, 0.1);
}

// The Qt warnings printed while a test runs.
std::vector<QString> &printedWarnings() {
    // Qt takes the message handler as a plain function pointer, so the lambdas installed below
    // cannot capture a local list. The list is static for that reason, and it keeps its content
    // between tests until one clears it.
    static std::vector<QString> warnings;
    return warnings;
}

TEST(Theme, AnElevatedWidgetWithoutASizeYetPaintsWithoutWarnings) {
    printedWarnings().clear();
    // While this handler is installed, warnings are collected and messages of other levels are
    // dropped, since the previous handler is not called.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg) printedWarnings().push_back(text);
        });
    // A panel that its layout has not sized yet: its shadow's margins still
    // reach into the window, so the window paints it.
    QWidget window;
    window.resize(200, 140);
    auto *panel = new QWidget(&window);
    panel->setAutoFillBackground(true);
    ElevationModifier::apply(panel, NBOTheme::Elevation::floating());
    // An empty size at a real position: the panel has nothing of its own to draw, but its effect
    // is still asked to paint.
    panel->setGeometry(40, 30, 0, 0);
    const QImage unsized = window.grab().toImage();
    panel->setGeometry(40, 30, 100, 50);
    const QImage sized = window.grab().toImage();
    // The handler goes back before the failures are reported, and no fatal assertion stands
    // between the two calls that could leave it installed.
    qInstallMessageHandler(previous);

    for (const QString &warning : printedWarnings())
        ADD_FAILURE() << qPrintable(warning);
    // Once it has a size, its shadow shows below it.
    const QPoint below = QPoint(90, 30 + 50 + 6) * unsized.devicePixelRatio();
    // The sized panel covers x 40 to 140 and y 30 to 80, so the point (90, 86) lies under its
    // middle, 6 pixels below the edge. It is scaled by the pixel ratio because grabbed images are
    // in device pixels.
    EXPECT_NE(sized.pixelColor(below), unsized.pixelColor(below));
}

// A fade over panels that have a shadow, as the main window fades in over its
// banner: at every step, and once it has come to full opacity, a panel
// repaints (on the window's surface) and the window paints into a picture
// without a painter warning; at full opacity the fade leaves no effect.
TEST(Theme, AFadeOverElevatedWidgetsPaintsWithoutWarnings) {
    QWidget window;
    window.resize(240, 160);
    auto *faded = new QWidget(&window);
    faded->setGeometry(0, 0, 240, 160);
    auto *panel = new QWidget(faded);
    panel->setAutoFillBackground(true);
    panel->setGeometry(40, 30, 120, 60);
    ElevationModifier::apply(panel, NBOTheme::Elevation::floating());
    // A banner folded away below the bottom edge.
    auto *folded = new QWidget(faded);
    folded->setAttribute(Qt::WA_TranslucentBackground);
    // The window is 160 high, so the banner starts exactly at its bottom edge with no height.
    folded->setGeometry(40, 160, 120, 0);
    ElevationModifier::apply(folded, NBOTheme::Elevation::floating());
    window.show();
    // The window must really be on screen, because repaint() does nothing on a hidden widget. This
    // fatal check comes before the handler is installed, so an early return cannot leave it in
    // place.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    printedWarnings().clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg) printedWarnings().push_back(text);
        });
    // 0.999 is the last step before the end, still a fade; 1.0 is the step at which the effect has
    // to go.
    for (const qreal opacity : {0.0, 0.5, 0.999, 1.0}) {
        setFadeOpacity(faded, opacity);
        // repaint() paints at once, where update() would wait for the event loop and could print
        // its warnings after the handler is gone.
        panel->repaint();
        folded->repaint();
        EXPECT_FALSE(window.grab().isNull()) << opacity;
    }
    // The loop ended at opacity 1, so this sees the widget as a finished fade leaves it.
    const bool plain = faded->graphicsEffect() == nullptr;
    qInstallMessageHandler(previous);

    for (const QString &warning : printedWarnings())
        ADD_FAILURE() << qPrintable(warning);
    EXPECT_TRUE(plain);
}

TEST(Theme, EnvironmentOverridesAndNames) {
    for (AppearanceKind kind : {AppearanceKind::light, AppearanceKind::dark, AppearanceKind::highContrastLight,
                                AppearanceKind::highContrastDark})
        EXPECT_EQ(appearanceFromName(appearanceName(kind)), kind);
    // Names are read without regard to case or surrounding spaces, and a kind can have more than
    // one name: hc-dark here and dark-high-contrast below give the same one.
    EXPECT_EQ(appearanceFromName(QStringLiteral(" HC-Dark ")), AppearanceKind::highContrastDark);
    EXPECT_FALSE(appearanceFromName(QStringLiteral("sepia")));

    // The variables are set before the object that reads them is built.
    qputenv("NUBO_APPEARANCE", "dark-high-contrast");
    qputenv("NUBO_REDUCE_MOTION", "1");
    Appearance fromEnvironment(QDBusConnection(QStringLiteral("none")), QString(), true);
    EXPECT_EQ(fromEnvironment.kind(), AppearanceKind::highContrastDark);
    EXPECT_TRUE(fromEnvironment.highContrast());
    EXPECT_TRUE(fromEnvironment.reduceMotion());
    // Same environment, but the last argument is false: the variables have no effect and the
    // palette decides. A window lightness of 30 counts as dark.
    Appearance ignoring(QDBusConnection(QStringLiteral("none")), QString(), false);
    ignoring.setPaletteWindowLightness(30);
    EXPECT_EQ(ignoring.kind(), AppearanceKind::dark); // from the palette
    EXPECT_FALSE(ignoring.reduceMotion());
    // The environment outlives the test, so it is left at a light appearance without reduced
    // motion for whatever reads it next.
    qputenv("NUBO_APPEARANCE", "light");
    qputenv("NUBO_REDUCE_MOTION", "0");
}

namespace {

// A desktop portal's Settings interface that answers what the test says.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QString, QVariant> values; // "namespace key" -> value

    // Stores the value before it signals, so a Read that follows the signal already gets the new
    // one. The signal carries the value in one variant, where Read answers with two nested ones.
    // The send is asynchronous: a caller has to run the event loop before it sees any effect.
    void change(const QString &nameSpace, const QString &key, const QVariant &value, QDBusConnection &bus) {
        values.insert(nameSpace + u' ' + key, value);
        QDBusMessage signal = QDBusMessage::createSignal(Appearance::portalPath, Appearance::settingsInterface,
                                                         QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
    }

public Q_SLOTS:
    // As the real portal answers: a variant holding a variant.
    QDBusVariant Read(const QString &nameSpace, const QString &key, const QDBusMessage &message) {
        const auto it = values.constFind(nameSpace + u' ' + key);
        if (it == values.constEnd()) {
            QDBusConnection::sessionBus().send(message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key")));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
    }
};

} // namespace

TEST(Theme, ThePortalDecidesAndItsChangesRepaint) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    // The portal runs on a connection of its own, so every call crosses the bus.
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));
    ASSERT_TRUE(portalBus.isConnected());
    // The process id keeps the name unique on the bus, so test programs running side by side do
    // not take each other's portal.
    const QString service = QStringLiteral("org.nubo.test.Portal%1").arg(QCoreApplication::applicationPid());
    FakePortal portal;
    // The values are in place before the Appearance exists, so its first questions find them. As
    // the checks below show, scheme 1 is dark, 2 is light and 0 states no preference.
    portal.values.insert(QStringLiteral("org.freedesktop.appearance color-scheme"), 1u);
    portal.values.insert(QStringLiteral("org.gnome.desktop.a11y.interface high-contrast"), true);
    portal.values.insert(QStringLiteral("org.gnome.desktop.interface enable-animations"), false);
    // The object is registered before the name, so whoever sees the service appear can already
    // call it.
    ASSERT_TRUE(portalBus.registerObject(Appearance::portalPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(service));

    auto *appearance = new Appearance(QDBusConnection::sessionBus(), service, false);
    // A light palette, so that a dark result can only come from the portal.
    appearance->setPaletteWindowLightness(240);
    ScopedAppearance scope(appearance);
    // The answers arrive through the event loop, one per setting, so the wait covers all of them:
    // reduced motion from the disabled animations, dark from the scheme, high contrast from its
    // own key.
    ASSERT_TRUE(waitUntil([&] { return appearance->portalAnswered() && appearance->reduceMotion() &&
                                       appearance->kind() == AppearanceKind::highContrastDark; }));

    // A card drawn now shows the high-contrast dark surface; a change of the
    // desktop's scheme repaints it in the light one.
    QWidget host;
    host.resize(200, 120);
    auto *surface = new NBOCard(nullptr, 16, 14, &host);
    surface->setGeometry(20, 20, 160, 80);
    host.show();
    // The high-contrast dark value of the surface colour.
    EXPECT_EQ(drawnCentre(*surface), rgba(26, 26, 30));
    int changes = 0;
    QObject::connect(AppearanceRelay::instance(), &AppearanceRelay::changed, &host, [&] { ++changes; });
    // Two signals, one setting each: the kind can pass through plain dark before it reaches light.
    // That is why the number of changes below is only checked to be at least one.
    portal.change(QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast"), false, portalBus);
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u, portalBus);
    ASSERT_TRUE(waitUntil([&] { return appearance->kind() == AppearanceKind::light; }));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(drawnCentre(*surface), rgba(255, 255, 255));
    // The application's own palette has to follow as well, for the standard widgets that do not
    // read the theme's colours.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), NBOTheme::background().light);
    // "No preference" leaves the decision to the palette.
    portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0u, portalBus);
    // A lightness of 20 shows only once the portal's scheme of 0 has arrived; until then the light
    // scheme still decides. Hence the wait on the next line.
    appearance->setPaletteWindowLightness(20);
    EXPECT_TRUE(waitUntil([&] { return appearance->kind() == AppearanceKind::dark; }));
    portalBus.unregisterService(service);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
}

TEST(Components, EmptyStateSwitchesAtThreeHundredPoints) {
    const QString threeLines = QStringLiteral("Un titre\nsur trois\nlignes");
    const QString sevenLines = QStringLiteral("1\n2\n3\n4\n5\n6\n7");
    // The last argument is the width the state is made for: 299 is the widest compact one and 300
    // the first regular one.
    NBOEmptyState compact(QStringLiteral("folder"), threeLines, sevenLines, 299);
    NBOEmptyState regular(QStringLiteral("folder"), threeLines, sevenLines, 300);
    EXPECT_TRUE(compact.isCompact());
    EXPECT_FALSE(regular.isCompact());
    EXPECT_EQ(compact.titleView()->block().font().pixelSize(), 20);
    EXPECT_EQ(regular.titleView()->block().font().pixelSize(), 28);
    EXPECT_EQ(compact.outerPadding(), 12);
    EXPECT_EQ(regular.outerPadding(), 32);
    EXPECT_EQ(compact.layout()->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(regular.layout()->contentsMargins(), QMargins(32, 32, 32, 32));
    EXPECT_EQ(compact.symbolView()->symbol(), QStringLiteral("folder"));
    // Title cut to two lines, message to six, each ending in "…".
    const QStringList title = compact.titleView()->block().lines(299);
    // The texts carry their own line breaks, so the counts do not depend on where a font would
    // wrap. The check is fatal because last() on an empty list is not allowed.
    ASSERT_EQ(title.size(), 2);
    EXPECT_TRUE(title.last().endsWith(QStringLiteral("…")));
    const QStringList message = compact.messageView()->block().lines(299);
    ASSERT_EQ(message.size(), 6);
    EXPECT_EQ(message.first(), QStringLiteral("1"));
    EXPECT_TRUE(message.last().endsWith(QStringLiteral("…")));
    // The width applies to the texts and the padding is added around them: the title keeps 299,
    // not 299 less twice 12.
    EXPECT_EQ(compact.titleView()->width(), 299);
    // isVisibleTo() tells whether the row would show if its parent did, so nothing has to be put
    // on screen.
    EXPECT_FALSE(compact.actionsRow()->isVisibleTo(&compact));
    NBOEmptyState withAction(QStringLiteral("folder"), QStringLiteral("Vide"), QString(), 400,
                             {new QPushButton(QStringLiteral("Importer"))});
    EXPECT_TRUE(withAction.actionsRow()->isVisibleTo(&withAction));
}

// In a page much wider than its texts, the empty state gives its message the
// height of the lines it wraps into at its own width: the message shows
// whole, not cut after its first line.
TEST(Components, EmptyStateMessageKeepsAllItsLinesInAWidePage) {
    const QString message =
        QStringLiteral("Glissez des fichiers ou des dossiers ici depuis le gestionnaire de fichiers. Ils "
                       "partent aussitôt, même si vous fermez la fenêtre.");
    // All three pages are wider than the text's 420, so the text gets its full width in each and
    // only the spare room around it changes.
    for (const int pageWidth : {1200, 800, 500}) {
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *state = new NBOEmptyState(QStringLiteral("tray.and.arrow.up"),
                                        QStringLiteral("Votre Drive est vide"), message, 420);
        layout->addWidget(state);
        page.resize(pageWidth, 600);
        page.show();
        QCoreApplication::processEvents();
        const NBOText *text = state->messageView();
        ASSERT_EQ(text->width(), 420);
        // A message that fitted on one line would pass the height check below without proving
        // anything, so at least two lines are required first.
        ASSERT_GE(text->block().lines(420).size(), 2);
        // The text's height can be fractional while a widget's is whole, so it is rounded up;
        // rounding down could cut the last line.
        EXPECT_GE(text->height(), int(std::ceil(text->block().heightForWidth(420)))) << pageWidth;
        EXPECT_GE(state->titleView()->height(),
                  int(std::ceil(state->titleView()->block().heightForWidth(420))))
            << pageWidth;
    }
}

TEST(Components, PillWithAndWithoutSymbol) {
    NBOPill with(QStringLiteral("Partagé"), QStringLiteral("link"), NBOTheme::accent());
    NBOPill without(QStringLiteral("Partagé"), std::nullopt, NBOTheme::accent());
    EXPECT_EQ(with.symbol(), QStringLiteral("link"));
    EXPECT_FALSE(without.hasSymbol());
    // The same padding and capsule: only the symbol's room differs.
    EXPECT_EQ(with.sizeHint().height(), without.sizeHint().height());
    // The symbol adds 13 to the width in all, and nothing to the height.
    EXPECT_EQ(with.sizeHint().width() - without.sizeHint().width(), 10 + 3);
    without.resize(without.sizeHint());
    const QImage image = without.grab().toImage();
    // The capsule is the tint at 13 %: faint, but there, and transparent outside.
    const QColor inside = image.pixelColor(image.width() / 2, 1);
    // 13 % of 255 is about 33, so the bounds of 20 and 50 leave room for rounding and a soft edge.
    // The pixel is taken in the second row, at the middle of the width, where the capsule is above
    // the text.
    EXPECT_GT(inside.alpha(), 20);
    EXPECT_LT(inside.alpha(), 50);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(Components, SymbolsMapToThemeIconsOrBundledOnes) {
    for (const QString &name : symbols::knownSymbols()) {
        EXPECT_FALSE(symbols::icon(name).isNull()) << name.toStdString();
        const QPixmap drawn = symbols::pixmap(name, 16, Qt::red, 1);
        ASSERT_FALSE(drawn.isNull()) << name.toStdString();
        // Drawn in the colour asked for, and not empty.
        const QImage image = drawn.toImage();
        // Stops at the first pixel that is more than half opaque and checks the colour of that one
        // alone. Fainter edge pixels are passed over, since their colour loses precision when it
        // is stored multiplied by a small alpha.
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() > 128) {
                    painted = true;
                    EXPECT_EQ(pixel.rgb() & 0xFFFFFF, QColor(Qt::red).rgb() & 0xFFFFFF) << name.toStdString();
                }
            }
        EXPECT_TRUE(painted) << name.toStdString();
    }
    // A name maps either to an icon of the desktop's theme, as here, or to a path in the
    // application's own resources, as on the next line.
    EXPECT_EQ(symbols::iconName(QStringLiteral("star.fill")), QStringLiteral("starred-symbolic"));
    EXPECT_TRUE(symbols::iconName(QStringLiteral("cloud")).startsWith(QStringLiteral(":/nubo/symbols/")));
    EXPECT_TRUE(symbols::icon(QStringLiteral("no.such.symbol")).isNull());
    // The icon of buttons and menus: the tinted drawing itself at each pixel ratio.
    const QIcon tinted = symbols::tintedIcon(QStringLiteral("xmark"), 12, Qt::red);
    for (qreal dpr : {1.0, 2.0})
        EXPECT_EQ(tinted.pixmap(QSize(12, 12), dpr).toImage(),
                  symbols::pixmap(QStringLiteral("xmark"), 12, Qt::red, dpr).toImage())
            << dpr;
    EXPECT_TRUE(symbols::tintedIcon(QStringLiteral("no.such.symbol"), 12, Qt::red).isNull());
    NBOSymbol unknown(QStringLiteral("no.such.symbol"), 16, NBOTheme::accent());
    // An unknown symbol keeps the name it was given but draws nothing, so a wrong name leaves an
    // empty space and no error.
    EXPECT_EQ(unknown.property("symbol").toString(), QStringLiteral("no.such.symbol"));
    unknown.resize(16, 16);
    EXPECT_EQ(unknown.grab().toImage().pixelColor(8, 8).alpha(), 0);
}

TEST(Components, StandardControlsFollowTheAppearance) {
    ScopedAppearance dark(fixed(AppearanceKind::dark));
    // Built after the swap, because the sheet holds colours already resolved in the shared
    // appearance. A sheet made earlier would keep the earlier colours.
    const QString sheet = themeStyleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("rgba(152, 130, 255, 255)"))); // the dark accent
    EXPECT_EQ(themePalette().color(QPalette::Base), NBOTheme::canvas().dark);
}

#include "ThemeTest.moc"
