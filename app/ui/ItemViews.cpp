/*
 * Widgets and paint helpers that show a drive item's icon, badges and sync caption, plus the
 * product mark. They take what they show from ItemVisuals: badges and captions are recomputed from
 * the model in refresh(), which runs on construction, on setItem() and on the signals wired by
 * followItemState(), while icons are looked up again at each paint. ItemBadges rebuilds its child
 * symbols on each refresh, whereas SyncStateLabel keeps two children and rewrites them. The sizes
 * of the mark and of ItemIcon are fractional and are rounded up where a widget needs whole pixels.
 */
#include "app/ui/ItemViews.h"

#include "app/model/AppModel.h"
#include "app/ui/Components.h"
#include "app/ui/Elevation.h"
#include "app/ui/Symbols.h"
#include "sync/OperationJournal.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace nubo {

// The option comes by value, so emptying it here leaves the delegate's own text and icon intact
// for the drawing that follows. A view's own style is preferred over the application's, which is
// the fallback when the option names no widget.
void drawRowBackground(QPainter *painter, QStyleOptionViewItem option) {
    option.text.clear();
    option.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, painter, widget);
}

// ---- DriveMark ----

DriveMark::DriveMark(qreal size, QWidget *parent)
    : QWidget(parent)
    , m_size(size) {
    // The mark's size is set once, in the initialiser above, so fixing the widget's size here is
    // enough; a setter for it would have to repeat this call.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

QMargins DriveMark::shadowMargins() const {
    const QMarginsF margins = ElevationModifier::margins(elevation());
    return {int(std::ceil(margins.left())), int(std::ceil(margins.top())), int(std::ceil(margins.right())),
            int(std::ceil(margins.bottom()))};
}

NBOTheme::Elevation DriveMark::elevation() const {
    return m_size > 40 ? NBOTheme::Elevation::floating() : NBOTheme::Elevation::resting();
}

// For example, a 44.5 mark with margins of 10 on each side asks for 45 + 20 = 65 pixels each way.
QSize DriveMark::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return QSize(side, side).grownBy(shadowMargins());
}

// The tile keeps its exact, possibly fractional side and starts after the left and top margins;
// what the rounding up in sizeHint() adds stays on the right and bottom.
QRectF DriveMark::tileRect() const {
    const QMargins margins = shadowMargins();
    return {qreal(margins.left()), qreal(margins.top()), m_size, m_size};
}

// Paints back to front: shadow, gradient tile, folder, arrows. Every measure is a fraction of the
// mark's size, so the drawing scales as one: at 100 the corner radius is 22.5, the folder 62 and
// the arrows 27, centred 5 below the tile's middle.
void DriveMark::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = tileRect();
    const qreal corner = 0.225 * m_size;
    ElevationModifier::paint(painter, tile, corner, elevation(), Appearance::shared()->isDark());
    QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
    gradient.setColorAt(0, NBOTheme::accentSecondary().resolved());
    gradient.setColorAt(1, NBOTheme::accent().resolved());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(tile, corner, corner);

    const qreal dpr = devicePixelRatioF();
    QColor white(Qt::white);
    white.setAlphaF(0.96f);
    const qreal folderSide = 0.62 * m_size;
    // The pixmap is made for the screen's pixel ratio, so it is drawn from its full pixel
    // rectangle into a target given in logical units.
    const QPixmap folder = symbols::pixmap(QStringLiteral("folder.fill"), folderSide, white, dpr);
    painter.drawPixmap(QRectF(tile.center() - QPointF(folderSide / 2, folderSide / 2), QSizeF(folderSide, folderSide)),
                       folder, QRectF(folder.rect()));

    // The arrows always show the light accent on the white folder.
    const AppearanceKind kind = Appearance::shared()->kind();
    // Only the dark half of the appearance is dropped, not the contrast: highContrastDark resolves
    // as highContrastLight, and the plain dark appearance as light.
    const bool highContrast = kind == AppearanceKind::highContrastLight || kind == AppearanceKind::highContrastDark;
    const QColor accent = NBOTheme::accent().resolved(highContrast ? AppearanceKind::highContrastLight
                                                                   : AppearanceKind::light);
    const qreal arrowsSide = 0.27 * m_size;
    const QPixmap arrows = symbols::pixmap(QStringLiteral("arrow.triangle.2.circlepath"), arrowsSide, accent, dpr);
    const QPointF arrowsCentre = tile.center() + QPointF(0, 0.05 * m_size);
    painter.drawPixmap(QRectF(arrowsCentre - QPointF(arrowsSide / 2, arrowsSide / 2), QSizeF(arrowsSide, arrowsSide)),
                       arrows, QRectF(arrows.rect()));
}

// ---- ItemIcon ----

