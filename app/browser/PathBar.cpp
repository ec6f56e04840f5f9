/*
 * Shows the way from the drive's root to the current folder as a row of crumbs that can be clicked
 * and dropped on. PathBar::refresh rebuilds the row from the store whenever the folder, store,
 * revision or appearance changes, and shortenChain decides which folders get a crumb and which go
 * into the overflow menu. Crumbs are reused by folder id across rebuilds, while separators and the
 * overflow button are made anew. A click goes to the Navigator, whose folder change leads back to
 * refresh; a drop goes to a handler, at first handleDrop.
 */
#include "app/browser/PathBar.h"

#include "app/browser/BrowserWidgets.h"
#include "app/browser/ItemDrag.h"
#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/ui/Appearance.h"
#include "app/ui/Components.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/Symbols.h"
#include "app/ui/TextBlock.h"
#include "app/ui/Theme.h"
#include "core/model/ShownText.h"
#include "core/store/MetadataStore.h"

#include <QDragEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nubo {

namespace {

constexpr qreal crumbRadius = 6;
constexpr int labelInsetX = 6;
constexpr int labelInsetY = 3;
constexpr int symbolSide = 13;
constexpr int symbolGap = 5;
// A box 100 wide grows to 105, which is 2.5 on each side and within growRoom.
constexpr qreal targetScale = 1.05;
// Room around the label for the crumb's growth while targeted.
constexpr int growRoom = 3;
// A very long folder name is elided past this width, with the whole name as tooltip.
constexpr int longestLabel = 260;

} // namespace

// Up to four folders are shown whole. From five on, the first and the last two stay: A, B, C, D, E
// gives A, D, E visible and B, C hidden. The menu thus holds at least two folders.
ShortenedChain shortenChain(const std::vector<DriveItem> &chain) {
    ShortenedChain out;
    const size_t n = chain.size();
    if (n < 5) {
        out.visible = chain;
        return out;
    }
    out.visible = {chain[0], chain[n - 2], chain[n - 1]};
    out.hidden.assign(chain.begin() + 1, chain.begin() + qsizetype(n - 2));
    return out;
}

// ---- Crumb ----

namespace browser {

// Without an `id` the crumb stands for the drive's root: a click navigates to no folder, and
// destination() looks the root's id up when something is dropped.
Crumb::Crumb(AppModel *model, Navigator *nav, const QString &name, const QString &symbol,
             const std::optional<QString> &id, QWidget *parent)
    : QToolButton(parent)
    , m_model(model)
    , m_nav(nav)
    , m_name(name)
    , m_symbol(symbol)
    , m_id(id)
    , m_motion(new MotionModifier(NBOTheme::Motion::drop(), this))
    , m_drop(handleDrop) {
    setText(actionText(name));
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    // The layout keeps the crumb at its sizeHint(), so whatever changes that hint must call
    // updateGeometry().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QToolButton::clicked, this, [this] {
        // The navigator ignores the folder already shown.
        if (m_nav) m_nav->navigate(m_id, Navigator::Direction::shallower);
    });
}

void Crumb::setName(const QString &name) {
    if (name == m_name) return;
    m_name = name;
    setText(actionText(name));
    updateGeometry();
    update();
}

void Crumb::setCurrent(bool current) {
    if (current == m_current) return;
    // The current crumb uses another font, so its width may change along with its colour.
    m_current = current;
    updateGeometry();
    update();
}

void Crumb::setTargeted(bool targeted) {
    // Repeated calls with the same state return here and do not restart the animation.
    if (targeted == m_targeted) return;
    m_targeted = targeted;
    // Starts from the scale reached so far, so a drag that leaves halfway through the growth
    // shrinks back without a jump.
    const qreal from = m_scale;
    const qreal to = targeted ? targetScale : 1.0;
    m_motion->run([this, from, to](qreal t) {
        m_scale = from + (to - from) * t;
        update();
    });
    update();
}

