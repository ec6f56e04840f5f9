#pragma once

#include "core/model/DepositPortal.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class Navigator;
class NBOEmptyState;
class PortalsState;
class WindowChrome;

// "Liens de dépôt" ("portals-view"): the account's deposit links, one row
// each (title, caption, state badge, actions menu "Actions du lien de
// dépôt", the address renewed here with "Copier", the received-deposits
// panel while open), a progress until the first load answers, then the
// empty state with the failed load's text and "Créer un lien vers Mon
// Drive". It loads when shown, on "Actualiser" and whenever a sheet of the
// window opens or closes (a link created by the form then shows).
class PortalsView : public QWidget {
    Q_OBJECT
public:
    PortalsView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~PortalsView() override;

    PortalsState *state() const { return m_state; }
    // Opens a drive folder by its id (the root for the mirror's root).
    void showFolder(const QString &folderId);
    // Opens the deposit-link form on the drive's root folder, when the mirror holds it.
    void createRootLink();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *row(const DepositPortal &portal);
    QWidget *depositsPanel(const std::vector<PortalSubmission> &deposits, QWidget *parent);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    PortalsState *m_state;
    WindowChrome *m_chrome;
    QStackedWidget *m_pages;
    QVBoxLayout *m_list = nullptr;
    NBOEmptyState *m_empty = nullptr;
};

} // namespace nubo
