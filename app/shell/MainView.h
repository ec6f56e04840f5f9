#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/shell/ShellViews.h"

#include <QPointer>
#include <QWidget>

class QSplitter;

namespace nubo {

class AppModel;
class BannerView;
class Confirmations;
class DetailRouter;
class FinderEnableBanner;
class MotionModifier;
class NBOCard;
class Navigator;
class SheetRouter;
class SidebarColumn;
class WindowChrome;
struct ShellViews;

// The command palette's layer over a main window: the window dimmed with
// black at 0.14 (a click on it closes the palette) and the palette's card 72
// pixels below the top, as high as its content asks. It comes and goes with
// a fade and a slight scale; the card's focus goes to its content.
class PaletteOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double dimming = 0.14;
    static constexpr int cardTop = 72;
    static constexpr int cardWidth = 620;

    PaletteOverlay(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *window);

    NBOCard *card() const { return m_card; }
    // Shows or hides the layer with its transition.
    void present(bool shown);
    bool isPresented() const { return m_presented; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QPointer<Navigator> m_nav;
    NBOCard *m_card;
    MotionModifier *m_motion;
    qreal m_progress = 0;
    bool m_presented = false;
};

// A main window's content while signed in: the sidebar (sections, footer)
// beside the detail column (the routed view with the banner over its foot,
// then the Finder banner), the command palette's layer, the window's sheet
// and its two confirmations. It keeps no state of its own: everything comes
// from the model and the window's navigator.
class MainView : public QWidget {
    Q_OBJECT
public:
    MainView(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent = nullptr);
    ~MainView() override;

    SidebarColumn *sidebar() const { return m_sidebar; }
    DetailRouter *detail() const { return m_detail; }
    BannerView *banner() const { return m_banner; }
    FinderEnableBanner *finderBanner() const { return m_finderBanner; }
    PaletteOverlay *palette() const { return m_palette; }
    SheetRouter *sheets() const { return m_sheets; }
    Confirmations *confirmations() const { return m_confirmations; }
    QSplitter *splitter() const { return m_splitter; }
    // What the routed view gives the window, if anything.
    WindowChrome *chrome() const;

Q_SIGNALS:
    // The routed view or its chrome changed.
    void chromeChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followPalette();
    void followChrome();
    void styleSplitter();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    const ShellViews *m_views;
    QSplitter *m_splitter;
    SidebarColumn *m_sidebar;
    DetailRouter *m_detail;
    BannerView *m_banner;
    FinderEnableBanner *m_finderBanner;
    QPointer<PaletteOverlay> m_palette;
    SheetRouter *m_sheets = nullptr;
    Confirmations *m_confirmations = nullptr;
    QPointer<WindowChrome> m_chrome;
};

} // namespace nubo