QFont Crumb::labelFont() const {
    return m_current ? NBOTheme::bodyMedium() : NBOTheme::callout();
}

QSize Crumb::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    const int text = qMin(int(std::ceil(textLineWidth(shownName(m_name), labelFont()))), longestLabel);
    // The terms mirror the insets of paintEvent and must change with them. A text 80 wide gives 80
    // + 13 + 5 + 12 + 6 = 116; the last 2 of the height are the pixel left free above and below
    // the box.
    const int width = text + symbolSide + symbolGap + 2 * labelInsetX + 2 * growRoom;
    const int height = qMax(metrics.height(), symbolSide) + 2 * labelInsetY + 2;
    return {width, height};
}

QSize Crumb::minimumSizeHint() const {
    return sizeHint();
}

void Crumb::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(growRoom, 1, -growRoom, -1);
    // Moves the origin to the middle of the box and back, so that the crumb grows evenly around
    // its centre and not away from its top left corner.
    painter.translate(box.center());
    painter.scale(m_scale, m_scale);
    painter.translate(-box.center());

    QPainterPath shape;
    shape.addRoundedRect(box, crumbRadius, crumbRadius);
    // The target fill wins over the hover fill, and the current crumb gets no hover fill, since
    // clicking it leads nowhere.
    if (m_targeted)
        painter.fillPath(shape, NBOTheme::accentSelection().resolved());
    else if (m_hovered && !m_current)
        painter.fillPath(shape, NBOTheme::background().resolved());
    if (m_targeted) {
        // Stroked on its inside: the pen runs half a width inside the edge.
        QPainterPath inner;
        inner.addRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), crumbRadius - 0.75, crumbRadius - 0.75);
        painter.strokePath(inner, QPen(NBOTheme::accent().resolved(), 1.5));
    }
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), crumbRadius, crumbRadius);
        painter.strokePath(ring, QPen(NBOTheme::accent().resolved(), 1));
    }

    const QColor ink = (m_current ? NBOTheme::textPrimary() : NBOTheme::textSecondary()).resolved();
    const QRectF label = box.adjusted(labelInsetX, labelInsetY, -labelInsetX, -labelInsetY);
    const QPixmap glyph = symbols::pixmap(m_symbol, symbolSide, ink, devicePixelRatioF());
    if (!glyph.isNull())
        painter.drawPixmap(QPointF(label.left(), label.center().y() - symbolSide / 2.0), glyph);
    painter.setFont(labelFont());
    painter.setPen(ink);
    const QRectF textRect = label.adjusted(symbolSide + symbolGap, 0, 0, 0);
    // The extra pixel on the right gives a name that just fits some slack before it is elided.
    drawTextLine(painter, textRect.adjusted(0, 0, 1, 0), shownName(m_name), Qt::AlignLeft | Qt::AlignVCenter,
                 Qt::ElideMiddle);
}

void Crumb::enterEvent(QEnterEvent *event) {
    m_hovered = true;
    update();
    QToolButton::enterEvent(event);
}

void Crumb::leaveEvent(QEvent *event) {
    m_hovered = false;
    update();
    QToolButton::leaveEvent(event);
}

