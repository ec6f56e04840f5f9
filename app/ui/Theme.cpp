/*
 * Builds the shared colours, fonts and animations of the theme. Macros turn each token into an
 * accessor with a function-local static, so a token may be built from another one whatever their
 * order in the text, as long as no two need each other. Colours keep one column per appearance and
 * pick one when resolved. The springs are computed as functions of time and then squeezed into
 * easing curves over progress 0 to 1. One process-wide switch decides whether a motion hands out
 * an animation at all.
 */
#include "app/ui/Theme.h"

#include <QPointF>
#include <QtMath>

#include <atomic>
#include <cmath>

namespace nubo {

namespace {

QColor rgb(int r, int g, int b, double alpha = 1) {
    QColor color(r, g, b);
    color.setAlphaF(float(alpha));
    return color;
}

// A token whose translucent high-contrast columns take 1.6 times the alpha
// of the plain ones.
ThemeColor translucent(const ThemeColor &base, double lightAlpha, double darkAlpha) {
    // Only red, green and blue are read from the base, so an alpha it already has is dropped. The
    // alphas passed in must not exceed 0.625, or 1.6 times their value leaves the range 0 to 1.
    // With 0.30 for dark, the high-contrast dark column gets 0.48.
    return {rgb(base.light.red(), base.light.green(), base.light.blue(), lightAlpha),
            rgb(base.dark.red(), base.dark.green(), base.dark.blue(), darkAlpha),
            rgb(base.highContrastLight.red(), base.highContrastLight.green(), base.highContrastLight.blue(),
                lightAlpha * 1.6),
            rgb(base.highContrastDark.red(), base.highContrastDark.green(), base.highContrastDark.blue(),
                darkAlpha * 1.6)};
}

QFont makeFont(const QString &family, qreal pixelSize, QFont::Weight weight) {
    QFont font(family);
    // Pixel sizes are whole numbers in QFont, so a fraction is rounded here; a size below 0.5
    // would become 0, which QFont does not accept.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A damped spring from rest at 0 to 1, as a function of time in seconds:
// `response` is the period of the undamped oscillation, `damping` its
// fraction of critical damping (below 1).
double springAt(double t, double response, double damping) {
    const double omega = 2 * M_PI / response;
    const double decay = damping * omega;
    // The damped frequency is real and above zero only while damping is below 1; at 1 the division
    // by it further down breaks. At t = 0 the exponential and the cosine are 1 and the sine is 0,
    // so the result starts at exactly 0.
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * t) * (std::cos(omegaD * t) + decay / omegaD * std::sin(omegaD * t));
}

// How long the spring takes until its swing stays within 0.1 %.
double springSettle(double response, double damping) {
    // Solves exp(-decay * t) = 1/1000 for t, with the same decay as springAt(). For response 0.45
    // and damping 0.82 the decay is about 11.45 per second, which gives about 0.60 s.
    return std::log(1000.0) / (damping * 2 * M_PI / response);
}

// Each pair is used both by its curve function and for the duration of its animation; the two must
// agree, or the curve would be stretched or cut off.
constexpr double revealResponse = 0.45, revealDamping = 0.82;
constexpr double dropResponse = 0.28, dropDamping = 0.86;

// QEasingCurve takes a plain function pointer that cannot carry parameters, so each spring has its
// own function with its constants built in.
qreal revealSpringCurve(qreal progress) {
    // The spring is still a tiny distance from 1 at its settling time, so the end is set exactly.
    // Before that the value can pass 1, by about 1 % at the peak of this spring.
    if (progress >= 1) return 1;
    return springAt(progress * springSettle(revealResponse, revealDamping), revealResponse, revealDamping);
}

qreal dropSpringCurve(qreal progress) {
    if (progress >= 1) return 1;
    return springAt(progress * springSettle(dropResponse, dropDamping), dropResponse, dropDamping);
}

// The function must map progress to time with the same response and damping as given here, since
// the duration is computed from them.
NBOTheme::Animation spring(QEasingCurve::EasingFunction function, double response, double damping) {
    QEasingCurve curve;
    curve.setCustomType(function);
    return {curve, springSettle(response, damping)};
}

// Being atomic, the switch can be read on one thread while another sets it.
std::atomic<bool> &animationSwitch() {
    static std::atomic<bool> enabled{true};
    return enabled;
}

} // namespace

// ---- colours ----

QColor ThemeColor::resolved(std::optional<AppearanceKind> match) const {
    if (!match) return light;
    // Without a default case a compiler can warn when a new kind is not handled. The light kind
    // leaves the switch and shares the final return.
    switch (*match) {
    case AppearanceKind::dark:
        return dark;
    case AppearanceKind::highContrastLight:
        return highContrastLight;
    case AppearanceKind::highContrastDark:
        return highContrastDark;
    case AppearanceKind::light:
        break;
    }
    return light;
}

// The result is a plain colour for the appearance of this moment; a caller that stores it keeps
// the old column after the appearance changes.
QColor ThemeColor::resolved() const {
    return resolved(Appearance::shared()->kind());
}

ThemeColor ThemeColor::withOpacity(double opacity) const {
    // The colour is taken by value, so the token itself stays as it is. Opacity multiplies the
    // existing alpha: 0.5 on a column of alpha 0.10 gives 0.05.
    auto scaled = [opacity](QColor color) {
        color.setAlphaF(float(color.alphaF() * opacity));
        return color;
    };
    return {scaled(light), scaled(dark), scaled(highContrastLight), scaled(highContrastDark)};
}

// The value is variadic because braces do not stop the preprocessor from splitting an argument at
// its commas.
#define NUBO_COLOR(token, ...)                                                                                        \
    const ThemeColor &NBOTheme::token() {                                                                             \
        static const ThemeColor color = __VA_ARGS__;                                                                  \
        return color;                                                                                                 \
    }

// The four values stand in the field order of ThemeColor: light, dark, high-contrast light,
// high-contrast dark.
NUBO_COLOR(accent, {rgb(109, 61, 242), rgb(152, 130, 255), rgb(79, 34, 201), rgb(183, 168, 255)})
NUBO_COLOR(accentSecondary, {rgb(74, 85, 224), rgb(142, 151, 255), rgb(47, 57, 184), rgb(174, 181, 255)})
NUBO_COLOR(accentSoft, translucent(accent(), 0.10, 0.18))
NUBO_COLOR(accentSelection, translucent(accent(), 0.16, 0.30))
NUBO_COLOR(canvas, {rgb(255, 255, 255), rgb(27, 27, 31), rgb(255, 255, 255), rgb(0, 0, 0)})
NUBO_COLOR(background, {rgb(246, 246, 249), rgb(35, 35, 40), rgb(242, 242, 246), rgb(16, 16, 19)})
NUBO_COLOR(surface, {rgb(255, 255, 255), rgb(43, 43, 49), rgb(255, 255, 255), rgb(26, 26, 30)})
NUBO_COLOR(well, {rgb(238, 238, 243), rgb(22, 22, 25), rgb(230, 230, 236), rgb(0, 0, 0)})
NUBO_COLOR(hairline, translucent({rgb(0, 0, 0), rgb(255, 255, 255), rgb(0, 0, 0), rgb(255, 255, 255)}, 0.10, 0.12))
NUBO_COLOR(textPrimary, {rgb(22, 22, 26), rgb(242, 242, 245), rgb(0, 0, 0), rgb(255, 255, 255)})
NUBO_COLOR(textSecondary, {rgb(92, 92, 102), rgb(166, 166, 176), rgb(51, 51, 58), rgb(212, 212, 220)})
NUBO_COLOR(textTertiary, {rgb(138, 138, 148), rgb(124, 124, 134), rgb(85, 85, 94), rgb(176, 176, 186)})
NUBO_COLOR(onAccent, {rgb(255, 255, 255), rgb(20, 16, 43), rgb(255, 255, 255), rgb(0, 0, 0)})
NUBO_COLOR(success, {rgb(30, 142, 90), rgb(76, 195, 138), rgb(17, 107, 65), rgb(123, 224, 174)})
NUBO_COLOR(warning, {rgb(183, 110, 0), rgb(240, 180, 84), rgb(138, 82, 0), rgb(255, 208, 132)})
NUBO_COLOR(danger, {rgb(200, 50, 43), rgb(255, 107, 99), rgb(158, 28, 22), rgb(255, 154, 148)})

#undef NUBO_COLOR

// ---- fonts ----

QFont NBOTheme::systemFont(qreal pixelSize, QFont::Weight weight) {
    return makeFont(sansFamily, pixelSize, weight);
}

#define NUBO_FONT(token, family, size, weight)                                                                        \
    const QFont &NBOTheme::token() {                                                                                  \
        static const QFont font = makeFont(family, size, weight);                                                    \
        return font;                                                                                                  \
    }

NUBO_FONT(display, serifFamily, 28, QFont::DemiBold)
NUBO_FONT(title, serifFamily, 20, QFont::DemiBold)
NUBO_FONT(headline, sansFamily, 15, QFont::DemiBold)
NUBO_FONT(body, sansFamily, 13, QFont::Normal)
NUBO_FONT(bodyMedium, sansFamily, 13, QFont::Medium)
NUBO_FONT(callout, sansFamily, 12, QFont::Normal)
NUBO_FONT(caption, sansFamily, 11, QFont::Normal)
NUBO_FONT(sectionLabel, sansFamily, 10, QFont::DemiBold)
NUBO_FONT(mono, monoFamily, 11, QFont::Normal)
NUBO_FONT(metric, sansFamily, 22, QFont::DemiBold)

#undef NUBO_FONT

// ---- motion ----

NBOTheme::Animation NBOTheme::Animation::timingCurve(double x1, double y1, double x2, double y2, double duration) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment starts at (0,0) implicitly and has to end at (1,1) for the curve to cover the
    // whole progress.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return {curve, duration};
}

