/*
 * Paints drive items as tiles for an item view: a thumbnail block with badges, a name of up to two
 * lines and a caption. paint() takes the item from the index, its look from lookWith(), its
 * rectangles from geometry() and its picture from thumbnailPicture(); sizeHint() and
 * renameFieldRect() use the same geometry, so measuring, editing and drawing agree. The setters
 * for width, drop target and renamed item change state and have the viewport repainted. Pictures
 * are grabbed from a pool of ItemThumbnail widgets, and an entry is rendered again only once it is
 * stale.
 */
#include "app/browser/GridCell.h"

#include "app/model/AppModel.h"
#include "app/model/ThumbnailStore.h"
#include "app/ui/Bridges.h"
#include "app/ui/Formatting.h"
#include "app/ui/ItemThumbnail.h"
#include "app/ui/ItemVisuals.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <cmath>

namespace nubo {

namespace {

constexpr qreal verticalPadding = 4;   // above and below the tile's stack
constexpr qreal stackSpacing = 4;      // between the thumbnail block and the name
constexpr qreal blockPadding = 8;      // around the thumbnail
constexpr qreal blockRadius = 10;
constexpr qreal namePaddingX = 6;
constexpr qreal namePaddingY = 1;
constexpr qreal nameRadius = 5;
constexpr qreal captionGap = 2;        // between the name and the caption
constexpr qreal targetScale = 1.06;
constexpr qreal targetOutline = 2;
constexpr qreal trashedOpacity = 0.75;
constexpr qreal badgeSpacing = 5;
constexpr qreal capsulePaddingX = 5;
constexpr qreal capsulePaddingY = 2;
constexpr qreal capsuleInset = 2;

qreal lineHeight(const QFont &font) {
    return std::ceil(QFontMetricsF(font).lineSpacing());
}

// Whole pixels, in proportion to the caption font: 11 pixels give 12.65, so 13.
qreal badgeSide() {
    return std::round(NBOTheme::caption().pixelSize() * 1.15);
}

// The item a model hands over for a tile; none when the index has none.
std::optional<DriveItem> itemAt(const QModelIndex &index) {
    const QVariant value = index.data(browserItemRole);
    // The type must match exactly; for foreign data value() could hand back a default-made
    // DriveItem, and a tile without a real item would be painted.
    if (!value.isValid() || value.metaType() != QMetaType::fromType<DriveItem>()) return std::nullopt;
    return value.value<DriveItem>();
}

// Line breaks, tabs and other control characters as spaces.
QString flattened(const QString &text) {
    QString out = text;
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return out;
}

} // namespace

// A pooled thumbnail and its last rendering.
struct GridCell::Pooled {
    // Not owned by this struct: whoever drops an entry must delete the view as well.
    ItemThumbnail *view = nullptr;
    QPixmap picture;
    // Set until the first grab and again at each change, so many changes between two paints cost
    // one rendering.
    bool stale = true;
};

// The holder has no parent and is not shown here; it parents the pooled thumbnails, and the
// destructor deletes it.
GridCell::GridCell(AppModel *model, QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_model(model)
    , m_view(view)
    , m_holder(new QWidget) {
    m_targetMotion = new MotionModifier(NBOTheme::Motion::drop(), this);
}

GridCell::~GridCell() {
    // Before the holder, which deletes its remaining children: the other way round the pooled
    // pointers would dangle and be deleted twice.
    dropThumbnails();
    delete m_holder;
}

void GridCell::dropThumbnails() {
    for (const std::shared_ptr<Pooled> &pooled : std::as_const(m_thumbnails))
        delete pooled->view;
    m_thumbnails.clear();
    m_recent.clear();
}

void GridCell::setTileWidth(qreal width) {
    if (width == m_width) return;
    m_width = width;
    // The thumbnails have a fixed side: make them anew at the next paint.
    dropThumbnails();
    if (m_view) m_view->viewport()->update();
}

void GridCell::setTargetedID(const std::optional<QString> &id) {
    if (id == m_targetedID) return;
    // Two tiles can move at once: going from A to B, at p = 0.3 B stands at 0.3 and A at 0.7. An
    // empty id leaves only the old tile, fading out.
    m_untargetedID = m_targetedID;
    m_targetedID = id;
    m_targetProgress = 0;
    m_targetMotion->run([this](qreal p) {
        m_targetProgress = p;
        if (m_view) m_view->viewport()->update();
    });
}

qreal GridCell::targetProgress(const QString &id) const {
    if (m_targetedID == id) return m_targetProgress;
    if (m_untargetedID == id) return 1 - m_targetProgress;
    return 0;
}

void GridCell::setRenamingID(const std::optional<QString> &id) {
    if (id == m_renamingID) return;
    m_renamingID = id;
    if (m_view) m_view->viewport()->update();
}

bool GridCell::showsBadges(const AppModel &model, const DriveItem &item) {
    // The badges are exactly those tests, in that order.
    return !itemBadges(model, item).empty();
}

// Works out the badges itself; paint() calls lookWith() instead because it already holds the list
// and needs no second look-up.
TileLook GridCell::look(const DriveItem &item, bool selected, bool hovered, bool targeted) const {
    return lookWith(item, selected, hovered, targeted, m_model && showsBadges(*m_model, item));
}

TileLook GridCell::lookWith(const DriveItem &item, bool selected, bool hovered, bool targeted, bool badges) const {
    TileLook look;
    const bool target = targeted && acceptsDrops(item);
    // One fill at a time, selection before target before hover; outline and scale below still
    // apply to a selected target.
    if (selected)
        look.fill = TileLook::Fill::selection;
    else if (target)
        look.fill = TileLook::Fill::target;
    else if (hovered)
        look.fill = TileLook::Fill::hover;
    look.outline = target ? targetOutline : 0;
    look.scale = target ? targetScale : 1;
    look.opacity = item.isTrashed() ? trashedOpacity : 1;
    look.nameOnAccent = selected;
    look.badges = badges;
    look.nameShown = m_renamingID != item.id;
    return look;
}

QString GridCell::caption(const DriveItem &item) {
    if (item.isFolder()) return formatAbbreviatedDate(item.updatedAt);
    return formatByteCount(item.size) + QStringLiteral(" · ") + formatAbbreviatedDate(item.contentAt);
}

QString GridCell::accessibleText(const DriveItem &item) {
    return item.name + QStringLiteral(", ") + kindLabel(item);
}

// Shortens a name in the middle until it wraps to two lines at most, by a binary search over how
// many graphemes to keep; a name that fits is not cut. The width must be the one the name is drawn
// with.
QString GridCell::nameText(const QString &name, const QFont &font, qreal width) {
    const QString flat = flattened(name);
    TextBlock block(shownName(flat), font);
    block.setAlignment(Qt::AlignHCenter);
    if (block.lines(width).size() <= 2) return block.text();

    // Keep as many graphemes as fit, half from the start and half from the end.
    QList<qsizetype> bounds; // grapheme boundaries, 0 and the length included
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, flat);
    // toNextBoundary() gives -1 past the end, which ends the loop; the list thus holds one entry
    // more than there are graphemes.
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        bounds.append(at);
    const qsizetype count = bounds.size() - 1;
    auto shortened = [&](qsizetype kept) {
        // An odd grapheme goes to the start: keeping 5 of "abcdefgh" gives head 3 and tail 2, so
        // "abc…gh". Cutting at these boundaries leaves accents and joined emoji in one piece.
        const qsizetype head = (kept + 1) / 2;
        const qsizetype tail = kept / 2;
        return shownName(flat.left(bounds[head]) + QStringLiteral("…") + flat.mid(bounds[count - tail]));
    };
    qsizetype low = 0;
    // All of them are known not to fit, so at least one goes.
    qsizetype high = count - 1;
    while (low < high) {
        // Rounded up, as low = mid must make headway: with low 3 and high 4, rounding down could
        // try 3 for ever.
        const qsizetype mid = (low + high + 1) / 2;
        block.setText(shortened(mid));
        if (block.lines(width).size() <= 2)
            low = mid;
        else
            high = mid - 1;
    }
    // low may still be 0, which leaves the ellipsis alone.
    return shortened(low);
}

QStringList GridCell::nameLines(const QString &name, const QFont &font, qreal width) {
    TextBlock block(nameText(name, font, width), font);
    block.setAlignment(Qt::AlignHCenter);
    block.setMaxLines(2);
    return block.visualLines(width);
}

// Reads only the tile's position and width, not its height, which lets sizeHint() pass 0 and take
// the height from the result. With a thumbnail side of 100 in a tile at y 0, the block spans 4 to
// 120, the thumbnail 12 to 112, and the name starts at 124.
GridCell::Geometry GridCell::geometry(const QRectF &tile) const {
    Geometry g;
    const qreal side = thumbnailSide();
    const qreal blockSide = side + 2 * blockPadding;
    g.block = QRectF(tile.x() + (tile.width() - blockSide) / 2, tile.y() + verticalPadding, blockSide, blockSide);
    g.thumbnail = g.block.adjusted(blockPadding, blockPadding, -blockPadding, -blockPadding);
    const qreal nameHeight = 2 * lineHeight(NBOTheme::callout()) + 2 * namePaddingY;
    g.name = QRectF(tile.x(), g.block.bottom() + stackSpacing, tile.width(), nameHeight);
    g.caption = QRectF(tile.x(), g.name.bottom() + captionGap, tile.width(), lineHeight(NBOTheme::caption()));
    return g;
}

QRect GridCell::renameFieldRect(const QRect &tile) const {
    const Geometry g = geometry(tile);
    const int height = int(std::ceil(lineHeight(NBOTheme::callout()) + 8));
    return QRect(int(tile.x() + 4), int(g.name.y()), tile.width() - 8, height);
}

QSize GridCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
    const Geometry g = geometry(QRectF(0, 0, m_width, 0));
    return {int(std::ceil(m_width)), int(std::ceil(g.caption.bottom() + verticalPadding))};
}

