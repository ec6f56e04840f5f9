#pragma once

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QStackedWidget;
class QVBoxLayout;
class QHBoxLayout;
class QProgressBar;

namespace nubo {

class AppModel;
class DropOverlay;
class NBOEmptyState;
class NBOText;
class Navigator;
class SharedListingView;
class SharedWithMeState;
class WindowChrome;
struct SharedGrant;

// "Partagés avec moi" ("shared-with-me"): the grants the user received, one
// row each, or the empty state; inside a grant the breadcrumb bar, the note,
// the uploads under way and the content area (the drop box of a deposit-only
// grant, the failed listing with "Revenir à la liste", a progress, the
// listing or the empty folder), on which local files are dropped for a role
// that can upload. The toolbar of an open grant follows its role. The grants
// are refreshed each time the screen shows.
class SharedWithMeView : public QWidget {
    Q_OBJECT
public:
    SharedWithMeView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~SharedWithMeView() override;

    const std::shared_ptr<SharedWithMeState> &state() const { return m_state; }
    DropOverlay *dropOverlay() const { return m_overlay; }
    QWidget *contentArea() const { return m_content; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showMode();
    void rebuildGrants();
    void rebuildCrumbs();
    void showNote();
    void rebuildUploads();
    void showContent();
    void rebuildToolBar();
    QWidget *grantRow(const SharedGrant &grant);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    std::shared_ptr<SharedWithMeState> m_state;
    WindowChrome *m_chrome;
    QStackedWidget *m_modes;
    // The grant list.
    QStackedWidget *m_grantPages;
    QVBoxLayout *m_grantRows;
    // Inside a grant.
    QHBoxLayout *m_crumbs;
    QWidget *m_note;
    NBOText *m_noteText;
    QWidget *m_uploads;
    QVBoxLayout *m_uploadRows;
    QMap<QString, QProgressBar *> m_bars;
    QWidget *m_content;
    QStackedWidget *m_contentPages;
    NBOEmptyState *m_dropBox = nullptr;
    NBOEmptyState *m_failure = nullptr;
    NBOEmptyState *m_emptyFolder = nullptr;
    SharedListingView *m_listing;
    DropOverlay *m_overlay;
};

} // namespace nubo
