#pragma once

#include "app/model/SidebarItem.h"
#include "app/ui/Theme.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolBar>

#include <functional>
#include <map>
#include <optional>

class QDialog;
class QMainWindow;
class QWidget;

namespace nubo {

class AppModel;
class Navigator;
struct DriveItem;
struct SheetKind;

// The views the main window's detail column routes to, one per kind.
enum class DetailView { browser, shares, portals, transfers, conflicts, storage, collections, sharedWithMe, activity, admin };

// The view that shows a section: the browser for the five sections of
// mirror items, the transfer centre for `downloads` and `transfers`, and one
// view each for the others.
DetailView detailViewFor(SidebarItem section);
// The view's name in the code ("BrowserView", "TransfersView", …).
QString viewName(DetailView view);

// The views of the later layers that the shell shows without linking them:
// app/main.cpp registers a factory for each view that exists. A view without
// one shows a placeholder page with its title (the section's title in the
// detail column, the view's name elsewhere).
struct ShellViews {
    // A detail view, built with the window's model and navigator.
    using DetailFactory = std::function<QWidget *(AppModel &model, Navigator &nav, QWidget *parent)>;
    std::map<DetailView, DetailFactory> details;

    // A sheet of the window for a case of SheetKind, keyed by the view's name
    // ("ShareSheet", "PortalSheet", "VersionsSheet", "VersionsTimeline",
    // "ConflictSheet", "MembersSheet", "CollectionEditor",
    // "SuggestionsSheet"): a dialog made for `window`, which the shell opens
    // window-modal and closes when the navigator's sheet goes.
    using SheetFactory =
        std::function<QDialog *(AppModel &model, Navigator &nav, const SheetKind &sheet, QWidget *window)>;
    QHash<QString, SheetFactory> sheets;

    // The question panel: with a navigator and an item in the window's
    // sheet, without both in the "ask" window; `onOpen` and `onClose` may be
    // empty.
    using AskFactory =
        std::function<QWidget *(AppModel &model, Navigator *nav, const std::optional<DriveItem> &item,
                                std::function<void()> onOpen, std::function<void()> onClose, QWidget *parent)>;
    AskFactory ask;

    // The content of the settings window, and the menu-bar panel.
    using ModelViewFactory = std::function<QWidget *(AppModel &model, QWidget *parent)>;
    ModelViewFactory settings;
    ModelViewFactory menuBarPanel;

    // The command palette's content; the palette's card stays empty without it.
    using PaletteFactory = std::function<QWidget *(AppModel &model, Navigator &nav, QWidget *parent)>;
    PaletteFactory palette;

    // Fills a main window's menu bar; none: the window has no menu bar.
    std::function<void(QMainWindow &window, AppModel &model)> menuBar;

    // The colour of a smart collection's colour name; the accent without it.
    std::function<ThemeColor(const std::optional<QString> &color)> collectionColor;
};

// What a routed view gives its main window: a toolbar, a title and a
// subtitle. A view makes one as its child; the window follows it while the
// view is shown. Without a title the window is called "Nubo".
class WindowChrome : public QObject {
    Q_OBJECT
public:
    explicit WindowChrome(QWidget *view);
    ~WindowChrome() override;

    // The chrome of a view, if it made one.
    static WindowChrome *of(QWidget *view);

    QToolBar *toolBar() const { return m_toolBar; }
    // The chrome owns the toolbar from then on (the window only shows it).
    void setToolBar(QToolBar *toolBar);
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    const QString &subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle);

    // The window's title for a view's title and subtitle (outside text shows
    // as it is).
    static QString windowTitle(const QString &title, const QString &subtitle);

Q_SIGNALS:
    void changed();

private:
    QPointer<QToolBar> m_toolBar;
    QString m_title;
    QString m_subtitle;
};

} // namespace nubo
