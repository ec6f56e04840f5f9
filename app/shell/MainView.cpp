/*
 * Lays out the main window's sidebar and detail column, and lays the command palette over the
 * whole window. The navigator decides whether the palette shows: its signal reaches
 * followPalette(), which creates the overlay on first use and animates it in or out. The overlay
 * never closes itself on a click; it asks the navigator, and the answer comes back the same way.
 * The window chrome follows the view shown in the detail column, through followChrome().
 */
#include "app/shell/MainView.h"

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/Confirmations.h"
#include "app/shell/DetailRouter.h"
#include "app/shell/FinderBanner.h"
#include "app/shell/SheetRouter.h"
#include "app/shell/ShellViews.h"
#include "app/shell/Sidebar.h"
#include "app/ui/Appearance.h"
#include "app/ui/BannerView.h"
#include "app/ui/Components.h"
#include "app/ui/Elevation.h"
#include "app/ui/MotionModifier.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QVBoxLayout>

#include <cmath>

namespace nubo {

namespace {

// The palette grows from this scale as it comes.
constexpr qreal paletteStartScale = 0.98;

// The detail column's back: the canvas.
class DetailColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::canvas().resolved());
    }
};

} // namespace

// ---- PaletteOverlay ----

PaletteOverlay::PaletteOverlay(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *window)
    : QWidget(window)
    , m_nav(nav) {
    setObjectName(QStringLiteral("palette-overlay"));
    QWidget *content = views && views->palette && model && nav ? views->palette(*model, *nav, nullptr) : nullptr;
    if (!content) {
        // The palette's card, empty until the commands fill it.
        content = new QWidget;
        content->setMinimumHeight(48);
    }
    // A name the content already carries is kept.
    content->setObjectName(content->objectName().isEmpty() ? QStringLiteral("palette-content") : content->objectName());
    m_card = new NBOCard(content, 0, 14, this);
    m_card->setObjectName(QStringLiteral("palette-card"));
    m_card->setAccessibleName(content->accessibleName());
    m_card->setFocusProxy(content);
    ElevationModifier::apply(m_card, NBOTheme::Elevation::floating());
    // The content's height follows what it lists.
    m_card->installEventFilter(this);
    m_motion = new MotionModifier(NBOTheme::Motion::reveal(), this);
    // The overlay is in no layout, so it has to watch the window's resizes to keep covering it.
    if (window) window->installEventFilter(this);
    hide();
}

void PaletteOverlay::present(bool shown) {
    if (shown == m_presented) return;
    m_presented = shown;
    // Starts from where the last animation stopped, so a change of mind does not jump: closed at
    // 0.4, the palette goes from 0.4 to 0 and stands at 0.2 halfway.
    const qreal from = m_progress;
    const qreal to = shown ? 1 : 0;
    if (shown) {
        show();
        raise();
        // The focus proxy passes this on to the content, so typing goes straight to it.
        m_card->setFocus();
    }
    m_motion->run(
        [this, from, to](qreal p) {
            m_progress = from + (to - from) * p;
            place();
        },
        [this] {
            // Tests the present state and not the one this run began with, so a palette asked for
            // again in the meantime is not hidden.
            if (!m_presented) hide();
        });
}

void PaletteOverlay::place() {
    if (QWidget *window = parentWidget()) setGeometry(window->rect());
    const qreal scale = paletteStartScale + (1 - paletteStartScale) * m_progress;
    // Leaves 24 pixels on each side in a narrow window, and never goes below zero. A window 400
    // wide allows at most 352, which the starting scale of 0.98 brings to 345.
    const int natural = std::min(cardWidth, std::max(0, width() - 48));
    const QSize hint = m_card->sizeHint();
    const int w = int(std::round(natural * scale));
    const int h = int(std::round(std::max(hint.height(), m_card->minimumSizeHint().height()) * scale));
    // Anchored at the top: it grows downwards and out from the middle.
    m_card->setGeometry((width() - w) / 2, cardTop, w, h);
    if (auto *effect = qobject_cast<ElevationEffect *>(m_card->graphicsEffect())) effect->setOpacity(m_progress);
    update();
}

