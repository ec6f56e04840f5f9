/*
 * Turns a symbol name into something that can be painted. A name goes through the table to a theme
 * icon name or a resource path, then to a QIcon, and from there pixmap() takes the icon's shape,
 * floods it with one colour and keeps the result in Qt's application-wide pixmap cache. The tinted
 * icons are bundles of such pixmaps, one for each device pixel ratio and mode. Theme lookups
 * depend on QIcon's process-wide theme settings, which installIconTheme() makes; it should run
 * before the first symbol is drawn, because the cache key does not hold the theme and earlier
 * drawings would stay in use.
 */
#include "app/ui/Symbols.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>

namespace nubo::symbols {

namespace {

// Serves in both directions: iconName() puts it before a bundled file's name, and icon() looks for
// it to tell a resource path from a theme name. Both must use this same constant, and the resource
// file has to place the SVGs under exactly this path.
const QString bundledPrefix = QStringLiteral(":/nubo/symbols/");

// The one table from the design's symbol names to theme icons; names ending in
// ".svg" are bundled.
const QHash<QString, QString> &table() {
    // Built on the first call and shared by reference from then on, so lookups cost no copying.
    // Several symbols may share one icon: "link", "link.badge.plus" and "link.badge.minus" all
    // give "link.svg", so an icon cannot be traced back to a single symbol. The file's name need
    // not match the symbol's either, as with "gauge.svg". A symbol listed twice is one key in the
    // hash, and the later pair would win; "internaldrive" stands under two headings with the same
    // icon, so keep both entries alike when changing it.
    static const QHash<QString, QString> names = {
        // items, badges and captions
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder.fill.svg")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("emblem-synchronizing-symbolic")},
        {QStringLiteral("star"), QStringLiteral("star.svg")},
        {QStringLiteral("star.fill"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("link"), QStringLiteral("link.svg")},
        {QStringLiteral("link.badge.plus"), QStringLiteral("link.svg")},
        {QStringLiteral("link.badge.minus"), QStringLiteral("link.svg")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow.down.circle.svg")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("arrow.down.circle.fill.svg")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("arrow.down.doc.svg")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("checkmark.circle.svg")},
        {QStringLiteral("exclamationmark.shield"), QStringLiteral("security-low-symbolic")},
        {QStringLiteral("exclamationmark.shield.fill"), QStringLiteral("exclamationmark.shield.fill.svg")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("trash.slash"), QStringLiteral("edit-delete-symbolic")},
        {QStringLiteral("cloud"), QStringLiteral("cloud.svg")},
        // messages and controls
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("info.circle.fill.svg")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("circle.svg")},
        {QStringLiteral("ellipsis"), QStringLiteral("view-more-horizontal-symbolic")},
        {QStringLiteral("chevron.compact.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("changes-prevent-symbolic")},
        // insight: storage, journal and administration
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("chart.bar"), QStringLiteral("chart.bar.svg")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("go-jump-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("gearshape.2"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("externaldrive.badge.timemachine"), QStringLiteral("document-save-symbolic")},
        // activity
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-send-symbolic")},
        {QStringLiteral("doc.badge.plus"), QStringLiteral("document-new-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("minus.circle"), QStringLiteral("minus.circle.svg")},
        {QStringLiteral("pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("sparkles.svg")},
        {QStringLiteral("plus.square.on.square"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("archivebox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("tray.and.arrow.down"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("tray.and.arrow.down.fill"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("folder.fill.badge.person.crop"), QStringLiteral("folder-publicshare-symbolic")},
        {QStringLiteral("person.badge.plus"), QStringLiteral("contact-new-symbolic")},
        {QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("person.badge.minus"), QStringLiteral("person.badge.minus.svg")},
        {QStringLiteral("character.cursor.ibeam"), QStringLiteral("character.cursor.ibeam.svg")},
        // sharing: folder members and deposit links
        {QStringLiteral("person.2.fill"), QStringLiteral("system-users-symbolic")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("checkmark.circle.fill.svg")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        // sidebar sections
        {QStringLiteral("externaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("arrow.up.arrow.down"), QStringLiteral("network-transmit-receive-symbolic")},
        {QStringLiteral("chart.pie"), QStringLiteral("chart.pie.svg")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("square.stack.svg")},
        {QStringLiteral("person.2"), QStringLiteral("system-users-symbolic")},
        {QStringLiteral("server.rack"), QStringLiteral("network-server-symbolic")},
        // sync status
        {QStringLiteral("checkmark.icloud"), QStringLiteral("checkmark.icloud.svg")},
        {QStringLiteral("icloud.slash"), QStringLiteral("icloud.slash.svg")},
        {QStringLiteral("exclamationmark.icloud"), QStringLiteral("exclamationmark.icloud.svg")},
        {QStringLiteral("pause.circle"), QStringLiteral("pause.circle.svg")},
        {QStringLiteral("person.crop.circle.badge.exclamationmark"),
         QStringLiteral("person.crop.circle.badge.exclamationmark.svg")},
        // menu commands, the browser toolbar and the command palette
        {QStringLiteral("command"), QStringLiteral("input-keyboard-symbolic")},
        {QStringLiteral("sidebar.trailing"), QStringLiteral("sidebar-show-right-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("info.circle.svg")},
        {QStringLiteral("macwindow.badge.plus"), QStringLiteral("window-new-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.clockwise.circle"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("checkmark.circle.badge.xmark"), QStringLiteral("edit-clear-all-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up-symbolic")},
        // sign-in, lock and the file-manager banner
        {QStringLiteral("touchid"), QStringLiteral("auth-fingerprint-symbolic")},
        {QStringLiteral("folder.badge.questionmark"), QStringLiteral("folder.badge.questionmark.svg")},
        // the browser's empty states, item menu and view choices
        {QStringLiteral("tray.and.arrow.up"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-bullet-symbolic")},
        {QStringLiteral("square.grid.2x2"), QStringLiteral("view-grid-symbolic")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("go-jump-symbolic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("macwindow"), QStringLiteral("system-file-manager-symbolic")},
        {QStringLiteral("pin"), QStringLiteral("view-pin-symbolic")},
        {QStringLiteral("pin.slash"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("icloud.and.arrow.up"), QStringLiteral("cloud.svg")},
        {QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder-open-symbolic")},
        {QStringLiteral("star.slash"), QStringLiteral("star.slash.svg")},
        // the transfer centre, its rows and summary, the conflicts list and sheet
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("arrow.up.circle.fill.svg")},
        {QStringLiteral("bolt"), QStringLiteral("bolt.svg")},
        {QStringLiteral("bolt.fill"), QStringLiteral("bolt.fill.svg")},
        {QStringLiteral("bolt.horizontal"), QStringLiteral("bolt.horizontal.svg")},
        {QStringLiteral("pause"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("play"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("xmark.octagon.svg")},
        {QStringLiteral("arrow.left.arrow.right"), QStringLiteral("arrow.left.arrow.right.svg")},
        {QStringLiteral("gauge.with.dots.needle.33percent"), QStringLiteral("gauge.svg")},
        {QStringLiteral("battery.25"), QStringLiteral("battery-level-20-symbolic")},
        {QStringLiteral("battery.50"), QStringLiteral("battery-level-50-symbolic")},
        {QStringLiteral("moon"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("clock.arrow.2.circlepath"), QStringLiteral("clock.arrow.2.circlepath.svg")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("checkmark.seal.svg")},
        {QStringLiteral("laptopcomputer"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("iphone"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("ipad"), QStringLiteral("tablet-symbolic")},
        {QStringLiteral("bell"), QStringLiteral("preferences-system-notifications-symbolic")},
        {QStringLiteral("equal.circle"), QStringLiteral("equal.circle.svg")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamationmark.circle.svg")},
        {QStringLiteral("questionmark.folder"), QStringLiteral("folder.badge.questionmark.svg")},
        // questions and the server's search
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("stop.circle.fill"), QStringLiteral("stop.circle.fill.svg")},
        {QStringLiteral("wifi.slash"), QStringLiteral("network-wireless-offline-symbolic")},
        {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("globe"), QStringLiteral("web-browser-symbolic")},
        {QStringLiteral("doc.questionmark"), QStringLiteral("dialog-question-symbolic")},
        {QStringLiteral("sparkle.magnifyingglass"), QStringLiteral("sparkle.magnifyingglass.svg")},
        {QStringLiteral("text.magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        // comparing versions
        {QStringLiteral("arrow.right"), QStringLiteral("go-next-symbolic")},
        // the status icon, its panel and the drop zone
        {QStringLiteral("externaldrive.badge.checkmark"), QStringLiteral("externaldrive.badge.checkmark.svg")},
        {QStringLiteral("externaldrive.badge.exclamationmark"),
         QStringLiteral("externaldrive.badge.exclamationmark.svg")},
        {QStringLiteral("externaldrive.badge.questionmark"), QStringLiteral("externaldrive.badge.questionmark.svg")},
        {QStringLiteral("externaldrive.badge.wifi"), QStringLiteral("externaldrive.badge.wifi.svg")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown-symbolic")},
        // smart collections and tidy-up suggestions
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("circle.fill"), QStringLiteral("media-record-symbolic")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("film"), QStringLiteral("video-x-generic-symbolic")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("tablecells"), QStringLiteral("x-office-spreadsheet-symbolic")},
        {QStringLiteral("tray.full"), QStringLiteral("mail-message-new-symbolic")},
        {QStringLiteral("briefcase"), QStringLiteral("folder-documents-symbolic")},
        {QStringLiteral("tag"), QStringLiteral("bookmark-new-symbolic")},
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        // share links
        {QStringLiteral("ellipsis.circle"), QStringLiteral("ellipsis.circle.svg")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark.circle.svg")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("list.bullet.rectangle.svg")},
        {QStringLiteral("play.circle"), QStringLiteral("play.circle.svg")},
    };
    // The static hash lives until the program ends, so callers may hold on to the reference. It is
    // const, which lets them read it without any locking.
    return names;
}

} // namespace

// A symbol missing from the table gives the hash's default value, an empty string. That fails the
// suffix test below and is returned as it is, which is how icon() recognises an unknown name.
QString iconName(const QString &symbol) {
    const QString name = table().value(symbol);
    // The test looks at the table's value, not at the symbol. "cloud" gives "cloud.svg" and so
    // ":/nubo/symbols/cloud.svg", while "folder" gives "folder-symbolic" and is returned without a
    // prefix. A new bundled symbol therefore needs its ".svg" ending in the table, or it would be
    // looked up in the theme.
    if (name.endsWith(QStringLiteral(".svg"))) return bundledPrefix + name;
    return name;
}

QStringList knownSymbols() {
    // A hash hands out its keys in no fixed order, and the order may change from run to run.
    // Sorting a copy gives callers the same list each time; the comparison is by character code,
    // so "circle" comes before "circle.fill".
    QStringList names = table().keys();
    std::sort(names.begin(), names.end());
    return names;
}

// Chooses between two ways of loading by the form of the name that iconName() returns. The icon
// has the colours of its file or theme here; the recolouring happens later, in pixmap().
QIcon icon(const QString &symbol) {
    const QString name = iconName(symbol);
    // Stops an unknown symbol here, so that no theme lookup is made with an empty name.
    if (name.isEmpty()) return {};
    if (name.startsWith(bundledPrefix)) return QIcon(name);
    // Searches the theme that is current at the time of the call, so the result depends on
    // installIconTheme() having set the theme and its search paths.
    return QIcon::fromTheme(name);
}

// Works in three steps: look in the cache, draw the icon's shape in device pixels, then replace
// its colours with the one asked for. A null pixmap comes back for a side or ratio of zero or less
// as well as for an icon that cannot be found.
QPixmap pixmap(const QString &symbol, qreal side, const QColor &color, qreal dpr) {
    if (side <= 0 || dpr <= 0) return {};
    // Everything that changes the picture has to be part of the key, or one variant would be
    // returned for another. A star at 16 in opaque red for ratio 2 gets
    // "nubo-symbol|star|16|#ffff0000|2". The HexArgb form includes the alpha, so the same red at
    // half opacity has its own entry. The leading word keeps these keys apart from others in the
    // shared cache.
    const QString cacheKey = QStringLiteral("nubo-symbol|%1|%2|%3|%4")
                                 .arg(symbol)
                                 .arg(side)
                                 .arg(color.name(QColor::HexArgb))
                                 .arg(dpr);
    QPixmap cached;
    // A hit can be returned as it is, since the pixmap was stored with its device pixel ratio
    // already set.
    if (QPixmapCache::find(cacheKey, &cached)) return cached;
    const QIcon source = icon(symbol);
    // Nothing is cached for a missing icon, so a later call looks for it again, for example once
    // the theme has been installed.
    if (source.isNull()) return {};
    // The size in real pixels: a side of 16 at ratio 1.5 gives 24. A very small side, such as 0.2
    // at ratio 1, would round to 0 and make a null pixmap that cannot be painted on, so at least
    // one pixel is kept.
    const int pixels = qMax(1, qRound(side * dpr));
    QPixmap drawn(pixels, pixels);
    // A new pixmap's contents are undefined until it is filled. The recolouring below goes by the
    // alpha already in the pixmap, so everything outside the shape has to start out fully
    // transparent.
    drawn.fill(Qt::transparent);
    {
        // The inner braces end the painter before the pixmap is given its ratio, stored in the
        // cache and returned; none of that should happen while a painter is still active on it.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The size is already in device pixels, hence the ratio of 1.0. Passing `dpr` here would
        // multiply a second time: 16 at ratio 2 should ask for 32 pixels, not 64.
        const QPixmap shape = source.pixmap(QSize(pixels, pixels), 1.0);
        // QIcon may return a pixmap smaller than the size asked for. Drawing into the full
        // rectangle stretches it to the wanted size, which is where the smooth transform set above
        // matters.
        painter.drawPixmap(QRect(0, 0, pixels, pixels), shape);
        // With SourceIn the fill replaces the shape's colours but is multiplied by the alpha
        // already there. A pixel of the icon at 50% opacity becomes the new colour at 50%, and an
        // empty pixel stays empty. If the colour itself is half transparent, that same pixel ends
        // at 25%. The mode must be set after the shape is drawn, since on the empty pixmap it
        // would leave nothing.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(drawn.rect(), color);
    }
    // Set after painting on purpose: with a ratio of 2 the painter would count in
    // device-independent units, and the rectangles above, given in pixels, would reach twice too
    // far. From here on a pixmap of 32 pixels counts as 16 units wide.
    drawn.setDevicePixelRatio(dpr);
    // The cache has a size limit and may drop entries or refuse this one. The caller is given
    // `drawn` itself, so that costs no more than a new drawing next time.
    QPixmapCache::insert(cacheKey, drawn);
    return drawn;
}

// Draws through pixmap(), so icons made repeatedly for the same symbol, side and colour can reuse
// the cached drawings. The local variable `icon` hides the function of that name inside this body.
QIcon tintedIcon(const QString &symbol, qreal side, const QColor &color) {
    QIcon icon;
    // For a side of 16 this adds pixmaps of 16 and 32 pixels, each marked with its own ratio, so
    // that Qt can pick the one that suits the screen. Adding a null pixmap has no effect, which is
    // why an unknown symbol leaves the icon empty.
    for (qreal dpr : {1.0, 2.0})
        icon.addPixmap(pixmap(symbol, side, color, dpr));
    return icon;
}

// Starts from the plain tinted icon, whose pixmaps are for the normal mode, and adds a second set
// for the selected mode. The two sets share symbol and side and differ in colour alone.
QIcon tintedIcon(const QString &symbol, qreal side, const QColor &color, const QColor &selectedColor) {
    QIcon icon = tintedIcon(symbol, side, color);
    // Without pixmaps of its own for the selected mode, the icon would have Qt derive that look
    // from the normal ones, and `selectedColor` would not appear. The same two ratios are used, so
    // both modes are equally sharp.
    for (qreal dpr : {1.0, 2.0})
        icon.addPixmap(pixmap(symbol, side, selectedColor, dpr), QIcon::Selected);
    return icon;
}

void installIconTheme() {
    // Starts from the paths Qt already has and extends them, so folders set by the platform or the
    // environment remain and are searched first.
    QStringList paths = QIcon::themeSearchPaths();
    // A folder is added if it exists and is not in the list yet. The check against the list is
    // what lets a repeated call leave the paths unchanged instead of adding the same folders
    // again.
    for (const QString &folder : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")})
        if (!paths.contains(folder) && QDir(folder).exists()) paths.append(folder);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

} // namespace nubo::symbols
