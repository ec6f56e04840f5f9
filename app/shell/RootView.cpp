/*
 * Drives one main window from two inputs, the model's phase and its lock state. Phase changes go
 * through followPhase(), which replaces the central widget when the wanted layer differs, then
 * calls followChrome() for title and toolbar and followLock() for the lock view. The navigator
 * gates all of this: until showEvent() claims one, and again after closeEvent() releases it, the
 * wanted layer is none and an empty widget fills the window.
 */
#include "app/shell/RootView.h"

#include "app/model/Navigator.h"
#include "app/shell/LockCover.h"
#include "app/shell/LockedView.h"
#include "app/shell/LoginView.h"
#include "app/shell/MainView.h"
#include "app/shell/ShellViews.h"
#include "app/shell/ShellWidgets.h"
#include "app/ui/MotionModifier.h"
#include "app/ui/PreviewPanel.h"
#include "app/ui/QuickLookCoordinator.h"
#include "app/ui/Theme.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

namespace nubo {

namespace {

// The launching screen: a large indeterminate progress indicator, centred.
class LaunchingView : public QWidget {
public:
    explicit LaunchingView(QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("launching-view"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new BusyIndicator(32, this), 0, Qt::AlignCenter);
    }

protected:
    // The colour is resolved on each repaint, not stored when the view is built.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), NBOTheme::background().resolved());
    }
};

// Fades `widget` from `from` to `to` with `motion`; `done` runs at the end.
void fade(MotionModifier *motion, QWidget *widget, qreal from, qreal to, std::function<void()> done = {}) {
    // Set before the motion starts, so the widget isn't seen at full opacity first.
    setFadeOpacity(widget, from);
    const QPointer<QWidget> target(widget);
    motion->run(
        [target, from, to](qreal p) {
            // Linear between the two ends: fading out from 1 to 0, p = 0.25 gives 1 + (0 - 1) *
            // 0.25 = 0.75.
            if (target) setFadeOpacity(target, from + (to - from) * p);
        },
        [target, done = std::move(done)] {
            // Drawn plainly again: an effect costs every repaint.
            if (target) setFadeOpacity(target, 1);
            // Runs even when the widget is gone, so a callback must guard what it captured.
            if (done) done();
        });
}

} // namespace

// The motions and the cover must exist before followPhase(), which uses them. That first call
// finds no navigator and installs the empty widget. `views` is kept as a plain pointer, so it must
// outlive the window.
RootView::RootView(AppModel *model, const ShellViews *views, QWidget *parent)
    : QMainWindow(parent)
    , m_model(model)
    , m_views(views) {
    setObjectName(QStringLiteral("main-window"));
    setWindowTitle(QStringLiteral("Nubo"));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    m_phaseMotion = new MotionModifier(NBOTheme::Motion::reveal(), this);
    m_lockMotion = new MotionModifier(NBOTheme::Motion::reveal(), this);
    m_cover = new LockCover(this);
    if (views && views->menuBar) views->menuBar(*this, *model);
    connect(model, &AppModel::phaseChanged, this, &RootView::followPhase);
    connect(model, &AppModel::lockedChanged, this, &RootView::followLock);
    followPhase();
}

// After an accepted close the navigator is already given back and release() does nothing.
RootView::~RootView() {
    release();
}

LoginView *RootView::loginView() const {
    return qobject_cast<LoginView *>(m_content.data());
}

MainView *RootView::mainView() const {
    return qobject_cast<MainView *>(m_content.data());
}

RootView::Layer RootView::wantedLayer() const {
    if (!m_nav || !m_model) return Layer::none;
    switch (m_model->phase()) {
    case AppModel::Phase::launching:
        return Layer::launching;
    case AppModel::Phase::signedOut:
        return Layer::signedOut;
    case AppModel::Phase::signedIn:
        return Layer::signedIn;
    }
    // Reached only for a phase value outside the three cases above.
    return Layer::none;
}

void RootView::followPhase() {
    const Layer wanted = wantedLayer();
    // The layer on screen is kept, so a repeated signal doesn't rebuild MainView and lose its
    // state; the lock is still checked again.
    if (wanted == m_layer && m_content) {
        followLock();
        return;
    }
    m_layer = wanted;
    QWidget *next = nullptr;
    switch (wanted) {
    case Layer::none:
        // No navigator yet: nothing rather than a screen without navigation state.
        next = new QWidget(this);
        next->setObjectName(QStringLiteral("empty-view"));
        break;
    case Layer::launching:
        next = new LaunchingView(this);
        break;
    case Layer::signedOut:
        next = new LoginView(m_model, this);
        break;
    case Layer::signedIn: {
        auto *main = new MainView(m_model, m_nav, m_views, this);
        // Later toolbar and title changes arrive here; the first ones are read by the direct
        // followChrome() call below.
        connect(main, &MainView::chromeChanged, this, &RootView::followChrome);
        next = main;
        break;
    }
    }
    // Set before followChrome(), which finds the main view through m_content. setCentralWidget()
    // takes ownership and disposes of the previous widget.
    m_content = next;
    setCentralWidget(next);
    if (wanted != Layer::none) fade(m_phaseMotion, next, 0, 1);
    followChrome();
    followLock();
}