ItemThumbnail *GridCell::thumbnail(const QString &id) const {
    const std::shared_ptr<Pooled> pooled = m_thumbnails.value(id);
    return pooled ? pooled->view : nullptr;
}

// Finds or makes the item's pooled widget, moves its id to the front of m_recent and grabs a new
// picture if the old one is stale.
QPixmap GridCell::thumbnailPicture(const DriveItem &item) const {
    std::shared_ptr<Pooled> pooled = m_thumbnails.value(item.id);
    if (pooled) {
        m_recent.remove(item.id);
        if (pooled->view->item() != item) {
            // Compared while the view still has the old item; a change that leaves the key alone
            // needs a new rendering but no new load.
            const bool newKey = pooled->view->key() != ThumbnailStore::key(item);
            pooled->view->setItem(item);
            if (newKey) pooled->view->load();
            pooled->stale = true;
        }
    } else {
        pooled = std::make_shared<Pooled>();
        pooled->view = new ItemThumbnail(m_model, item, thumbnailSide(), m_holder);
        const std::weak_ptr<Pooled> weak = pooled;
        connect(pooled->view, &ItemThumbnail::changed, this, [this, weak] {
            if (const std::shared_ptr<Pooled> changed = weak.lock()) changed->stale = true;
            if (m_view) m_view->viewport()->update();
        });
        m_thumbnails.insert(item.id, pooled);
        // Loading comes after connecting, so a change reported at once is not missed.
        pooled->view->load();
        // Past the limit, the thumbnails painted longest ago go.
        while (m_recent.size() >= std::size_t(keptThumbnails)) {
            // The new id joins m_recent only further down, so it cannot be the one evicted here.
            const std::shared_ptr<Pooled> old = m_thumbnails.take(m_recent.back());
            m_recent.pop_back();
            if (old) delete old->view;
        }
    }
    m_recent.push_front(item.id);
    if (pooled->stale) {
        pooled->picture = pooled->view->grab();
        pooled->stale = false;
    }
    return pooled->picture;
}

void GridCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const std::optional<DriveItem> found = itemAt(index);
    if (!found) return;
    const DriveItem &item = *found;
    const std::vector<ItemBadge> badges = m_model ? itemBadges(*m_model, item) : std::vector<ItemBadge>();
    const qreal target = targetProgress(item.id);
    TileLook tile = lookWith(item, option.state & QStyle::State_Selected, option.state & QStyle::State_MouseOver,
                             target > 0, !badges.empty());
    // On the way into or out of the targeted look.
    tile.scale = 1 + (tile.scale - 1) * target;
    // At a progress of 0.5 the scale is 1 + 0.06 * 0.5 = 1.03 and the outline 1 wide.
    tile.outline *= target;
    const Geometry g = geometry(option.rect);
    if (m_view) AnchorRegistry::shared().registerRow(m_view, index, item.id);

    painter->save();
    // Nothing of the tile, however its name is made, is drawn outside it.
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * tile.opacity);

    // The thumbnail block.
    std::optional<ThemeColor> fill;
    switch (tile.fill) {
    case TileLook::Fill::selection: fill = NBOTheme::accentSelection(); break;
    case TileLook::Fill::target: fill = NBOTheme::accentSoft().withOpacity(target); break;
    case TileLook::Fill::hover: fill = NBOTheme::background(); break;
    case TileLook::Fill::none: break;
    }
    if (fill) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill->resolved());
        painter->drawRoundedRect(g.block, blockRadius, blockRadius);
    }
    if (tile.outline > 0) {
        const qreal half = tile.outline / 2;
        painter->setPen(QPen(NBOTheme::accent().resolved(), tile.outline));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(g.block.adjusted(half, half, -half, -half), blockRadius - half, blockRadius - half);
    }

    // The thumbnail, scaled about its centre while targeted.
    const QPixmap picture = thumbnailPicture(item);
    // A save of its own, so that the scaling ends before the badges and the name are drawn.
    painter->save();
    painter->translate(g.thumbnail.center());
    painter->scale(tile.scale, tile.scale);
    // In logical units: 200 pixels at a ratio of 2 are drawn 100 wide.
    const QSizeF pictureSize = QSizeF(picture.size()) / picture.devicePixelRatio();
    painter->drawPixmap(QPointF(-pictureSize.width() / 2, -pictureSize.height() / 2), picture);
    painter->restore();

    // The badge capsule in the thumbnail's lower trailing corner.
    if (!badges.empty()) {
        const qreal side = badgeSide();
        // Three badges of 13 make 39 + 2 * 5 = 49, and the capsule 59 by 17. The check for an
        // empty list above also keeps size() - 1 from wrapping round.
        const qreal rowWidth = side * qreal(badges.size()) + badgeSpacing * qreal(badges.size() - 1);
        const QSizeF capsuleSize(rowWidth + 2 * capsulePaddingX, side + 2 * capsulePaddingY);
        const QRectF capsule(g.thumbnail.right() - capsuleInset - capsuleSize.width(),
                             g.thumbnail.bottom() - capsuleInset - capsuleSize.height(), capsuleSize.width(),
                             capsuleSize.height());
        // The thin material: the surface, mostly opaque, edged by the hairline.
        painter->setPen(QPen(NBOTheme::hairline().resolved(), 0.5));
        painter->setBrush(NBOTheme::surface().withOpacity(0.82).resolved());
        painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        qreal x = capsule.x() + capsulePaddingX;
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        for (const ItemBadge &badge : badges) {
            const QPixmap symbol = symbols::pixmap(badge.symbol, side, badge.color.resolved(), ratio);
            if (!symbol.isNull()) painter->drawPixmap(QRectF(x, capsule.y() + capsulePaddingY, side, side), symbol,
                                                      QRectF(symbol.rect()));
            // Advances even without a picture, so each badge keeps its slot.
            x += side + badgeSpacing;
        }
    }

    // A rename hides the caption along with the name.
    if (tile.nameShown) {
        // The name, on the accent while selected.
        const QFont nameFont = NBOTheme::callout();
        const qreal nameLine = lineHeight(nameFont);
        const qreal nameWidth = g.name.width() - 2 * namePaddingX;
        TextBlock name(nameText(item.name, nameFont, nameWidth), nameFont);
        name.setAlignment(Qt::AlignHCenter);
        name.setMaxLines(2);
        // The lines as they will be drawn, measured so that the box hugs the widest one instead of
        // filling the tile's width.
        const QStringList lines = name.visualLines(nameWidth);
        const QFontMetricsF metrics(nameFont);
        qreal textWidth = 0;
        for (const QString &line : lines)
            textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
        const QRectF nameBox(g.name.center().x() - (textWidth + 2 * namePaddingX) / 2, g.name.y(),
                             textWidth + 2 * namePaddingX, nameLine * qreal(lines.size()) + 2 * namePaddingY);
        if (tile.nameOnAccent) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(NBOTheme::accent().resolved());
            painter->drawRoundedRect(nameBox, nameRadius, nameRadius);
        }
        painter->setFont(nameFont);
        painter->setPen(tile.nameOnAccent ? NBOTheme::onAccent().resolved() : NBOTheme::textPrimary().resolved());
        // The lines in the box, as tall as the box's lines; a line's own
        // height may differ from the box's by a fraction of a pixel.
        const qreal laidHeight = name.heightForWidth(nameWidth);
        // With a box of 32 and a laid height of 31, the text moves down by 0.5 and stays centred.
        const qreal boxHeight = nameLine * qreal(lines.size());
        name.draw(*painter, QRectF(g.name.x() + namePaddingX,
                                   nameBox.y() + namePaddingY + (boxHeight - laidHeight) / 2, nameWidth, laidHeight));

        // The caption under it, on one line.
        const QFont captionFont = NBOTheme::caption();
        painter->setFont(captionFont);
        painter->setPen(NBOTheme::textTertiary().resolved());
        // Hung from the actual name box, not from the top of g.caption, which allows for two
        // lines: under a one-line name the caption moves up by a line.
        const QRectF captionRect(g.caption.x(), nameBox.bottom() + captionGap, g.caption.width(),
                                 g.caption.height());
        painter->drawText(captionRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(captionFont).elidedText(caption(item), Qt::ElideRight, captionRect.width()));
    }
    painter->restore();
}

} // namespace nubo
