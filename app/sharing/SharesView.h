#pragma once

#include "core/model/DriveItem.h"
#include "core/model/ShareLink.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QStackedWidget;
class QVBoxLayout;

namespace nubo {

class AppModel;
class Navigator;
class WindowChrome;

// "Partagés par moi" ("shares-view"): every share link of the account as the
// model holds it, one row each (the shared item's symbol, name and caption,
// the status badge, "Gérer"), with a progress indicator until the view's
// first reload ends when the model holds none yet, then the empty state.
// "Actualiser" in the toolbar and each showing of the view reload the
// model's links. A row's "Gérer" opens the item's share sheet; its context
// menu shows the item in the drive and revokes an active link, silently.
class SharesView : public QWidget {
    Q_OBJECT
public:
    SharesView(AppModel *model, Navigator *nav, QWidget *parent = nullptr);
    ~SharesView() override;

    bool loading() const { return m_loading; }
    // The item of a link's target that the mirror holds.
    std::optional<DriveItem> target(const ShareLink &link) const;
    void manage(const ShareLink &link);
    void reveal(const DriveItem &item);
    void revoke(const ShareLink &link);
    // Reloads the model's links; `first` ends the loading state.
    void refresh(bool first);

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> refreshing(QPointer<SharesView> self, QPointer<AppModel> model, bool first);
    static QCoro::Task<void> revoking(QPointer<AppModel> model, QString linkId);
    void rebuild();
    QWidget *row(const ShareLink &link);

    QPointer<AppModel> m_model;
    QPointer<Navigator> m_nav;
    WindowChrome *m_chrome;
    QStackedWidget *m_pages;
    QVBoxLayout *m_list = nullptr;
    bool m_loading = true;
};

} // namespace nubo
