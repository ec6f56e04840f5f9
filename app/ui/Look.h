#pragma once

class QApplication;
class QPalette;
class QString;

namespace nubo {

// Gives the application its look: the Adwaita icon theme, the Fusion style,
// DejaVu Sans at the body size, French as the default locale, and a palette
// made of the theme's tokens in the shared appearance. From then on every
// change of the appearance rebuilds the palette and repaints every widget.
void installLook(QApplication &app);
// The palette of the theme's tokens in the shared appearance.
QPalette themePalette();
// The style sheet of the standard controls (buttons, fields, menus, tooltips,
// scroll bars) in the theme's tokens: rounded, flat and light, with the
// accent for default buttons, focus and selection. A push button whose
// property "accent" is true is drawn like a default one.
QString themeStyleSheet();

} // namespace nubo
