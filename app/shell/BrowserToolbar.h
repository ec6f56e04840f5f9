#pragma once

#include "app/shell/BrowserSort.h"
#include "core/model/DriveItem.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QButtonGroup;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

namespace nubo {

class AppModel;
class Navigator;

// The browser's toolbar items in a window's toolbar: back and forward at the
// leading end; then "Ajouter" (a click uploads, holding opens its menu),
// either "Vider la corbeille" (in the trash) or "Télécharger" and
// "Partager"; then the list/grid picker, the sort menu, the question button
// (when the server answers questions), the palette and the inspector
// buttons. Items hide and show through the actions the toolbar gave them, so
// a hidden item takes no room. The items keep no state: refresh() reads the
// navigator, the model, the mirror and what the browser shows again; it runs
// on the changes of what they read and whenever the browser asks. Syncing
// the picker and the sort checks writes nothing back. Help texts are
// tooltips, which name the menu shortcuts doing the same.
class BrowserToolbar : public QObject {
    Q_OBJECT
public:
    // What the browser shows, read at each refresh.
    struct Source {
        std::function<std::optional<QString>()> currentFolderID;
        std::function<std::vector<DriveItem>()> selection;
        std::function<SortSelection()> sort;
        std::function<void(SortSelection)> setSort;
    };

    // Adds the items to `bar`: the navigation group before `leading` (the
    // bar's first action when none), the other groups before `trailing`
    // (appended when none).
    BrowserToolbar(QToolBar *bar, AppModel *model, Navigator *nav, Source source, QAction *leading = nullptr,
                   QAction *trailing = nullptr, QObject *parent = nullptr);
    ~BrowserToolbar() override;

    void refresh();

    // Items by their label ("Précédent", "Ajouter", …) and the action that
    // shows them in the bar.
    QToolButton *button(const QString &label) const;
    QAction *place(const QString &label) const;
    QMenu *addMenu() const { return m_addMenu; }
    QAction *portalEntry() const { return m_portal; }
    QMenu *sortMenu() const { return m_sortMenu; }
    QButtonGroup *presentation() const { return m_presentation; }
    QActionGroup *sortKeys() const { return m_sortKeys; }
    QActionGroup *sortOrders() const { return m_sortOrders; }
    // The labels of the items shown now, in order.
    QStringList shownLabels() const;

private:
    struct Item {
        QString label;
        QWidget *widget;
        QAction *place;
    };
    QToolButton *addButton(QToolBar *bar, QAction *before, const QString &label, const QString &symbol,
                           const QString &help);
    void upload();
    void chooseSort();

    QPointer<QToolBar> m_bar;
    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    Source m_source;
    QList<Item> m_items;
    QMenu *m_addMenu;
    QAction *m_portal;
    QMenu *m_sortMenu;
    QButtonGroup *m_presentation;
    QActionGroup *m_sortKeys;
    QActionGroup *m_sortOrders;
};

} // namespace nubo
