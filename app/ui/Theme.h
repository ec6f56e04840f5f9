#pragma once

#include "app/ui/Appearance.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QString>

#include <optional>

namespace nubo {

// A colour that adapts to the four appearances. A colour resolved in an
// appearance that matches none of them takes the light column.
struct ThemeColor {
    QColor light;
    QColor dark;
    QColor highContrastLight;
    QColor highContrastDark;

    // The same colour in every appearance.
    static ThemeColor fixed(const QColor &color) { return {color, color, color, color}; }

    QColor resolved(std::optional<AppearanceKind> match) const;
    // In the shared appearance.
    QColor resolved() const;
    // The colour at `alpha` times its own alpha, in every column.
    ThemeColor withOpacity(double opacity) const;
};

// The application's visual vocabulary: sixteen adaptive colours, ten fonts,
// seven motion presets and three shadow levels. Every token is made once, on
// first use; colours resolve against the shared Appearance each time they are
// read. Fonts are DejaVu: the serif design is DejaVu Serif, monospaced is
// DejaVu Sans Mono, rounded falls back to DejaVu Sans (whose digits already
// have equal widths). Sizes are the design's points, taken as pixels.
struct NBOTheme {
    // ---- colours ----
    static const ThemeColor &accent();
    static const ThemeColor &accentSecondary();
    static const ThemeColor &accentSoft();
    static const ThemeColor &accentSelection();
    static const ThemeColor &canvas();
    static const ThemeColor &background();
    static const ThemeColor &surface();
    static const ThemeColor &well();
    static const ThemeColor &hairline();
    static const ThemeColor &textPrimary();
    static const ThemeColor &textSecondary();
    static const ThemeColor &textTertiary();
    static const ThemeColor &onAccent();
    static const ThemeColor &success();
    static const ThemeColor &warning();
    static const ThemeColor &danger();

    // ---- fonts ----
    static const QFont &display();      // 28, semibold, serif
    static const QFont &title();        // 20, semibold, serif
    static const QFont &headline();     // 15, semibold
    static const QFont &body();         // 13
    static const QFont &bodyMedium();   // 13, medium
    static const QFont &callout();      // 12
    static const QFont &caption();      // 11
    static const QFont &sectionLabel(); // 10, semibold
    static const QFont &mono();         // 11, monospaced
    static const QFont &metric();       // 22, semibold, rounded, monospaced digits

    static inline const QString sansFamily = QStringLiteral("DejaVu Sans");
    static inline const QString serifFamily = QStringLiteral("DejaVu Serif");
    static inline const QString monoFamily = QStringLiteral("DejaVu Sans Mono");
    // A font of the sans family at `pixelSize` and `weight`.
    static QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

    // ---- motion ----

    // One animation: an easing curve over a duration.
    struct Animation {
        QEasingCurve curve;
        double duration = 0; // seconds
        bool operator==(const Animation &other) const {
            return curve == other.curve && duration == other.duration;
        }

        // A cubic Bézier curve through (0,0), the two control points and (1,1).
        static Animation timingCurve(double x1, double y1, double x2, double y2, double duration);
        static Animation easeOut(double duration);
        static Animation linear(double duration);
    };

    // An animation preset: the animation used normally, and the one used
    // under reduced motion (none: no animation then).
    struct Motion {
        QString name;
        double duration = 0; // the nominal length, seconds
        Animation full;
        std::optional<Animation> reduced;

        // The animation to run: `reduced` under reduced motion, else `full`;
        // none while animations are switched off.
        std::optional<Animation> animation(bool reduceMotion) const;

        static const Motion &select();
        static const Motion &hover();
        static const Motion &navigate();
        static const Motion &reveal();
        static const Motion &dismiss();
        static const Motion &drop();
        static const Motion &progress();

        // The two springs, as easing curves that settle at the end of
        // their duration: response and damping fraction as the design gives them.
        static const Animation &revealSpring();
        static const Animation &dropSpring();
        // The shared 0.1 s ease-out of the reduced presets.
        static const Animation &reducedEaseOut();

        // The one switch that makes every animation take 0 ms (tests).
        static void setAnimationsEnabled(bool enabled);
        static bool animationsEnabled();
    };

    // ---- elevation ----

    // A black drop shadow: blur radius and downward offset in points, and
    // its opacity in a light colour scheme (×1.7 in a dark one).
    struct Elevation {
        qreal radius = 0;
        qreal y = 0;
        double opacity = 0;

        // The opacity drawn in a light or dark colour scheme.
        double effectiveOpacity(bool darkScheme) const { return darkScheme ? opacity * 1.7 : opacity; }
        bool operator==(const Elevation &) const = default;

        static constexpr Elevation resting() { return {3, 1, 0.07}; }
        static constexpr Elevation floating() { return {24, 8, 0.16}; }
        static constexpr Elevation lifted() { return {40, 16, 0.24}; }
    };
};

} // namespace nubo