// Read at each drop and not stored, because the store may be absent or replaced during the crumb's
// life. A store that throws counts as no destination.
std::optional<QString> Crumb::destination() const {
    if (m_id) return m_id;
    if (!m_model || !m_model->store()) return std::nullopt;
    try {
        return m_model->store()->meta(QStringLiteral("root"));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool Crumb::drop(const QMimeData *data, bool fromThisProcess) {
    const std::optional<QString> into = destination();
    // Refuses the drop when the root's id is unknown or empty, or when an empty handler was set.
    if (!into || into->isEmpty() || !m_drop) return false;
    return m_drop(data, *into, m_model, fromThisProcess);
}

void Crumb::dragEnterEvent(QDragEnterEvent *event) {
    // Qt gives a source only for drags begun in this application, which is what decides whether
    // references count.
    if (!acceptsDrop(event->mimeData(), event->source() != nullptr)) {
        event->ignore();
        return;
    }
    // Qt sends the later move and drop events only to a widget that accepted the enter event.
    event->acceptProposedAction();
    setTargeted(true);
}

void Crumb::dragMoveEvent(QDragMoveEvent *event) {
    if (acceptsDrop(event->mimeData(), event->source() != nullptr))
        event->acceptProposedAction();
    else
        event->ignore();
}

void Crumb::dragLeaveEvent(QDragLeaveEvent *event) {
    setTargeted(false);
    QToolButton::dragLeaveEvent(event);
}

void Crumb::dropEvent(QDropEvent *event) {
    // No leave event follows a drop, so the highlight has to be taken back here, whether or not
    // the drop is accepted.
    setTargeted(false);
    if (!drop(event->mimeData(), event->source() != nullptr)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

} // namespace browser

// ---- PathBar ----

PathBar::PathBar(AppModel *model, Navigator *nav, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_row(new QHBoxLayout(this))
    , m_drop(handleDrop) {
    setObjectName(QStringLiteral("path-bar"));
    setAccessibleName(QStringLiteral("Chemin"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Each crumb keeps growRoom free at its sides, so the left margin is smaller by that much and
    // the first box starts exactly at `inset`. The bottom pixel is left to the hairline.
    m_row->setContentsMargins(inset - growRoom, 0, inset, 1);
    m_row->setSpacing(spacing);
    m_row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (m_nav) connect(m_nav, &Navigator::folderIDChanged, this, &PathBar::refresh);
    if (m_model) {
        connect(m_model, &AppModel::storeChanged, this, &PathBar::refresh);
        connect(m_model, &AppModel::revisionChanged, this, &PathBar::refresh);
    }
    // The overflow's symbols are drawn in the colours of the moment.
    connect(Appearance::shared(), &Appearance::changed, this, &PathBar::refresh);
    refresh();
}

void PathBar::setDropHandler(CrumbDropHandler handler) {
    // Kept for crumbs made later, which get it in crumbFor, and handed to those already in the
    // row.
    m_drop = std::move(handler);
    for (CrumbView *crumb : crumbs()) crumb->setDropHandler(m_drop);
}

// An empty result stands for the root as well as for a missing store or a failed read; refresh
// then shows the root crumb alone.
std::vector<DriveItem> PathBar::chain() const {
    if (!m_model || !m_nav || !m_nav->folderID() || !m_model->store()) return {};
    try {
        return m_model->store()->path(*m_nav->folderID());
    } catch (const std::exception &) {
        return {};
    }
}

// Reads the crumbs from the layout, so they come in display order with the root first; separators
// and the overflow button fail the cast and drop out.
QList<CrumbView *> PathBar::crumbs() const {
    QList<CrumbView *> out;
    for (int i = 0; i < m_row->count(); ++i)
        if (auto *crumb = qobject_cast<CrumbView *>(m_row->itemAt(i)->widget())) out.append(crumb);
    return out;
}

QMenu *PathBar::overflowMenu() const {
    return m_overflow ? m_overflow->menu() : nullptr;
}

CrumbView *PathBar::crumbFor(const QString &key, const QString &name, const QString &symbol,
                         const std::optional<QString> &id, QHash<QString, QPointer<CrumbView>> &old) {
    // Taking the crumb out of `old` marks it as still in use: what remains there at the end of
    // refresh is discarded. Only the name needs updating, since symbol and id go with the key.
    CrumbView *crumb = old.take(key);
    if (crumb) {
        crumb->setName(name);
    } else {
        crumb = new CrumbView(m_model, m_nav, name, symbol, id, this);
        crumb->setDropHandler(m_drop);
    }
    m_crumbs.insert(key, crumb);
    m_row->addWidget(crumb);
    crumb->show();
    return crumb;
}

QWidget *PathBar::separator() {
    auto *chevron = new NBOSymbol(QStringLiteral("chevron.compact.right"), 11, NBOTheme::textTertiary(), this);
    chevron->setAccessibleName(QString());
    chevron->setFocusPolicy(Qt::NoFocus);
    // Registered as transient so that the next refresh removes it.
    m_transient.append(chevron);
    m_row->addWidget(chevron);
    return chevron;
}

void PathBar::refresh() {
    const std::vector<DriveItem> folders = chain();
    const ShortenedChain shown = shortenChain(folders);

    while (QLayoutItem *item = m_row->takeAt(0)) delete item;
    // Clearing the layout deletes only its items, so the widgets are removed here. They are
    // deleted later because refresh can be running from a click in the overflow menu, whose button
    // is among them.
    for (QWidget *widget : std::as_const(m_transient)) widget->deleteLater();
    m_transient.clear();
    m_overflow = nullptr;
    QHash<QString, QPointer<CrumbView>> old = std::exchange(m_crumbs, {});

    // The empty key is reserved for the root crumb; folders use their id.
    CrumbView *root = crumbFor(QString(), QStringLiteral("Mon Drive"), QStringLiteral("externaldrive"), std::nullopt, old);
    root->setCurrent(folders.empty());
    const QString lastID = folders.empty() ? QString() : folders.back().id;
    for (size_t i = 0; i < shown.visible.size(); ++i) {
        const DriveItem &folder = shown.visible[i];
        separator();
        // The button goes between the first folder and the last two. For A to E the row reads Mon
        // Drive, A, the button, D, E, with a separator between neighbours.
        if (i == 1 && !shown.hidden.empty()) {
            auto *button = new QToolButton(this);
            button->setObjectName(QStringLiteral("path-overflow"));
            button->setAccessibleName(QStringLiteral("Dossiers intermédiaires"));
            button->setProperty("symbol", QStringLiteral("ellipsis"));
            button->setIcon(tintedSymbol(QStringLiteral("ellipsis"), NBOTheme::textSecondary(), devicePixelRatioF()));
            button->setIconSize(QSize(14, 14));
            button->setPopupMode(QToolButton::InstantPopup);
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
            auto *menu = new QMenu(button);
            for (const DriveItem &hidden : shown.hidden) {
                QAction *entry = menu->addAction(tintedSymbol(QStringLiteral("folder"), NBOTheme::textSecondary(), devicePixelRatioF()),
                                                 actionText(shownName(hidden.name)));
                // Copied for the lambda, because `shown` is gone by the time the entry is chosen.
                const QString id = hidden.id;
                connect(entry, &QAction::triggered, this, [this, id] {
                    if (m_nav) m_nav->navigate(id, Navigator::Direction::shallower);
                });
            }
            button->setMenu(menu);
            m_overflow = button;
            m_transient.append(button);
            m_row->addWidget(button);
            separator();
        }
        CrumbView *crumb = crumbFor(folder.id, folder.name, QStringLiteral("folder"), folder.id, old);
        crumb->setCurrent(folder.id == lastID);
        // Must follow setCurrent, whose font affects the width. The hint includes 36 of symbol,
        // gaps and insets, so the tooltip appears from a text width of 224, before eliding starts
        // at 260.
        crumb->setToolTip(crumb->sizeHint().width() >= longestLabel ? plainToolTip(shownName(folder.name)) : QString());
    }
    // Takes up the free width, so the crumbs stay packed at the left.
    m_row->addStretch(1);
    for (const QPointer<CrumbView> &gone : std::as_const(old))
        if (gone) {
            // Hidden at once, as the crumb is no longer in the layout and would otherwise stay
            // painted at its old place until it is deleted.
            gone->hide();
            gone->deleteLater();
        }
}

void PathBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The bar lies on the content colour, so that a hovered crumb's
    // background fill stands out from it.
    painter.fillRect(rect(), NBOTheme::canvas().resolved());
    painter.fillRect(QRect(0, barHeight - 1, width(), 1), NBOTheme::hairline().resolved());
}

} // namespace nubo
