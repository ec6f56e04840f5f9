#pragma once

class QApplication;
class QPalette;

namespace nubo {

// Gives the application its look: the Adwaita icon theme, the Fusion style,
// DejaVu Sans at the body size, French as the default locale, and a palette
// made of the theme's tokens in the shared appearance. From then on every
// change of the appearance rebuilds the palette and repaints every widget.
void installLook(QApplication &app);
// The palette of the theme's tokens in the shared appearance.
QPalette themePalette();

} // namespace nubo
