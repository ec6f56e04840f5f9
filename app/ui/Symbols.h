#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The application names its symbols by the design's symbol names
// ("arrow.down.circle.fill"), which stay data: views keep the name in a
// property that tests read. One table maps every name to an icon of the
// Adwaita theme (set explicitly as the icon theme, so that offscreen runs find
// it too) or to one of the few symbols bundled as SVG resources where the
// theme has none. Symbols are monochrome: they are drawn in the colour asked
// for, keeping the icon's own shades of transparency.
namespace nubo::symbols {

// The theme icon name ("folder-symbolic") or the resource path of a bundled
// SVG (":/nubo/symbols/cloud.svg") for a symbol name; empty for a name the
// table does not know.
QString iconName(const QString &symbol);
// Every name of the table, sorted.
QStringList knownSymbols();

// The symbol's icon; an empty icon for an unknown name.
QIcon icon(const QString &symbol);
// The symbol drawn at `side` × `side` device-independent pixels in `color`,
// for a device pixel ratio of `dpr`; a null pixmap for an unknown name.
QPixmap pixmap(const QString &symbol, qreal side, const QColor &color, qreal dpr);
// The symbol as an icon for buttons and menus: drawn at `side` in `color`
// for device pixel ratios 1 and 2; an empty icon for an unknown name.
QIcon tintedIcon(const QString &symbol, qreal side, const QColor &color);
// The same, drawn in `selectedColor` where a view shows it in a selected row
// (the icon's selected mode), so that it reads like the row's text on the
// selection's colour.
QIcon tintedIcon(const QString &symbol, qreal side, const QColor &color, const QColor &selectedColor);

// Makes Adwaita the icon theme (hicolor behind it), with the system's icon
// folders on the search path. Safe to call more than once.
void installIconTheme();

} // namespace nubo::symbols