bool PaletteOverlay::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    // A hidden overlay skips this; present() places it again when it next comes.
    if (watched == m_card && event->type() == QEvent::LayoutRequest && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void PaletteOverlay::mousePressEvent(QMouseEvent *event) {
    // A click on the dimmed window closes the palette; the card keeps its clicks.
    if (!m_card->geometry().contains(event->position().toPoint()) && m_nav) m_nav->setShowPalette(false);
    // Accepted in either case, so the click does not travel on to the window underneath.
    event->accept();
}

void PaletteOverlay::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::round(255 * dimming * m_progress))));
}

// ---- MainView ----

MainView::MainView(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_nav(nav)
    , m_views(views) {
    setObjectName(QStringLiteral("main-view"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("main-split"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar = new SidebarColumn(model, nav, views, m_splitter);
    auto *detailColumn = new DetailColumn(m_splitter);
    detailColumn->setObjectName(QStringLiteral("detail-column"));
    auto *detailLayout = new QVBoxLayout(detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    m_detail = new DetailRouter(model, nav, views, detailColumn);
    m_finderBanner = new FinderEnableBanner(model, detailColumn);
    detailLayout->addWidget(m_detail, 1);
    detailLayout->addWidget(m_finderBanner);
    // A child of the detail router but added to no layout here, so it takes no room from the view.
    m_banner = new BannerView(model, m_detail);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(detailColumn);
    // The sidebar keeps its width when the window is resized, and the detail column takes the
    // difference.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter);
    m_sheets = new SheetRouter(model, nav, views, this);
    m_confirmations = new Confirmations(model, nav, this);

    connect(m_detail, &DetailRouter::viewChanged, this, &MainView::followChrome);
    connect(nav, &Navigator::showPaletteChanged, this, &MainView::followPalette);
    connect(AppearanceRelay::instance(), &AppearanceRelay::changed, this, &MainView::styleSplitter);
    styleSplitter();
    followChrome();
}

MainView::~MainView() {
    // The palette is a child of the window, not of this view, so it would outlive it. If the
    // window has already destroyed it, the guarded pointer is null and the delete does nothing.
    delete m_palette.data();
}

WindowChrome *MainView::chrome() const {
    return m_chrome;
}

void MainView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    static const char *placed = "nubo-placed";
    // The first split waits for the first showing, when the width is known. Later showings skip
    // it, so the user's own sidebar width is kept.
    if (!property(placed).toBool()) {
        setProperty(placed, true);
        m_splitter->setSizes({SidebarColumn::idealWidth, std::max(1, width() - SidebarColumn::idealWidth)});
    }
    // The palette may have been asked for before the view was on screen.
    followPalette();
}

void MainView::followPalette() {
    if (!m_nav) return;
    const bool shown = m_nav->showPalette();
    // Created on the top-level window so that it dims the sidebar too; once made, it is hidden and
    // reused.
    if (shown && !m_palette) m_palette = new PaletteOverlay(m_model, m_nav, m_views, window());
    if (m_palette) m_palette->present(shown);
}

void MainView::followChrome() {
    // Drops the previous view's chrome first, or its changes would still be passed on as this
    // window's.
    if (m_chrome) disconnect(m_chrome, nullptr, this, nullptr);
    m_chrome = WindowChrome::of(m_detail->current());
    if (m_chrome) connect(m_chrome, &WindowChrome::changed, this, &MainView::chromeChanged);
    // Sent even when the new view has no chrome, so that listeners let go of the old one.
    Q_EMIT chromeChanged();
}

void MainView::styleSplitter() {
    // The colour is written out with its alpha, so a translucent hairline stays translucent on the
    // handle.
    const QColor line = NBOTheme::hairline().resolved();
    m_splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: rgba(%1, %2, %3, %4); }")
                                  .arg(line.red())
                                  .arg(line.green())
                                  .arg(line.blue())
                                  .arg(line.alpha()));
}

} // namespace nubo