void paintItemIcon(QPainter &painter, const QRectF &rect, const DriveItem &item, qreal devicePixelRatio) {
    const QIcon icon = contentTypeIcon(item);
    // The icon is requested in device pixels: a 16-point square at ratio 1.5 asks for 24. The
    // minimum of 1 keeps a tiny or empty rectangle from requesting an empty size.
    const QSize pixels(qMax(1, qRound(rect.width() * devicePixelRatio)), qMax(1, qRound(rect.height() * devicePixelRatio)));
    // The ratio is already in `pixels`, so 1.0 is passed here; passing the real one would apply it
    // twice.
    QPixmap pixmap = icon.pixmap(pixels, 1.0);
    // A theme without the icon gives a null pixmap, and then nothing is painted.
    if (pixmap.isNull()) return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Multiplies the painter's current opacity instead of replacing it, so a caller's own fade
    // still counts: 0.5 becomes 0.3 for a local item.
    if (OperationJournal::isLocal(item.id)) painter.setOpacity(painter.opacity() * 0.6);
    painter.drawPixmap(rect, pixmap, QRectF(pixmap.rect()));
    painter.restore();
}

ItemIcon::ItemIcon(const DriveItem &item, qreal size, QWidget *parent)
    : QWidget(parent)
    , m_size(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setItem(item);
}

// The icon name is stored only for the iconName property; painting works it out again from the
// item.
void ItemIcon::setItem(const DriveItem &item) {
    m_item = item;
    m_iconName = contentTypeIconName(item);
    update();
}

// The size hint follows the icon size and the policy is fixed, so the layout must be told as well
// as the painting.
void ItemIcon::setIconSize(qreal size) {
    m_size = size;
    updateGeometry();
    update();
}

// Reports the fade without applying it: paintItemIcon() has its own 0.6, and the two must be
// changed together.
qreal ItemIcon::opacity() const {
    return OperationJournal::isLocal(m_item.id) ? 0.6 : 1.0;
}

QSize ItemIcon::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void ItemIcon::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // Centres the icon when the layout gives more room than asked: a 16 icon in a widget 20 wide
    // starts at x = 2.
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    paintItemIcon(painter, square, m_item, devicePixelRatioF());
}

// ---- badges and caption ----

void followItemState(AppModel *model, QObject *receiver, const std::function<void()> &refresh) {
    // Without a model nothing is connected, and the view changes only through its own setters. The
    // receiver is the context of each connection, so they end with it and a `refresh` that
    // captures it is not called afterwards.
    if (!model) return;
    QObject::connect(model, &AppModel::sharedIDsChanged, receiver, refresh);
    QObject::connect(model, &AppModel::storeChanged, receiver, refresh);
    QObject::connect(model, &AppModel::revisionChanged, receiver, refresh);
}

ItemBadges::ItemBadges(AppModel *model, const DriveItem &item, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item) {
    // The layout must exist before the first refresh(), which fetches it through layout() and
    // fills it.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    followItemState(model, this, [this] { refresh(); });
    refresh();
}

void ItemBadges::setItem(const DriveItem &item) {
    m_item = item;
    refresh();
}

QStringList ItemBadges::symbols() const {
    QStringList names;
    for (const ItemBadge &badge : m_badges)
        names << badge.symbol;
    return names;
}

QStringList ItemBadges::texts() const {
    QStringList out;
    for (const ItemBadge &badge : m_badges)
        out << badge.text;
    return out;
}

void ItemBadges::refresh() {
    // Once the model is gone the list becomes empty, which also hides the row at the end.
    m_badges = m_model ? itemBadges(*m_model, m_item) : std::vector<ItemBadge>();
    QLayout *row = layout();
    // A layout item does not own its widget, so both are deleted. The symbols live only until the
    // next refresh; keep no pointer to one.
    while (QLayoutItem *entry = row->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    // The symbol is slightly larger than the caption text, in whole pixels: an 11-pixel caption
    // gives 12.65, rounded to 13.
    const qreal side = std::round(NBOTheme::caption().pixelSize() * 1.15);
    for (const ItemBadge &badge : m_badges) {
        auto *view = new NBOSymbol(badge.symbol, side, badge.color, this);
        view->setToolTip(plainToolTip(badge.text));
        view->setAccessibleName(badge.text);
        row->addWidget(view);
    }
    // An empty row is hidden so that it takes no room or spacing in the parent's layout.
    setVisible(!m_badges.empty());
    updateGeometry();
}

SyncStateLabel::SyncStateLabel(AppModel *model, const DriveItem &item, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QFont font = NBOTheme::body();
    // Both children are created before the first refresh(), which writes into them.
    m_symbolView = new NBOSymbol(QString(), std::round(font.pixelSize() * 1.15), NBOTheme::textSecondary(), this);
    m_titleView = new NBOText(QString(), font, NBOTheme::textSecondary(), this);
    m_titleView->setMaxLines(1);
    row->addWidget(m_symbolView, 0, Qt::AlignVCenter);
    row->addWidget(m_titleView, 1, Qt::AlignVCenter);
    followItemState(model, this, [this] { refresh(); });
    refresh();
}

void SyncStateLabel::setItem(const DriveItem &item) {
    m_item = item;
    refresh();
}

void SyncStateLabel::refresh() {
    // Unlike ItemBadges, which empties itself, the label keeps its last symbol and title when the
    // model is gone; built without a model, it stays blank.
    if (!m_model) return;
    m_state = syncState(*m_model, m_item);
    m_symbolView->setSymbol(m_state.symbol);
    m_titleView->setText(m_state.title);
    setAccessibleName(m_state.title);
}

} // namespace nubo