NBOTheme::Animation NBOTheme::Animation::easeOut(double duration) {
    return timingCurve(0, 0, 0.58, 1, duration);
}

NBOTheme::Animation NBOTheme::Animation::linear(double duration) {
    return {QEasingCurve(QEasingCurve::Linear), duration};
}

const NBOTheme::Animation &NBOTheme::Motion::revealSpring() {
    static const Animation animation = spring(&revealSpringCurve, revealResponse, revealDamping);
    return animation;
}

// Lasts about 0.36 s, from ln(1000) over a decay of about 19.3 per second.
const NBOTheme::Animation &NBOTheme::Motion::dropSpring() {
    static const Animation animation = spring(&dropSpringCurve, dropResponse, dropDamping);
    return animation;
}

const NBOTheme::Animation &NBOTheme::Motion::reducedEaseOut() {
    static const Animation animation = Animation::easeOut(0.1);
    return animation;
}

std::optional<NBOTheme::Animation> NBOTheme::Motion::animation(bool reduceMotion) const {
    // The switch is tested first, so it also suppresses the reduced animations. Code that reads
    // the full or reduced field directly bypasses it.
    if (!animationsEnabled()) return std::nullopt;
    // An empty reduced value is passed on as it is: with reduced motion hover gives no animation,
    // while progress still runs its linear 0.2 s.
    return reduceMotion ? reduced : std::optional<Animation>(full);
}