void RootView::followLock() {
    const bool shown = m_nav && m_model && m_model->locked() && m_model->phase() == AppModel::Phase::signedIn &&
                       m_layer == Layer::signedIn;
    // Under the lock nothing of the window can be reached, its toolbar and
    // its sheets included; the sheets come back as they were after it.
    m_cover->setCovered(shown);
    // The lock view is a child of the window itself, not of the central widget, so it stays
    // enabled.
    if (centralWidget()) centralWidget()->setEnabled(!shown);
    for (QToolBar *bar : findChildren<QToolBar *>(QString(), Qt::FindDirectChildrenOnly))
        bar->setEnabled(!shown);
    // m_locked stays set while its view fades out; the "leaving" property tells that view from a
    // live one. Locking again during the fade therefore builds a new view, while repeated calls in
    // an unchanged state start nothing.
    if (shown && (!m_locked || m_locked->property("leaving").toBool())) {
        // What the preview shows is the drive's too: it closes under the lock.
        QuickLookCoordinator::shared()->close();
        if (m_locked) m_locked->deleteLater();
        m_locked = new LockedView(m_model, this);
        placeLock();
        m_locked->show();
        m_locked->raise();
        m_locked->setFocus();
        fade(m_lockMotion, m_locked, 0, 1);
    } else if (!shown && m_locked && !m_locked->property("leaving").toBool()) {
        LockedView *leaving = m_locked;
        leaving->setProperty("leaving", true);
        // Holds its own pointer to the leaving view, since m_locked may point to a newer one by
        // the time the fade ends.
        fade(m_lockMotion, leaving, 1, 0, [leaving = QPointer<LockedView>(leaving)] {
            if (!leaving) return;
            // Gone from the screen: its prompt is withdrawn now, not when it is deleted.
            leaving->hide();
            leaving->deleteLater();
        });
    }
}

// The lock view is in no layout, so it must be placed by hand when created and at each resize.
void RootView::placeLock() {
    if (!m_locked) return;
    // Over the content and the toolbar; the menu bar stays reachable.
    const QWidget *menu = menuWidget();
    // bottom() is the last row inside the menu: a menu at y = 0 that is 24 high ends at 23, so the
    // view starts at 24. A hidden or missing menu gives 0.
    const int top = menu && menu->isVisible() ? menu->geometry().bottom() + 1 : 0;
    m_locked->setGeometry(0, top, width(), height() - top);
}

void RootView::followChrome() {
    WindowChrome *chrome = mainView() ? mainView()->chrome() : nullptr;
    setWindowTitle(chrome ? WindowChrome::windowTitle(chrome->title(), chrome->subtitle()) : QStringLiteral("Nubo"));
    QToolBar *bar = chrome ? chrome->toolBar() : nullptr;
    // With the same bar, the title alone is updated.
    if (bar == m_toolBar) return;
    if (m_toolBar) {
        removeToolBar(m_toolBar);
        m_toolBar->hide();
    }
    m_toolBar = bar;
    if (bar) {
        addToolBar(bar);
        bar->setEnabled(!m_locked);
        bar->show();
    }
    // A toolbar or central widget added after the lock view would be stacked above it.
    if (m_locked) m_locked->raise();
}

// Claims a navigator on the first show and on a show after a close, then rebuilds the content,
// which needs it. A window shown behind the active one takes over the active navigator only when
// there is none.
void RootView::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (!m_model) return;
    if (!m_nav) {
        m_nav = m_model->claimNavigator(this);
        followPhase();
    }
    if (!m_model->activeNav() || isActiveWindow()) m_model->setActiveNav(m_nav);
    Q_EMIT appeared();
}

void RootView::closeEvent(QCloseEvent *event) {
    QMainWindow::closeEvent(event);
    // A refused close keeps the navigator and the content.
    if (!event->isAccepted()) return;
    release();
    // Without a navigator this swaps the content for the empty widget, so no view stays built on
    // the released one.
    followPhase();
}

bool RootView::event(QEvent *event) {
    // The window the user works in: its navigator is the active one.
    if (event->type() == QEvent::WindowActivate && m_nav && m_model) m_model->setActiveNav(m_nav);
    return QMainWindow::event(event);
}

void RootView::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    placeLock();
}

// The member is cleared before the model is called, so anything reacting to the release already
// sees a window without a navigator, and a second call returns at once.
void RootView::release() {
    if (!m_nav) return;
    Navigator *nav = m_nav;
    m_nav = nullptr;
    if (m_model) m_model->releaseNavigator(nav);
}

} // namespace nubo
