/*
 * Gives the application its look: locale, Qt translations, icon theme, style, font, palette and
 * style sheet. The palette and the sheet hold colours already resolved for the current appearance,
 * so neither follows a change by itself; installLook() connects the appearance relay to
 * repaintAll(), which builds both again. Both draw on the same theme colours, so a colour changed
 * in one usually needs a look at the other.
 */
#include "app/ui/Look.h"

#include "app/ui/Appearance.h"
#include "app/ui/Symbols.h"
#include "app/ui/Theme.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace nubo {

namespace {

// Runs on each appearance change. The palette and the sheet are replaced before the widgets are
// asked to repaint.
void repaintAll() {
    QApplication::setPalette(themePalette());
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) app->setStyleSheet(themeStyleSheet());
    // Widgets that resolve theme colours while painting, such as DriveMark, may not be touched by
    // a new palette or sheet, so each is told to repaint.
    for (QWidget *widget : QApplication::allWidgets())
        widget->update();
}

QString css(QColor color, double opacity = 1) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qBound(0, qRound(color.alphaF() * opacity * 255), 255));
}

} // namespace

// Maps the theme to Qt's roles for what the style sheet does not cover and for code that reads the
// palette. Colours are set for all groups first, then adjusted for disabled widgets.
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
    // lighter() and darker() take percentages of the colour's brightness: 110 multiplies it by
    // 1.1, and darker(125) divides it by 1.25. On a light window the shades run from white down to
    // Dark; on a dark one, Light and Midlight start from the surface and Mid is lighter than the
    // window, so that edges stay visible.
    palette.setColor(QPalette::Midlight, dark ? surface.lighter(110) : background.lighter(102));
    palette.setColor(QPalette::Mid, dark ? background.lighter(150) : background.darker(125));
    palette.setColor(QPalette::Dark, dark ? background.darker(150) : background.darker(160));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 90));
    // These must come after the general calls above: setColor() without a group writes all groups
    // and would overwrite them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, tertiary);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, secondary);
    return palette;
}

