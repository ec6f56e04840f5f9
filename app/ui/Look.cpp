#include "app/ui/Look.h"

#include "app/ui/Appearance.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace nubo {

namespace {

void repaintAll() {
    QApplication::setPalette(themePalette());
    for (QWidget *widget : QApplication::allWidgets())
        widget->update();
}

} // namespace

QPalette themePalette() {
    const QColor background = NBOTheme::background().resolved();
    const QColor canvas = NBOTheme::canvas().resolved();
    const QColor surface = NBOTheme::surface().resolved();
    const QColor well = NBOTheme::well().resolved();
    const QColor text = NBOTheme::textPrimary().resolved();
    const QColor secondary = NBOTheme::textSecondary().resolved();
    const QColor tertiary = NBOTheme::textTertiary().resolved();
    const QColor accent = NBOTheme::accent().resolved();
    const QColor onAccent = NBOTheme::onAccent().resolved();
    const bool dark = Appearance::shared()->isDark();

    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, canvas);
    palette.setColor(QPalette::AlternateBase, well);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, onAccent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, onAccent);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::LinkVisited, NBOTheme::accentSecondary().resolved());
    palette.setColor(QPalette::PlaceholderText, tertiary);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    // The bevel shades of the style, around the window colour.
    palette.setColor(QPalette::Light, dark ? surface.lighter(125) : QColor(Qt::white));
    palette.setColor(QPalette::Midlight, dark ? surface.lighter(110) : background.lighter(102));
    palette.setColor(QPalette::Mid, dark ? background.lighter(150) : background.darker(125));
    palette.setColor(QPalette::Dark, dark ? background.darker(150) : background.darker(160));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 90));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, tertiary);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, secondary);
    return palette;
}

void installLook(QApplication &app) {
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    symbols::installIconTheme();
    // Read the platform's window colour before the theme's palette replaces it.
    Appearance::shared();
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setFont(NBOTheme::body());
    app.setPalette(themePalette());
    static bool following = false;
    if (!following) {
        following = true;
        QObject::connect(AppearanceRelay::instance(), &AppearanceRelay::changed, &app, &repaintAll);
    }
}

} // namespace nubo