void NBOTheme::Motion::setAnimationsEnabled(bool enabled) {
    // Affects later calls of animation() only; animations already handed out are copies and keep
    // their duration.
    animationSwitch() = enabled;
}

bool NBOTheme::Motion::animationsEnabled() {
    return animationSwitch();
}

#define NUBO_MOTION(token, ...)                                                                                       \
    const NBOTheme::Motion &NBOTheme::Motion::token() {                                                               \
        static const Motion motion = __VA_ARGS__;                                                                     \
        return motion;                                                                                                \
    }

// The values are name, nominal length, full and reduced animation. For the timing curves the
// nominal length repeats the duration of the full animation, so change both together. The springs
// differ: reveal is nominally 0.28 s, but its curve runs for about 0.60 s.
NUBO_MOTION(select, {QStringLiteral("select"), 0.1, Animation::timingCurve(0.2, 0, 0, 1, 0.1), std::nullopt})
NUBO_MOTION(hover, {QStringLiteral("hover"), 0.18, Animation::timingCurve(0.2, 0, 0, 1, 0.18), std::nullopt})
NUBO_MOTION(navigate,
            {QStringLiteral("navigate"), 0.28, Animation::timingCurve(0.05, 0.7, 0.1, 1, 0.28), reducedEaseOut()})
NUBO_MOTION(reveal, {QStringLiteral("reveal"), 0.28, revealSpring(), reducedEaseOut()})
NUBO_MOTION(dismiss,
            {QStringLiteral("dismiss"), 0.18, Animation::timingCurve(0.3, 0, 0.8, 0.15, 0.18), reducedEaseOut()})
NUBO_MOTION(drop, {QStringLiteral("drop"), 0.28, dropSpring(), std::nullopt})
NUBO_MOTION(progress, {QStringLiteral("progress"), 0.2, Animation::linear(0.2), Animation::linear(0.2)})

#undef NUBO_MOTION

} // namespace nubo
