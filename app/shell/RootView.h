#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/LockedView.h"

#include <QMainWindow>
#include <QPointer>
#include <QToolBar>

namespace nubo {

class LockCover;
class LockedView;
class LoginView;
class MainView;
class MotionModifier;
class Navigator;
struct ShellViews;

// A main window: it claims its navigator from the model when it first comes
// on screen and gives it back when it closes, keeps the model's active
// navigator on the window the user works in, and shows a progress indicator
// while launching, the sign-in screen while signed out, or the main window's
// content while signed in, with the lock screen over the content and the
// toolbar while the application is locked, the window's own dialogs hidden
// meanwhile (LockCover). Phase and lock changes fade with
// the reveal motion. The window is 1180 × 760 at first, 900 × 540 at least.
class RootView : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 760;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 540;

    RootView(AppModel *model, const ShellViews *views, QWidget *parent = nullptr);
    ~RootView() override;

    // None until the window first came on screen, and again once it closed.
    Navigator *nav() const { return m_nav; }
    // What the window shows now (none without a navigator).
    QWidget *content() const { return m_content; }
    LoginView *loginView() const;
    MainView *mainView() const;
    LockedView *lockedView() const { return m_locked; }
    // Hides the window's sheets and other dialogs while the lock screen shows.
    LockCover *lockCover() const { return m_cover; }

Q_SIGNALS:
    // The window came on screen (each time).
    void appeared();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Layer { none, launching, signedOut, signedIn };
    Layer wantedLayer() const;
    void followPhase();
    void followLock();
    void followChrome();
    void placeLock();
    void release();

    QPointer<AppModel> m_model;
    const ShellViews *m_views;
    QPointer<Navigator> m_nav;
    Layer m_layer = Layer::none;
    QPointer<QWidget> m_content;
    QPointer<LockedView> m_locked;
    LockCover *m_cover;
    QPointer<QToolBar> m_toolBar;
    MotionModifier *m_phaseMotion;
    MotionModifier *m_lockMotion;
};

} // namespace nubo
