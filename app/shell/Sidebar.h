#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SidebarItem.h"

#include <QListView>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QStandardItemModel;

namespace nubo {

class AppModel;
class Navigator;
class SidebarFooter;
struct ShellViews;

// One row of a main window's sidebar.
struct SidebarRow {
    enum class Kind { header, section, collection, newCollection };
    Kind kind = Kind::section;
    QString title;
    QString symbol;
    std::optional<SidebarItem> section; // section rows
    QString collectionID;               // collection rows
    std::optional<QString> color;       // a collection's colour name
    qint64 badge = 0;                   // 0: none
    QString identifier;                 // the accessibility identifier
    bool highlighted = false;           // the collection shown

    // What makes two rows the same row (a change of anything else updates it in place).
    QString key() const;
    bool operator==(const SidebarRow &) const = default;
};

// The sidebar's groups and rows for the model and a window's navigator, in
// order: "Bibliothèque" (drive, recent, favourites, offline), "Collections"
// (one row per smart collection, then "Nouvelle collection…", only when the
// server offers collections), "Partage" (shared, shared with me when the
// server offers collaboration, portals), "Activité" (transfers, conflicts
// while any is open or the section shows them, activity when the server
// offers it, trash), "Ce Mac" (storage) and "Serveur" (admin, for an
// administrator on a server of API 2 or more).
std::vector<SidebarRow> sidebarRows(const AppModel &model, const Navigator &nav);

// The sidebar's list: its rows in a list view whose selection is bound to the
// navigator's section. Choosing a section row sets the section; a collection
// row shows that collection; "Nouvelle collection…" opens the editor. A
// refresh never writes back to the section: the selection follows it.
class SidebarList : public QListView {
    Q_OBJECT
public:
    // Data roles of the rows (the title is the display role).
    enum Role {
        KindRole = Qt::UserRole + 1,
        SymbolRole,
        SectionRole, // the section's raw value
        CollectionRole,
        ColorRole,
        BadgeRole,
        IdentifierRole, // "sidebar-drive", "sidebar-collection", …
        HighlightRole,
    };

    SidebarList(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent = nullptr);

    const std::vector<SidebarRow> &rows() const { return m_rows; }
    // The row with this accessibility identifier (the first, for collections).
    QModelIndex indexOf(const QString &identifier) const;
    QModelIndex indexOfCollection(const QString &id) const;
    // How many times the rows were replaced rather than updated.
    int resets() const { return m_resets; }

    void refresh();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void selectSection();
    void chosen(const QModelIndex &index);
    void selectionMoved();

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    const ShellViews *m_views;
    QStandardItemModel *m_items;
    std::vector<SidebarRow> m_rows;
    bool m_refreshing = false;
    int m_resets = 0;
};

// The sidebar column: the list above, the footer pinned below it.
class SidebarColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 200;
    static constexpr int idealWidth = 224;
    static constexpr int maximumWidth = 300;

    SidebarColumn(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *parent = nullptr);
    SidebarList *list() const { return m_list; }
    SidebarFooter *footer() const { return m_footer; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SidebarList *m_list;
    SidebarFooter *m_footer;
};

} // namespace nubo