// Builds the sheet from a template with %NAME% markers, each replaced by a colour of the current
// appearance. A new marker needs an entry in `values`, or it stays in the sheet as invalid text.
QString themeStyleSheet() {
    const bool dark = Appearance::shared()->isDark();
    const QColor text = NBOTheme::textPrimary().resolved();
    const QColor surface = NBOTheme::surface().resolved();
    const QColor canvas = NBOTheme::canvas().resolved();
    const QColor hairline = NBOTheme::hairline().resolved();
    const QColor accent = NBOTheme::accent().resolved();
    const QColor onAccent = NBOTheme::onAccent().resolved();
    const QColor tertiary = NBOTheme::textTertiary().resolved();
    const QColor well = NBOTheme::well().resolved();
    // Controls carry a firmer edge than separators.
    const QString edge = css(hairline, 1.8);
    // Hover and pressed are thin veils of the text colour, so they darken a light background and
    // lighten a dark one. With opaque text in light mode, their alphas are 15 and 28 out of 255.
    // They serve the tool buttons, whose own background is transparent.
    const QString hover = css(text, dark ? 0.10 : 0.06);
    const QString pressed = css(text, dark ? 0.16 : 0.11);
    // Hover moves the accent away from the background: brighter in dark mode, darker in light
    // mode.
    const QString accentHover = css(dark ? accent.lighter(112) : accent.darker(110));
    QString sheet = QStringLiteral(R"(
QPushButton {
    background-color: %SURFACE%; color: %TEXT%;
    border: 1px solid %EDGE%; border-radius: 6px;
    padding: 4px 14px; min-height: 18px;
}
QPushButton:hover { background-color: %SURFACE_HOVER%; }
QPushButton:pressed { background-color: %SURFACE_PRESSED%; }
QPushButton:focus { border: 1px solid %ACCENT%; }
QPushButton:disabled { color: %TERTIARY%; background-color: %WELL%; }
QPushButton:default, QPushButton[accent="true"] {
    background-color: %ACCENT%; color: %ON_ACCENT%; border: 1px solid %ACCENT%;
}
QPushButton:default:hover, QPushButton[accent="true"]:hover { background-color: %ACCENT_HOVER%; }
QPushButton:default:disabled, QPushButton[accent="true"]:disabled {
    background-color: %ACCENT_DISABLED%; border-color: transparent;
}
QToolButton { background: transparent; border: none; border-radius: 6px; padding: 3px; }
QToolButton:hover { background-color: %HOVER%; }
QToolButton:pressed, QToolButton:checked { background-color: %PRESSED%; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
    background-color: %CANVAS%; color: %TEXT%;
    border: 1px solid %EDGE%; border-radius: 6px; padding: 4px 8px;
    selection-background-color: %ACCENT%; selection-color: %ON_ACCENT%;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,
QComboBox:focus { border: 1px solid %ACCENT%; }
QComboBox::drop-down { border: none; width: 18px; }
QAbstractItemView[outlined="true"] {
    background-color: %CANVAS%; color: %TEXT%;
    border: 1px solid %HAIRLINE%; border-radius: 8px; padding: 2px;
}
QAbstractItemView[outlined="true"]::item { padding: 3px 2px; }
QToolTip {
    background-color: %SURFACE%; color: %TEXT%;
    border: 1px solid %EDGE%; border-radius: 6px; padding: 4px 6px;
}
QMenu { background-color: %SURFACE%; color: %TEXT%; border: 1px solid %EDGE%; padding: 4px; }
QMenu::item { padding: 5px 20px 5px 12px; border-radius: 4px; }
QMenu::item:selected { background-color: %ACCENT%; color: %ON_ACCENT%; }
QMenu::item:disabled { color: %TERTIARY%; }
QMenu::separator { height: 1px; background: %HAIRLINE%; margin: 4px 6px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: %HANDLE%; border-radius: 3px; min-height: 28px; }
QScrollBar::handle:horizontal { background: %HANDLE%; border-radius: 3px; min-width: 28px; }
QScrollBar::handle:hover { background: %HANDLE_HOVER%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)");
    // The closing % belongs to each name, so %SURFACE% does not match inside %SURFACE_HOVER%, nor
    // %ACCENT% inside %ON_ACCENT%, and the order of the entries does not matter.
    const QList<std::pair<const char *, QString>> values = {
        {"%SURFACE_HOVER%", css(dark ? surface.lighter(118) : well)},
        {"%SURFACE_PRESSED%", css(dark ? surface.lighter(135) : well.darker(104))},
        {"%SURFACE%", css(surface)},
        {"%TEXT%", css(text)},
        {"%EDGE%", edge},
        {"%ACCENT_HOVER%", accentHover},
        {"%ACCENT_DISABLED%", css(accent, 0.4)},
        {"%ACCENT%", css(accent)},
        {"%ON_ACCENT%", css(onAccent)},
        {"%TERTIARY%", css(tertiary)},
        {"%WELL%", css(well)},
        {"%HOVER%", hover},
        {"%PRESSED%", pressed},
        {"%CANVAS%", css(canvas)},
        {"%HAIRLINE%", css(hairline)},
        {"%HANDLE_HOVER%", css(tertiary, 0.8)},
        {"%HANDLE%", css(tertiary, 0.5)},
    };
    // Replaces every occurrence of a marker, so one entry serves all the rules that use it.
    for (const auto &[name, value] : values)
        sheet.replace(QLatin1String(name), value);
    return sheet;
}

namespace {

// Qt's own texts (key names in menus, the standard dialogs' buttons) in the
// default locale's language, from the translations Debian installs.
void installQtTranslation(QApplication &app) {
    // Static because the application does not take ownership of a translator, which must outlive
    // its use. The file is loaded only once, on the first call.
    static QTranslator qtbase;
    static const bool loaded =
        qtbase.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // When no translation is found, Qt's texts stay in their built-in language and startup goes
    // on.
    if (loaded) app.installTranslator(&qtbase);
}

} // namespace

// Call it once the application object exists. A further call applies the look again but does not
// connect the relay twice.
void installLook(QApplication &app) {
    // Must precede the translation, which is chosen by a default-constructed QLocale, that is, by
    // this default.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    installQtTranslation(app);
    symbols::installIconTheme();
    // Read the platform's window colour before the theme's palette replaces it.
    Appearance::shared();
    // Fusion takes its colours from the palette, which lets the theme reach controls the sheet
    // leaves alone. If it cannot be created, the current style stays.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setFont(NBOTheme::body());
    app.setPalette(themePalette());
    app.setStyleSheet(themeStyleSheet());
    // Guards the connection: without it, each further call would make one appearance change
    // rebuild the palette and sheet once more.
    static bool following = false;
    if (!following) {
        following = true;
        QObject::connect(AppearanceRelay::instance(), &AppearanceRelay::changed, &app, &repaintAll);
    }
}

} // namespace nubo
