#pragma once

#include "app/ui/SecondFamily.h"
#include "core/model/DriveItem.h"
#include "nextapi/NextActivity.h"
#include "platform/Cancellation.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <vector>

class QPushButton;
class QStackedWidget;
class QAction;
class QVBoxLayout;

namespace nubo {

class AppModel;
class KeyedTask;
class NBOEmptyState;
class ScreenColumn;
class WindowChrome;

// One journal event: its symbol, the main line and the detail line (actor,
// share, date), read as one element. Compact in the inspector.
class ActivityRow : public QWidget {
    Q_OBJECT
public:
    ActivityRow(const ActivityEvent &event, bool compact, bool showsTarget, QWidget *parent = nullptr);
};

// The account's journal, newest first, by day, with older pages on request.
// It loads again at each change of the model's revision; a load never shows
// the progress again, a failed reload keeps the list, and a reload replaces
// the older pages (a page asked for before it is dropped).
class ActivityView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 pageSize = 80;

    explicit ActivityView(AppModel *model, QWidget *parent = nullptr);
    ~ActivityView() override;

    const std::vector<ActivityEvent> &events() const { return m_events; }
    bool more() const { return m_more; }
    const Loadable<bool> &state() const { return m_state; }
    bool loadingMore() const { return m_loadingMore; }

    // "Actualiser" and "Réessayer": a reload in a task of its own.
    void reload();
    // The page of events older than the last one shown; one at a time.
    void loadOlder();

    QStackedWidget *pages() const { return m_pages; }
    NBOEmptyState *failedState() const { return m_failed; }
    NBOEmptyState *emptyState() const { return m_empty; }
    ScreenColumn *list() const { return m_list; }
    QPushButton *olderButton() const { return m_older; }

private:
    static QCoro::Task<void> load(QPointer<ActivityView> self, quint64 generation, CancellationToken token);
    static QCoro::Task<void> older(QPointer<ActivityView> self, CancellationToken token);
    void startReload(bool viewTask);
    void render();

    QPointer<AppModel> m_model;
    std::vector<ActivityEvent> m_events;
    bool m_more = false;
    Loadable<bool> m_state;
    bool m_loadingMore = false;
    quint64 m_issued = 0;
    quint64 m_written = 0;
    // Bumped when a reload replaces the list: an older page asked before it is dropped.
    quint64 m_listGeneration = 0;

    KeyedTask *m_task;
    WindowChrome *m_chrome;
    QStackedWidget *m_pages;
    QWidget *m_loading;
    NBOEmptyState *m_failed;
    NBOEmptyState *m_empty;
    ScreenColumn *m_list;
    QPushButton *m_older = nullptr;
};

// The recent activity of one item in its inspector: six events at most, a
// note when older ones exist. It loads again when the item, its revision or
// the network changes.
class FileActivitySection : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 asked = 7;
    static constexpr std::size_t shown = 6;

    FileActivitySection(AppModel *model, const DriveItem &item, QWidget *parent = nullptr);
    ~FileActivitySection() override;

    const Loadable<ActivityPage> &page() const { return m_page; }
    const QString &itemID() const { return m_id; }

private:
    static QCoro::Task<void> load(QPointer<FileActivitySection> self, CancellationToken token);
    void follow();
    void render();

    QPointer<AppModel> m_model;
    QString m_id;
    bool m_folder;
    qint64 m_rev;
    Loadable<ActivityPage> m_page;
    KeyedTask *m_task;
    QVBoxLayout *m_column;
};

} // namespace nubo
