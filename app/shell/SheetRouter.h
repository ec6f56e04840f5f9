#pragma once

#include "app/model/AppModel.h"
#include "app/model/Navigator.h"
#include "app/model/SheetKind.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace nubo {

class AppModel;
class Navigator;
struct ServerMeta;
struct ShellViews;

// Presents a main window's sheet: one window-modal dialog for the
// navigator's `sheet`, made anew only when the sheet's id changes, and
// closed when the navigator's sheet goes. Closing the dialog (its buttons,
// Escape) sets the navigator's sheet back to none.
class SheetRouter : public QObject {
    Q_OBJECT
public:
    static constexpr int askWidth = 620;
    static constexpr int askHeight = 640;

    SheetRouter(AppModel *model, Navigator *nav, const ShellViews *views, QWidget *window);
    ~SheetRouter() override;

    QDialog *sheet() const { return m_sheet; }
    const QString &sheetID() const { return m_id; }
    // How many dialogs were made so far.
    int builds() const { return m_builds; }

    // The view that shows a sheet: "NameSheet" (a new folder, a rename),
    // "MoveSheet", "ShareSheet", "PortalSheet", "VersionsSheet" on a server
    // below API 2 else "VersionsTimeline", "ConflictSheet", "MembersSheet",
    // "CollectionEditor", "AskView", "SuggestionsSheet".
    static QString viewFor(const SheetKind &sheet, const ServerMeta &meta);

private:
    void follow();
    void dismiss();
    QDialog *make(const SheetKind &sheet);
    QDialog *makeAsk(const SheetKind::Ask &ask);
    QDialog *placeholder(const QString &view);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    const ShellViews *m_views;
    QPointer<QWidget> m_window;
    QPointer<QDialog> m_sheet;
    QString m_id;
    int m_builds = 0;
};

} // namespace nubo
