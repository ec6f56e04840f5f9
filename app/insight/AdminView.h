#pragma once

#include "app/ui/SecondFamily.h"
#include "nextapi/NextAdmin.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QAction;
class QStackedWidget;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class ScreenColumn;
class WindowChrome;

// The server's administration dashboard, read-only: its version and
// features, the processing worker and its jobs, the node's tools, the content
// index and the backups, from the report of /admin/system as it came. It
// loads when shown and on "Actualiser" or "Réessayer"; a load never shows the
// progress again, and the last load to end sets what is shown.
class AdminView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 860;
    static constexpr int padding = 20;
    static constexpr int spacing = 18;

    explicit AdminView(AppModel *model, QWidget *parent = nullptr);
    ~AdminView() override;

    const Loadable<AdminSystem> &system() const { return m_system; }
    // "Actualiser" and "Réessayer": a load in a task of its own.
    void reload();

    QStackedWidget *pages() const { return m_pages; }
    QWidget *loadingPage() const { return m_loading; }
    NBOEmptyState *failedState() const { return m_failed; }
    ScreenColumn *dashboard() const { return m_dashboard; }
    QAction *refreshAction() const { return m_refresh; }

private:
    static QCoro::Task<void> load(QPointer<AdminView> self, CancellationToken token);
    void show();
    void fill();

    QPointer<AppModel> m_model;
    Loadable<AdminSystem> m_system;
    KeyedTask *m_task;
    WindowChrome *m_chrome;
    QAction *m_refresh;
    QStackedWidget *m_pages;
    QWidget *m_loading;
    NBOEmptyState *m_failed;
    ScreenColumn *m_dashboard;
};

} // namespace nubo
